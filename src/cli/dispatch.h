// Which job a run performs, chosen from its options and the input's
// extension, and the automagic job. Internal to the program entry; kept apart so that the choice can be tested
// without running any job.
#pragma once

#include <string>

#include "base/settings.h"
#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"

namespace xavro {

enum class job_kind {
    extract,           // scan the input as a captured log
    automagic,         // decode, then correct what is still missing
    encode,            // encode a file, or turn an error report into correction files
    apply_encoded,     // mend the metafile from a re-received encoded file
    join_reports,      // join error reports from several receivers
    apply_correction,  // mend the metafile from a correction file
    recreate_report,   // write a lost error report again from the metafile
};

// The first rule that fits decides. `input_missing` is asked only for an
// input without extension, so that nothing is opened for the other jobs.
job_kind choose_job(const job_parameters& job, sysop_state sysop,
                    bool (*input_missing)(const std::string&) = file_missing);

// What a receiver runs: decode, re-read parts for an existing metafile, then
// apply a correction file of the same name, all of it one run for the
// overwrite `queries`.
[[nodiscard]] result_code run_automagic(const std::string& input_name, index_info& info, overwrite_queries& queries);

// After a decoding that ended with lines missing (result 11): names the
// metafile and the error report, and tells what to send and what to run
// once the correction file arrives.
void advise_after_incomplete_decoding(const job_parameters& job);

}  // namespace xavro
