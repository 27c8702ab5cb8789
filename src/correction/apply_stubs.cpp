/*
 * Answers every correction request with 2, touching neither the files nor `info`.
 */
#include "correction/correction.h"
namespace xavro {
int apply_corrections(const std::string&, source_kind, int, index_info&) { return 2; }
}  // namespace xavro
