// The metafile's index info: which lines of the transferred file are still
// missing, stored as runs behind the file's bytes and found from the file's end.
#include <algorithm>
#include <cstring>

#include "cli/cli.h"
#include "correction/correction.h"
#include "platform/platform.h"

namespace xavro {
namespace {

constexpr char index_line[] = "XAVRO-index\n";
constexpr std::uint32_t end_mark = 0xFFFFFFFFu;
constexpr std::size_t max_name = 12;
constexpr std::size_t max_long_name = 256;
constexpr std::uint32_t max_parts = 255;

// Sets bits first … end − 1; whole words in the middle of a long run at once.
void set_missing_range(index_info& info, std::uint32_t first, std::uint32_t end) {
    std::uint32_t g = first;
    while (g < end && g % 32 != 0) info.set_line_missing(g++);
    while (end - g >= 32) {
        info.missing_lines[g / 32] = 0xFFFFFFFFu;
        g += 32;
    }
    while (g < end) info.set_line_missing(g++);
}

// Reads one of the index's text lines; false unless it ends in its line feed
// (a line that runs into the end of the file or past its limit is damage).
bool read_index_text(std::FILE* file, int max, std::string& text) {
    char buffer[max_long_name + 2];
    if (!read_text_line(buffer, max, file)) return false;
    const std::size_t length = std::strlen(buffer);
    if (length == 0 || buffer[length - 1] != '\n') return false;
    text.assign(buffer, length - 1);
    return true;
}

bool stream_failed(std::FILE* file) { return std::feof(file) || std::ferror(file); }

void fatal_write_error() {
    say("\a\nWrite error! Can't continue.\n");
    exit_program(result_write_failed);
}

}  // namespace

std::uint32_t read_u32_le(std::FILE* file) {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int c = std::getc(file);
        value |= static_cast<std::uint32_t>(c == EOF ? 0 : c) << shift;
    }
    return value;
}

std::uint16_t read_u16_le(std::FILE* file) {
    const int low = std::getc(file);
    const int high = std::getc(file);
    return static_cast<std::uint16_t>((low == EOF ? 0 : low) | (high == EOF ? 0 : high) << 8);
}

void write_u32_le(std::FILE* file, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) put_output_byte(static_cast<int>((value >> shift) & 0xFF), file);
}

void write_u16_le(std::FILE* file, std::uint16_t value) {
    put_output_byte(value & 0xFF, file);
    put_output_byte(value >> 8, file);
}

int read_index_info(std::FILE* file, index_info& info) {
    info.missing_lines.fill(0);
    info.missing_parts.fill(0);

    // The last four bytes point at the index line; anything that does not
    // point inside the file cannot be an index info.
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::uint32_t offset = 0;
    bool found = size >= 4 && std::fseek(file, size - 4, SEEK_SET) == 0;
    if (found) {
        offset = read_u32_le(file);
        found = !stream_failed(file) && offset < static_cast<std::uint64_t>(size) - 4 &&
                std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
    }
    char line[sizeof index_line];
    if (!found || !read_text_line(line, 12, file) || std::strcmp(line, index_line) != 0) {
        say("\aNo index info found.\n");
        return 1;
    }

    std::string name;
    std::string long_name;
    if (!read_index_text(file, static_cast<int>(max_name + 1), name) ||
        !read_index_text(file, static_cast<int>(max_long_name + 1), long_name))
        return 1;

    const std::uint32_t timestamp = read_u32_le(file);
    const std::uint32_t lines_per_part = read_u16_le(file);
    const std::uint32_t missing_count = read_u32_le(file);
    if (stream_failed(file)) return 1;

    // Runs must ascend without overlapping, stay inside 255 parts, and mark
    // exactly as many lines as the count says: a count that claims fewer would
    // let zero-filled lines pass for a complete file.
    const std::uint32_t line_limit =
        lines_per_part == 0 ? max_global_lines : std::min(max_global_lines, max_parts * lines_per_part);
    std::uint64_t marked = 0;
    std::uint32_t previous_end = 0;
    for (;;) {
        const std::uint32_t first = read_u32_le(file);
        if (stream_failed(file)) return 1;
        if (first == end_mark) break;
        const std::uint32_t end = read_u32_le(file);
        if (stream_failed(file)) return 1;
        if (first < previous_end || end <= first || end > line_limit) return 1;
        set_missing_range(info, first, end);
        marked += end - first;
        previous_end = end;
    }
    if (marked != missing_count || (marked != 0 && lines_per_part == 0)) return 1;

    // The length behind the end mark is the offset that ends the file.
    const std::uint32_t length = read_u32_le(file);
    if (stream_failed(file) || length != offset || std::ftell(file) != size) return 1;

    info.name = name;
    info.long_name = long_name;
    info.timestamp = timestamp;
    info.lines_per_part = lines_per_part;
    info.missing_count = missing_count;
    info.length = length;
    if (std::fseek(file, 0, SEEK_SET) != 0) return 1;
    return 0;
}

void store_index_info(std::FILE* file, const index_info& info) {
    // The index info always starts at `length`: an older one is cut off first,
    // and a file that is still short is padded with zero bytes.
    if (std::fflush(file) != 0 || set_file_size(file, info.length) != 0 || std::fseek(file, 0, SEEK_END) != 0)
        fatal_write_error();

    // Names are cut to what a reader takes back, so the index stays readable.
    const std::string lines[] = {"XAVRO-index", info.name.substr(0, max_name),
                                 info.long_name.substr(0, max_long_name)};
    for (const std::string& text : lines) {
        for (const char c : text) put_output_byte(static_cast<unsigned char>(c), file);
        put_output_byte('\n', file);
    }
    write_u32_le(file, info.timestamp);
    write_u16_le(file, static_cast<std::uint16_t>(info.lines_per_part));
    write_u32_le(file, info.missing_count);
    for (auto run = next_missing_run(info, 0); run; run = next_missing_run(info, run->second)) {
        write_u32_le(file, run->first);
        write_u32_le(file, run->second);
    }
    write_u32_le(file, end_mark);
    write_u32_le(file, info.length);
    if (std::fflush(file) != 0) fatal_write_error();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> next_missing_run(const index_info& info,
                                                                       std::uint32_t from) {
    std::uint32_t g = from;
    while (g < max_global_lines) {
        if (g % 32 == 0 && info.missing_lines[g / 32] == 0) {
            g += 32;
            continue;
        }
        if (info.line_missing(g)) break;
        ++g;
    }
    if (g >= max_global_lines) return std::nullopt;
    const std::uint32_t first = g++;
    while (g < max_global_lines) {
        if (g % 32 == 0 && info.missing_lines[g / 32] == 0xFFFFFFFFu) {
            g += 32;
            continue;
        }
        if (!info.line_missing(g)) break;
        ++g;
    }
    return std::make_pair(first, g);
}

void mark_missing_parts(index_info& info) {
    info.missing_parts.fill(0);
    if (info.lines_per_part == 0) return;
    for (auto run = next_missing_run(info, 0); run; run = next_missing_run(info, run->second)) {
        const std::uint32_t first_part = run->first / info.lines_per_part + 1;
        const std::uint32_t last_part = (run->second - 1) / info.lines_per_part + 1;
        for (std::uint32_t p = first_part; p <= last_part && p <= max_parts; ++p)
            info.missing_parts[p / 32] |= 1u << (p % 32);
    }
}

}  // namespace xavro
