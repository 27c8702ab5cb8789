// The one console stream every message, progress line and query goes to,
// and the one place where the program ends early.
#pragma once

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

}  // namespace xavro
