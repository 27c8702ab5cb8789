// Applying corrections: filling the metafile's missing lines from
// correction files or from encoded files received again.
#pragma once

#include <string>

#include "base/result.h"
#include "files/files.h"
#include "report/report.h"

namespace xavro {

enum class source_kind { correction_files, encoded_files };

// What the job says besides its progress: everything, or less when the
// automagic job has said it already or says it next.
enum class correction_messages {
    all,
    without_failure_summary,  // a correction file follows the parts read again
    without_banner,           // the parts read again have shown the banner
};

// Fills missing lines of the metafile from correction files or encoded files;
// the query before the finished file replaces another goes through the
// run's `queries`. Returns ok, cannot_open, invalid, declined,
// correction_incomplete or timestamps_differ (and write_failed when the
// metafile or the new report cannot be written).
[[nodiscard]] result_code apply_corrections(const std::string& path, source_kind kind, correction_messages messages,
                                            index_info& info, overwrite_queries& queries);

}  // namespace xavro
