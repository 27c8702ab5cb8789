// The program: the command line into run settings and job parameters, the
// banner and help, and the one job of the run.
#pragma once

#include "base/result.h"
#include "base/settings.h"

namespace xavro {

// Parses the arguments after the program's name into `settings` and the
// returned parameters, exactly by the option table's rules.
job_parameters parse_options(int argc, const char* const* argv);

// The whole program: parsing, banner, help or one job; returns the exit status.
int run_program(int argc, const char* const* argv);

}  // namespace xavro
