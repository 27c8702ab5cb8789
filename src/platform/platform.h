// What the program needs of the operating system beyond standard C: the
// terminal, one key without echo, DOS file times and file sizes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace xavro {

// True when the stream is a character device (a terminal).
bool is_terminal(std::FILE* stream);

// True when the console speaks UTF-8 (the banner then uses Unicode box
// characters instead of code-page-437 bytes).
bool terminal_is_utf8();

// Reads one key from standard input without echo; EOF when input is closed.
int read_key_no_echo();

// Drops whatever input is pending on standard input (type-ahead).
void discard_pending_input();

// The open file's last-write time as DOS date and time in local time.
// Returns 0, or -1 (outputs unchanged) when it cannot be read or lies
// outside 1980..2107.
int get_dos_file_time(std::FILE* file, std::uint16_t* date, std::uint16_t* time);

// Sets only the open file's last-write time; 0 on success, -1 on failure.
int set_dos_file_time(std::FILE* file, std::uint16_t date, std::uint16_t time);

// True when `path` cannot be opened for reading as a file (a directory
// counts as missing).
bool file_missing(const std::string& path);

// Cuts the open file to `size` bytes or extends it with zero bytes.
int set_file_size(std::FILE* file, std::uint64_t size);

}  // namespace xavro
