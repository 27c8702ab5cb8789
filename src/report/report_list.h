// The missing-line list of error reports, shared by the report writer and
// the joiner: the numbers of a part, 18 to a line, then "FFF".
#pragma once

#include <cstdio>

#include "base/text_io.h"

namespace xavro {

inline constexpr int list_numbers_per_line = 18;

// Writes one line number of a part's list; `on_line` counts the numbers on
// the current line and restarts with every part.
inline void put_list_number(std::FILE* stream, unsigned line, int& on_line) {
    put_text_format(stream, "%03X", line);
    if (++on_line == list_numbers_per_line) {
        put_line_end(stream);
        on_line = 0;
    } else {
        put_text(stream, " ");
    }
}

// Ends a part's list.
inline void put_list_end(std::FILE* stream) {
    put_text(stream, "FFF");
    put_line_end(stream);
}

}  // namespace xavro
