/*
 * Definitions that do no work: each returns at once, reads no stream, prints nothing and leaves
 * the strings passed by reference as they were. text_file_crc and read_format_file report 2, while
 * the other functions with a result report 0.
 */
#include "files/files.h"
namespace xavro {
int text_file_crc(const std::string&, const char*, const char*, bool) { return 2; }
void clean_name_part(std::string&) {}
void reduce_short_name(std::string&, std::string&) {}
int ask_overwrite(std::FILE*, std::string&, bool, int) { return 0; }
std::uint32_t get_file_timestamp(std::FILE*) { return 0; }
void set_file_timestamp(std::FILE*, std::uint32_t) {}
int copy_file(const std::string&, const std::string&, std::uint32_t) { return 0; }
void replace_file(const std::string&, const std::string&, std::uint32_t) {}
void delete_obsolete(const std::string&, const std::string&, const std::vector<std::string>&, int, int) {}
int read_format_file(const std::string&, std::string&, std::string&) { return 2; }
int write_format_text(std::FILE*, const std::string&, const std::string&, int, int) { return 0; }
}  // namespace xavro
