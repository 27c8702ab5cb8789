// The lines of a captured log as the extractor weighs them: a part's
// header and footer with their checks, data lines with theirs, and the
// order of a part's line numbers, which tells where one part ends and the
// next begins when the lines between them were lost.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "code/code.h"

namespace xavro {

// What a checked part header tells: the set and this part's place in it.
struct part_identity {
    std::string header_name;  // as the header carries it: "NOTES.TXT"
    std::string stem;         // the header name without its extension, upper case
    int part = 0;
    int parts = 0;
    long length = 0;
    unsigned lines_per_part = 0;

    // The data lines this part holds: every part but the last is full.
    unsigned lines() const {
        const long total = (length + line_bytes - 1) / line_bytes;
        const long before = static_cast<long>(part - 1) * static_cast<long>(lines_per_part);
        return static_cast<unsigned>(std::min<long>(lines_per_part, total - before));
    }
};

// A part's header, checked (and repaired by one character) before anything
// in it is believed: a damaged header names no file.
std::optional<part_identity> checked_part_header(const char* line);

// The footer of a part, checked like its header: the short name without
// extension, the part, the number of parts and the timestamp. Whatever
// follows the timestamp's bracket is no concern here.
struct footer_identity {
    std::string stem;
    int part = 0;
    int parts = 0;
    std::uint32_t timestamp = 0;
};

std::optional<footer_identity> checked_footer(const char* line);

// A received line that carries a data line: its checks hold, or hold after
// one character is repaired. `text` is the line as sent (69 characters).
using coded_text = std::array<char, line_chars>;
struct data_line {
    bool plausible = false;
    unsigned number = 0;
    coded_text text{};
};

data_line read_data_line(const char* line);

// The data lines of one part as they arrive: numbered 0, 1, 2 ... A line
// whose number goes back begins the next part, unless it repeats the line
// already taken under that number (a frame sent twice).
struct line_sequence {
    int last = -1;
    std::size_t count = 0;          // lines taken
    std::vector<coded_text> taken;  // by number, as far as taken
    std::vector<bool> held;

    enum class verdict { taken, repeat, goes_back };
    // Takes the next line of the part, or tells that it goes back.
    verdict take(const data_line& d);
};

}  // namespace xavro
