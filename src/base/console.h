// The one console stream every message, progress line and query goes to,
// and the one message of a write that cannot go on.
#pragma once

#include <string>

#include "base/result.h"

// Formats are checked as the C library in use reads them: MinGW's C++
// library takes the C99 printf (with %zu and %lld) over the system's older
// one, and plain `printf` there would check against the older one.
#if defined(__MINGW32__)
#define XAVRO_PRINTF_LIKE(format_at, first_argument) __attribute__((format(gnu_printf, format_at, first_argument)))
#else
#define XAVRO_PRINTF_LIKE(format_at, first_argument) __attribute__((format(printf, format_at, first_argument)))
#endif

namespace xavro {

// printf to the console stream.
void say(const char* format, ...) XAVRO_PRINTF_LIKE(1, 2);
void flush_console();

// A progress row held back because rows come faster than anyone can read
// them: `draw` writes it, and runs before anything else goes to the console
// (any say, a flush), so that the screen ends up as if every row had been
// drawn. Holding another row replaces it; one that draws runs no more.
using held_row_drawer = void (*)();
void hold_row(held_row_drawer draw);
// Draws the held row now, if there is one.
void draw_held_row();

// What every failed write of data does: says "Write error! Can't continue."
// and raises write_failure, which ends the run with exit status 1.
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
