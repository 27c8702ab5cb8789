/*
 * Parsing ignores its arguments and yields default job parameters; running does nothing and
 * returns 0.
 */
#include "cli/cli.h"
namespace xavro {
job_parameters parse_options(int, const char* const*) { return {}; }
int run_program(int, const char* const*) { return 0; }
}  // namespace xavro
