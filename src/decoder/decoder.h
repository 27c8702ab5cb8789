// The decoder: reading parts, repairing damaged lines, finishing into the
// transferred file or into metafile and error report.
#pragma once

#include <string>

#include "files/files.h"
#include "report/report.h"

namespace xavro {

// Decodes the encoded files named by `input_name`; `correction_follows` only
// silences the closing messages of an incomplete decoding; the query before
// the decoded file replaces another goes through the run's `queries`.
// Returns 0, 1, 2, 3, 4, 5, 8, 9, 10, 11 or 19 (a metafile exists: nothing
// touched).
[[nodiscard]] result_code decode_parts(const std::string& input_name, bool correction_follows, index_info& info,
                                       overwrite_queries& queries);

// One status row of the decoder's table (left out when the console is
// redirected).
void show_status_row(const std::string& display_name, int part, int parts, long corrupted, long rebuilt,
                     const char* status);

}  // namespace xavro
