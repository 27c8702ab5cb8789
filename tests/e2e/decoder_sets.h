// Encoded sets written by the tests themselves, line by line with the code
// functions, so that the decoder is checked against an independent writer;
// and the small readers that check what the decoder left behind.
#pragma once

#include "support/system_calls.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "code/code.h"
#include "files/files.h"
#include "support/test_support.h"

namespace xavro::testing {

// The upper half 0x2A63 holds year 21 counted from 1980, month 3 and day 3; the lower half 0x41F5
// holds hour 8, minute 15 and 21 units of two seconds.
inline constexpr std::uint32_t sample_timestamp = 0x2A6341F5;  // 3 March 2001, 08:15:42

// One part: its lines without line ends.
using part_lines = std::vector<std::string>;

struct set_options {
    std::string long_name = "test.txt";
    unsigned lines_per_part = 138;
    std::uint32_t timestamp = sample_timestamp;
    // When false, part 1 has no such line, and first_data_line must be given the same options to
    // find the data.
    bool extended_name = true;
    std::string header_name;  // empty: the long name reduced, upper case
    // Changes just the total written into headers and footers; how many parts are made still
    // follows from the data.
    int announced_parts = 0;  // 0: the real number of parts
};

// Splits at the last dot, lets reduce_short_name shorten both halves in place, and joins them
// again. The extension goes in with its dot and is put back with a new one. Letters outside a to z
// keep their bytes.
inline std::string header_name_of(const std::string& long_name) {
    const std::size_t dot = long_name.find_last_of('.');
    std::string name = dot == std::string::npos ? long_name : long_name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : long_name.substr(dot);
    reduce_short_name(name, ext);
    std::string upper = name + (ext.empty() ? "" : "." + ext);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Cuts the bytes into lines of 62 and the lines into parts. Both divisions round up: 3000 bytes
// give 49 lines, and at 20 per part 3 parts. Empty input gives an empty set; lines_per_part must
// not be 0.
inline std::vector<part_lines> encode_set(const std::string& bytes, const set_options& options = {}) {
    const unsigned per_part = options.lines_per_part;
    const std::size_t total_lines = (bytes.size() + 61) / 62;
    const int parts = static_cast<int>((total_lines + per_part - 1) / per_part);
    const int announced = options.announced_parts ? options.announced_parts : parts;
    const std::string header_name = options.header_name.empty() ? header_name_of(options.long_name)
                                                                : options.header_name;
    const std::string footer_name = header_name.substr(0, header_name.find('.'));
    std::vector<part_lines> set;
    char line[72];
    for (int part = 1; part <= parts; ++part) {
        part_lines lines;
        const std::size_t first = static_cast<std::size_t>(part - 1) * per_part;
        const std::size_t count = std::min<std::size_t>(per_part, total_lines - first);
        format_header_line(line, part, announced, header_name, static_cast<long>(bytes.size()),
                           static_cast<unsigned>(count * 64), per_part);
        lines.emplace_back(line);
        if (part == 1 && options.extended_name) {
            format_extended_name_line(line, options.long_name);
            lines.emplace_back(line);
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t chunk[62] = {};
            const std::size_t offset = (first + i) * 62;
            std::memcpy(chunk, bytes.data() + offset, std::min<std::size_t>(62, bytes.size() - offset));
            // The number packed into a line starts from 0 in each part, unlike the global numbers
            // used in the metafile.
            pack_line(chunk, static_cast<unsigned>(i), line);
            lines.emplace_back(line);
        }
        format_footer_line(line, footer_name, part, announced, options.timestamp);
        lines.emplace_back(line);
        set.push_back(lines);
    }
    return set;
}

inline std::string part_file_name(const std::string& stem, int part, int parts) {
    if (parts == 1) return stem + ".xav";
    char ext[8];
    std::snprintf(ext, sizeof ext, ".p%02x", part);
    return stem + ext;
}

inline std::string join_lines(const part_lines& lines, const std::string& line_end = "\r\n") {
    std::string text;
    for (const std::string& l : lines) text += l + line_end;
    return text;
}

inline void write_set(const std::string& dir, const std::string& stem, const std::vector<part_lines>& set,
                      const std::string& line_end = "\r\n") {
    // File names follow the number of parts in the set, not the number announced in their headers.
    const int parts = static_cast<int>(set.size());
    for (int part = 1; part <= parts; ++part)
        write_file(dir + "/" + part_file_name(stem, part, parts), join_lines(set[part - 1], line_end));
}

// Data lines of a part begin after the header and, in part 1, the
// extended-name line.
inline std::size_t first_data_line(int part, const set_options& options = {}) {
    return part == 1 && options.extended_name ? 2 : 1;
}

// A header-type line rebuilt with new text in columns 0 … 61.
inline std::string header_type_line(const std::string& text, char flag) {
    char line[72];
    // Pads short text with spaces up to column 61; longer text is cut at 62 characters, so the
    // flag columns behind it stay in place.
    std::memset(line, ' ', 62);
    std::memcpy(line, text.data(), std::min<std::size_t>(text.size(), 62));
    std::memcpy(line + 62, "\xB0\xB1\xB2", 3);
    line[65] = flag;
    line[66] = '\0';
    // The string must be ended before this call, as both functions get just a pointer. The line
    // check comes last so that it is made from the line with its header check in place.
    place_header_check(line);
    add_line_check(line);
    return line;
}

// Lowest byte first: 20 in 2 bytes is 14 00. At most 4 bytes may be asked for, since a larger
// shift of a 32-bit value is undefined.
inline std::string little_endian(std::uint32_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xFF);
    return text;
}

// The metafile as it must look: the data with zero bytes for every missing
// line, then the index info with its runs of missing global lines.
inline std::string expected_metafile(std::string data, const std::string& name, const std::string& long_name,
                                     std::uint32_t timestamp, unsigned lines_per_part,
                                     const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
    std::uint32_t count = 0;
    const std::uint32_t length = static_cast<std::uint32_t>(data.size());
    for (auto [first, end] : runs) {
        count += end - first;
        for (std::uint32_t g = first; g < end; ++g) {
            const std::size_t offset = static_cast<std::size_t>(g) * 62;
            for (std::size_t b = offset; b < offset + 62 && b < data.size(); ++b) data[b] = '\0';
        }
    }
    std::string meta = data + "XAVRO-index\n" + name + "\n" + long_name + "\n";
    meta += little_endian(timestamp, 4) + little_endian(lines_per_part, 2) + little_endian(count, 4);
    // Runs are written in the order given, so callers pass them ascending and with neighbouring
    // lines joined, as {46, 49} and not three single runs.
    for (auto [first, end] : runs) meta += little_endian(first, 4) + little_endian(end, 4);
    // Four FF bytes close the list of runs. The data length comes last and is also the offset at
    // which the index info begins.
    meta += std::string(4, '\xFF') + little_endian(length, 4);
    return meta;
}

// The file's last-write time as a DOS date and time in local time.
inline std::uint32_t dos_mtime(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    std::tm local{};
    localtime_r(&info.st_mtime, &local);
    // tm_year counts from 1900 and DOS from 1980, so 2001 gives 101 - 80 = 21; tm_mon starts at 0,
    // DOS months at 1. Halving the seconds drops an odd one.
    return static_cast<std::uint32_t>(((local.tm_year - 80) << 25) | ((local.tm_mon + 1) << 21) |
                                      (local.tm_mday << 16) | (local.tm_hour << 11) | (local.tm_min << 5) |
                                      (local.tm_sec / 2));
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace xavro::testing
