// The one console stream every message, progress line and query goes to,
// and the one place where the program ends early.
#pragma once

#include <string>

#include "base/result.h"

namespace xavro {

// printf to the console stream.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void flush_console();

// Ends the process at once with `code`, after flushing the console stream.
[[noreturn]] void exit_program(result_code code);

// What every failed write of data does: says "Write error! Can't continue."
// and ends the program with exit status 1.
[[noreturn]] void fatal_write_error();

// `text` as it may be shown on the console: control characters (C0, DEL and
// C1, the latter as single bytes or in their UTF-8 form) appear as "\xNN",
// so that received text can never move the cursor, clear or retitle the
// screen, or fake a query. Everything else passes as it is.
std::string printable(const std::string& text);

// True when `text` holds a character that printable shows escaped.
bool has_control_characters(const std::string& text);

// `text` with each such character (all its bytes) replaced by `replacement`.
std::string replace_control_characters(const std::string& text, char replacement);

}  // namespace xavro
