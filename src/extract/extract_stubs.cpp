/*
 * Supplies an extract_files that ignores its arguments and returns 2.
 */
#include "extract/extract.h"
namespace xavro {
int extract_files(const std::string&, const std::optional<std::string>&) { return 2; }
}  // namespace xavro
