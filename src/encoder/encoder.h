// The encoding job: a file into encoded parts, or an error report into
// correction files.
#pragma once

#include "base/settings.h"

namespace xavro {

// Encodes `input_name` into its encoded parts, or, for an input whose
// extension begins with ".err", writes the correction files it asks for.
// Returns a result code; a zero-length source ends the process with 20.
int encode_file(const job_parameters& job);

}  // namespace xavro
