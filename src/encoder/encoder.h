// The encoding job: a file into encoded parts, or an error report into
// correction files.
#pragma once

#include "base/result.h"
#include "base/settings.h"

namespace xavro {

struct overwrite_queries;

// Encodes `input_name` into its encoded parts, or, for an input whose
// extension begins with ".err", writes the correction files it asks for.
// The run's overwrite queries are asked through `queries`. Returns the
// job's result (20 for a source with nothing in it).
[[nodiscard]] result_code encode_file(const job_parameters& job, overwrite_queries& queries);

}  // namespace xavro
