/*
 * Satisfies encode_file without encoding anything: the job is ignored and the result is 1.
 */
#include "encoder/encoder.h"
namespace xavro {
int encode_file(const job_parameters&) { return 1; }
}  // namespace xavro
