/*
 * Answers the terminal, file time and file size calls without asking the system: no terminal,
 * input closed, or -1 with outputs untouched.
 */
#include "platform/platform.h"
namespace xavro {
bool is_terminal(std::FILE*) { return false; }
bool terminal_is_utf8() { return false; }
int read_key_no_echo() { return EOF; }
void discard_pending_input() {}
int get_dos_file_time(std::FILE*, std::uint16_t*, std::uint16_t*) { return -1; }
int set_dos_file_time(std::FILE*, std::uint16_t, std::uint16_t) { return -1; }
int set_file_size(std::FILE*, std::uint64_t) { return -1; }
}  // namespace xavro
