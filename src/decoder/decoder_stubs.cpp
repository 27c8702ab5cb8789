/*
 * Does no decoding: line repair reports failure with the line untouched, decoding calls return 2,
 * status rows print nothing.
 */
#include "decoder/decoder.h"
namespace xavro {
bool repair_line(char*, repair_mode) { return false; }
int decode_parts(const std::string&, bool, index_info&) { return 2; }
int run_automagic(const std::string&, index_info&) { return 2; }
void show_status_row(const std::string&, int, int, long, long, const char*) {}
}  // namespace xavro
