// Applying corrections: filling the metafile's missing lines from
// correction files or from encoded files received again.
#pragma once

#include <string>

#include "report/report.h"

namespace xavro {

enum class source_kind { correction_files, encoded_files };

// Fills missing lines of the metafile from correction files or encoded files.
// report_mode 0: normal; 1: no failure summary; 2: no "Correcting..." banner.
// Returns 0, 2, 7, 10, 16 or 18.
int apply_corrections(const std::string& path, source_kind kind, int report_mode, index_info& info);

}  // namespace xavro
