// The metafile's index info: which lines of the transferred file are still
// missing, stored as runs behind the file's bytes and found from the file's end.
//
// A run that is killed while it stores a new index info must leave one that
// a later run can read: the lines written into the metafile are safe only as
// long as some index info still marks them missing or present correctly. So
// the new index info is never written over the one in force. It first goes
// behind everything the file holds, followed by one more offset that points
// at it (a moved index info, which a reader takes as it takes the ordinary
// one); then it is written at `length`, and cutting the file behind that copy
// makes it the ordinary index info again. Every step leaves either the old
// index info or the new one reachable:
//   - while the moved copy is being written, the file ends in zero bytes and
//     the beginning of that copy: the reader finds the index info in force
//     in front of them (an interrupted store);
//   - while the copy at `length` is being written, the final offset still
//     points at the complete moved copy;
//   - the cut is a single step.
// The moved copy lies far enough behind `length` that the copy written there
// never reaches it, also when the new index info is the longer one.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/paths.h"
#include "base/text_io.h"
#include "code/file_crc.h"
#include "files/files.h"
#include "report/report.h"
#include "platform/platform.h"

namespace xavro {
namespace {

constexpr char index_line[] = "XAVRO-index\n";
constexpr std::size_t index_line_size = sizeof index_line - 1;
constexpr std::uint32_t end_mark = 0xFFFFFFFFu;
// Behind the runs and before the end mark, where the parts carry it: this
// tag and the sender's check of the whole file. No run begins this high.
constexpr std::uint32_t file_crc_tag = 0xFFFFFFFEu;
// Behind the runs of missing lines and before the check, where corrections
// filled lines since the file was last found whole: this tag, the number of
// runs, and the runs (first, end) of those lines. Older index infos have none.
constexpr std::uint32_t filled_tag = 0xFFFFFFFDu;
constexpr std::size_t max_name = 12;
constexpr std::size_t max_long_name = 256;
constexpr std::uint32_t max_parts = 255;

// The longest index info: every other line missing, the others filled.
constexpr long max_index_size = index_line_size + (max_name + 1) + (max_long_name + 1) + 10 +
                                2L * 8 * static_cast<long>(max_global_lines / 2 + 1) + 8 + 8 + 8;
// What an interrupted store can leave behind the index info in force: zero
// bytes and a moved copy, neither longer than an index info.
constexpr long max_interrupted_tail = 2 * max_index_size + 16;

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

void append_u32_le(std::string& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A name line of the index. Names are cut to what a reader takes back, at a
// line end they should never hold and to their longest, so the index stays
// readable.
std::string name_line(const std::string& text, std::size_t longest) {
    return text.substr(0, std::min(text.find_first_of("\r\n"), longest)) + "\n";
}

// The fields behind the long name: timestamp and lines per part.
std::string field_bytes(std::uint32_t timestamp, std::uint32_t lines_per_part) {
    std::string bytes;
    append_u32_le(bytes, timestamp);
    bytes.push_back(static_cast<char>(lines_per_part & 0xFF));
    bytes.push_back(static_cast<char>((lines_per_part >> 8) & 0xFF));
    return bytes;
}

// What names the transferred file: the lines and fields in front of the
// count. A store keeps them, so a copy cut short begins with these bytes.
std::string identity_bytes(const std::string& name, const std::string& long_name, std::uint32_t timestamp,
                           std::uint32_t lines_per_part) {
    return index_line + name_line(name, max_name) + name_line(long_name, max_long_name) +
           field_bytes(timestamp, lines_per_part);
}

// The runs (first, end) of lines that corrections filled.
std::vector<std::pair<std::uint32_t, std::uint32_t>> filled_runs(const index_info& info) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (std::uint32_t g = 0; g < max_global_lines;) {
        if (info.filled_lines[g / 32] == 0 && g % 32 == 0) {
            g += 32;
            continue;
        }
        if (!info.line_filled(g)) {
            ++g;
            continue;
        }
        const std::uint32_t first = g;
        while (g < max_global_lines && info.line_filled(g)) ++g;
        runs.emplace_back(first, g);
    }
    return runs;
}

// The index info exactly as it is stored at `length`.
std::string index_bytes(const index_info& info) {
    std::string bytes = identity_bytes(info.name, info.long_name, info.timestamp, info.lines_per_part);
    append_u32_le(bytes, info.missing_count);
    for (auto run = next_missing_run(info, 0); run; run = next_missing_run(info, run->second)) {
        append_u32_le(bytes, run->first);
        append_u32_le(bytes, run->second);
    }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> filled = filled_runs(info);
    if (!filled.empty()) {
        append_u32_le(bytes, filled_tag);
        append_u32_le(bytes, static_cast<std::uint32_t>(filled.size()));
        for (const auto& [first, end] : filled) {
            append_u32_le(bytes, first);
            append_u32_le(bytes, end);
        }
    }
    if (info.file_crc) {
        append_u32_le(bytes, file_crc_tag);
        append_u32_le(bytes, *info.file_crc);
    }
    append_u32_le(bytes, end_mark);
    append_u32_le(bytes, info.length);
    return bytes;
}

// One stored index info as read, before it is taken into `index_info`.
struct stored_index {
    std::string name;
    std::string long_name;
    std::uint32_t timestamp = 0;
    std::uint32_t lines_per_part = 0;
    std::uint32_t missing_count = 0;
    std::optional<std::uint32_t> file_crc;
    std::uint32_t length = 0;  // the value behind the end mark
    long end = 0;              // the first byte after it
};

// Whether a new index info is one of the same transfer as a stored one. The
// long name may differ: a metafile begun from a later part learns it when
// part 1 is read again.
bool same_transfer(const stored_index& stored, const index_info& info) {
    return stored.length == info.length && name_line(stored.name, max_name) == name_line(info.name, max_name) &&
           stored.timestamp == info.timestamp && stored.lines_per_part == info.lines_per_part;
}

enum class index_found { yes, no_index_line, damaged };

// Reads the index info stored at `offset`, its runs into `info`'s missing
// lines; none of it may reach past `limit`.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): each field of the stored index checked as it is read
index_found parse_index(std::FILE* file, long offset, long limit, index_info& info, stored_index& stored) {
    info.missing_lines.fill(0);
    info.filled_lines.fill(0);
    stored.file_crc.reset();
    char line[index_line_size + 1];
    if (std::fseek(file, offset, SEEK_SET) != 0 || !read_text_line(line, static_cast<int>(index_line_size), file) ||
        std::strcmp(line, index_line) != 0)
        return index_found::no_index_line;
    if (!read_index_text(file, static_cast<int>(max_name + 1), stored.name) ||
        !read_index_text(file, static_cast<int>(max_long_name + 1), stored.long_name))
        return index_found::damaged;

    stored.timestamp = read_u32_le(file);
    stored.lines_per_part = read_u16_le(file);
    stored.missing_count = read_u32_le(file);
    long position = std::ftell(file);
    if (stream_failed(file) || position < 0 || position > limit) return index_found::damaged;

    // Runs must ascend without overlapping, stay inside 255 parts, and mark
    // exactly as many lines as the count says: a count that claims fewer would
    // let zero-filled lines pass for a complete file.
    const std::uint32_t lines_per_part = stored.lines_per_part;
    const std::uint32_t line_limit = lines_per_part == 0 ? max_global_lines
                                                         : std::min(max_global_lines, max_parts * lines_per_part);
    std::uint64_t marked = 0;
    std::uint32_t previous_end = 0;
    bool have_filled = false;
    for (;;) {
        const std::uint32_t first = read_u32_le(file);
        position += 4;
        if (stream_failed(file) || position > limit) return index_found::damaged;
        if (first == end_mark) break;
        const std::uint32_t end = read_u32_le(file);
        position += 4;
        if (stream_failed(file) || position > limit) return index_found::damaged;
        if (first == file_crc_tag) {
            // The last entry before the end mark, and only once.
            if (stored.file_crc) return index_found::damaged;
            stored.file_crc = end;
            continue;
        }
        if (stored.file_crc) return index_found::damaged;
        if (first == filled_tag) {
            // Once, behind the runs of missing lines; its runs ascend inside
            // the file's lines as theirs do.
            if (have_filled || end > max_global_lines) return index_found::damaged;
            have_filled = true;
            std::uint32_t filled_end = 0;
            for (std::uint32_t run = 0; run < end; ++run) {
                const std::uint32_t from = read_u32_le(file);
                const std::uint32_t to = read_u32_le(file);
                position += 8;
                if (stream_failed(file) || position > limit) return index_found::damaged;
                if (from < filled_end || to <= from || to > line_limit) return index_found::damaged;
                for (std::uint32_t g = from; g < to; ++g) info.set_line_filled(g);
                filled_end = to;
            }
            continue;
        }
        if (have_filled) return index_found::damaged;
        if (first < previous_end || end <= first || end > line_limit) return index_found::damaged;
        set_missing_range(info, first, end);
        marked += end - first;
        previous_end = end;
    }
    if (marked != stored.missing_count || (marked != 0 && lines_per_part == 0)) return index_found::damaged;

    // No transfer is longer than the lines an index info can mark.
    stored.length = read_u32_le(file);
    position += 4;
    if (stream_failed(file) || position > limit || stored.length > static_cast<std::uint64_t>(max_global_lines) * 62)
        return index_found::damaged;
    stored.end = position;
    return index_found::yes;
}

// The index info as a file of `end` bytes holds it: its last four bytes
// point at it, and it ends there, starting at `length` (the ordinary index
// info), or just before them (a moved one: it lies behind `length`, with
// room for a copy of itself between).
index_found read_tail(std::FILE* file, long end, index_info& info, stored_index& stored) {
    if (end < 4 || std::fseek(file, end - 4, SEEK_SET) != 0) return index_found::no_index_line;
    const std::uint32_t offset = read_u32_le(file);
    // Anything that does not point inside the file cannot be an index info.
    if (stream_failed(file) || offset >= static_cast<std::uint64_t>(end) - 4) return index_found::no_index_line;
    const index_found found = parse_index(file, static_cast<long>(offset), end, info, stored);
    if (found != index_found::yes) return found;
    if (stored.end == end && stored.length == offset) return index_found::yes;
    const long size = stored.end - static_cast<long>(offset);
    if (stored.end == end - 4 && stored.length < offset && offset - stored.length >= static_cast<std::uint64_t>(size))
        return index_found::yes;
    return index_found::damaged;
}

// A store cut short leaves, behind the index info in force, zero bytes and
// the beginning of the new index info, which starts with the same name lines
// and fields. Returns where the file would end without them, or -1 when the
// file does not end that way.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one search over the tail; its helpers are lambdas
long end_before_interrupted_store(std::FILE* file, long size, index_info& info, stored_index& stored) {
    const long window = std::min(size, max_interrupted_tail);
    const long first = size - window;
    std::vector<unsigned char> tail(static_cast<std::size_t>(window));
    if (window < 16 || std::fseek(file, first, SEEK_SET) != 0 ||
        std::fread(tail.data(), 1, tail.size(), file) != tail.size())
        return -1;
    const auto byte_at = [&](long position) { return tail[static_cast<std::size_t>(position - first)]; };
    const auto u32_at = [&](long position) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | byte_at(position + i);
        return value;
    };
    const auto end_mark_at = [&](long position) { return position >= first && u32_at(position) == end_mark; };

    // The bytes from `from` to the end agree with `expected` as far as both go.
    const auto agrees = [&](long from, const std::string& expected) {
        const long compared = std::min<long>(size - from, static_cast<long>(expected.size()));
        for (long i = 0; i < compared; ++i)
            if (byte_at(from + i) != static_cast<unsigned char>(expected[static_cast<std::size_t>(i)])) return false;
        return true;
    };

    // A store cut short leaves the file ending in a zero byte, in the first
    // characters of an index line, or with a whole index line near its end;
    // a file that ends otherwise needs no search.
    const std::string index_text = index_line;
    const std::string_view window_text(reinterpret_cast<const char*>(tail.data()), tail.size());
    bool ends_in_index_start = false;
    for (std::size_t k = 1; k < index_line_size && !ends_in_index_start; ++k)
        ends_in_index_start = window_text.ends_with(std::string_view(index_line, k));
    if (byte_at(size - 1) != 0 && !ends_in_index_start && window_text.find(index_text) == std::string_view::npos)
        return -1;

    // The remains name the same transfer as the index info in force, but
    // for the long name (see same_transfer), whose line may hold any name
    // up to its longest.
    const auto remains_agree = [&](long from, const stored_index& in_force) {
        const std::string head = index_text + name_line(in_force.name, max_name);
        if (!agrees(from, head)) return false;
        const long name_start = from + static_cast<long>(head.size());
        const long last_line_feed = name_start + static_cast<long>(max_long_name);
        long at = name_start;
        while (at < size && at <= last_line_feed && byte_at(at) != '\n') ++at;
        if (at >= size) return true;  // cut short in the long name
        if (at > last_line_feed) return false;
        return agrees(at + 1, field_bytes(in_force.timestamp, in_force.lines_per_part));
    };

    long nonzero = size;  // the first byte at or after the candidate end that is not 0
    for (long end = size - 1; end - 8 >= first; --end) {
        if (byte_at(end) != 0) nonzero = end;
        // An index info ends in its end mark and length (and a moved one in
        // its offset) and is pointed at by the last four bytes.
        if (byte_at(end - 8) != 0xFF && (end - 12 < first || byte_at(end - 12) != 0xFF)) continue;
        if (!end_mark_at(end - 8) && !end_mark_at(end - 12)) continue;
        // The new index info always starts with its index line.
        if (!agrees(nonzero, index_text)) continue;
        if (u32_at(end - 4) >= static_cast<std::uint64_t>(end) - 4) continue;
        if (read_tail(file, end, info, stored) != index_found::yes) continue;
        if (remains_agree(nonzero, stored)) return end;
    }
    return -1;
}

// Finds the index info in force; the end of what it belongs to in `sound_end`.
index_found find_index(std::FILE* file, index_info& info, stored_index& stored, long& sound_end) {
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 0) return index_found::no_index_line;
    const index_found found = read_tail(file, size, info, stored);
    if (found == index_found::yes) {
        sound_end = size;
        return found;
    }
    std::clearerr(file);
    sound_end = end_before_interrupted_store(file, size, info, stored);
    if (sound_end >= 0) return index_found::yes;
    info.missing_lines.fill(0);
    return found;
}

std::uint64_t file_size(std::FILE* file) {
    const std::int64_t size = open_file_size(file);
    if (size < 0) fatal_write_error();
    return static_cast<std::uint64_t>(size);
}

// Writes at the chosen position also on a stream opened for appending,
// whose every write through the stream would land at the end. What follows
// relies on these bytes being in the file, so they bypass its buffer.
void put_at(std::FILE* file, std::uint64_t position, const std::string& bytes) {
    if (std::fflush(file) != 0 || write_at(file, position, bytes.data(), bytes.size()) != 0) fatal_write_error();
}

void resize(std::FILE* file, std::uint64_t size) {
    if (set_file_size(file, size) != 0) fatal_write_error();
}

}  // namespace

std::uint32_t read_u32_le(std::FILE* file) {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int c = getc_unlocked(file);
        value |= static_cast<std::uint32_t>(c == EOF ? 0 : c) << shift;
    }
    return value;
}

std::uint16_t read_u16_le(std::FILE* file) {
    const int low = getc_unlocked(file);
    const int high = getc_unlocked(file);
    return static_cast<std::uint16_t>((low == EOF ? 0 : low) | (high == EOF ? 0 : high) << 8);
}

void write_u32_le(std::FILE* file, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) put_output_byte(static_cast<int>((value >> shift) & 0xFF), file);
}

void write_u16_le(std::FILE* file, std::uint16_t value) {
    put_output_byte(value & 0xFF, file);
    put_output_byte(value >> 8, file);
}

bool read_index_info(std::FILE* file, index_info& info) {
    info.missing_lines.fill(0);
    info.missing_parts.fill(0);
    stored_index stored;
    long sound_end = 0;
    const index_found found = find_index(file, info, stored, sound_end);
    if (found != index_found::yes) {
        if (found == index_found::no_index_line) say("\aNo index info found.\n");
        return false;
    }
    info.name = stored.name;
    info.long_name = stored.long_name;
    info.timestamp = stored.timestamp;
    info.lines_per_part = stored.lines_per_part;
    info.missing_count = stored.missing_count;
    info.file_crc = stored.file_crc;
    info.length = stored.length;
    std::clearerr(file);
    return std::fseek(file, 0, SEEK_SET) == 0;
}

void store_index_info(std::FILE* file, const index_info& info) {
    // The data lines written so far go to the file before any index info
    // that counts them as present.
    if (std::fflush(file) != 0) fatal_write_error();
    std::uint64_t size = file_size(file);

    // What an earlier store of this index info left when it was cut short
    // goes first, so that this one's remains could be told apart in turn.
    // Only remains behind an index info of the same file and length are
    // taken off: a metafile that has none yet holds nothing but data.
    if (is_readable(file)) {
        auto scratch = std::make_unique<index_info>();
        stored_index stored;
        long sound_end = 0;
        if (find_index(file, *scratch, stored, sound_end) == index_found::yes &&
            static_cast<std::uint64_t>(sound_end) < size && same_transfer(stored, info)) {
            resize(file, static_cast<std::uint64_t>(sound_end));
            size = static_cast<std::uint64_t>(sound_end);
        }
        std::clearerr(file);
    }

    const std::string bytes = index_bytes(info);
    const std::uint64_t final_size = static_cast<std::uint64_t>(info.length) + bytes.size();
    const std::uint64_t moved_at = std::max(size, final_size);
    if (moved_at + bytes.size() + 4 <= 0xFFFFFFFFu) {
        // Zero bytes up to the moved copy (a file still short of `length` is
        // padded on the way), the copy and its offset; then the copy at `length`.
        if (moved_at > size) resize(file, moved_at);
        std::string moved = bytes;
        append_u32_le(moved, static_cast<std::uint32_t>(moved_at));
        put_at(file, moved_at, moved);
        put_at(file, info.length, bytes);
    } else {
        // No offset can point behind an index info this far out: such a
        // length comes only from a damaged header, and its metafile had
        // nothing to protect.
        resize(file, info.length);
        put_at(file, info.length, bytes);
    }
    resize(file, final_size);
    if (std::fseek(file, 0, SEEK_END) != 0) fatal_write_error();
}

std::optional<std::uint32_t> whole_file_crc(std::FILE* metafile, std::uint64_t length) {
    if (std::fflush(metafile) != 0) return std::nullopt;
    std::vector<std::uint8_t> block(1u << 16);
    std::uint32_t reg = file_crc_start;
    for (std::uint64_t at = 0; at < length;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, block.size()));
        const std::int64_t read = read_at(metafile, at, block.data(), wanted);
        if (read <= 0) return std::nullopt;
        reg = file_crc_update(reg, block.data(), static_cast<std::size_t>(read));
        at += static_cast<std::uint64_t>(read);
    }
    return file_crc_final(reg);
}

void mark_missing_again(index_info& info, const std::vector<std::uint32_t>& suspects) {
    if (!suspects.empty()) {
        for (const std::uint32_t g : suspects) info.set_line_missing(g);
        info.missing_count = static_cast<std::uint32_t>(suspects.size());
        return;
    }
    const auto total = static_cast<std::uint32_t>((static_cast<std::uint64_t>(info.length) + 61) / 62);
    for (std::uint32_t g = 0; g < total; ++g) info.set_line_missing(g);
    info.missing_count = total;
}

std::vector<std::uint32_t> take_filled_lines(index_info& info) {
    std::vector<std::uint32_t> lines;
    for (const auto& [first, end] : filled_runs(info))
        for (std::uint32_t g = first; g < end; ++g) lines.push_back(g);
    info.filled_lines.fill(0);
    return lines;
}

namespace {

constexpr char placement_line[] = "XAVRO placement";

}  // namespace

bool write_placement_record(created_file& file, const std::string& path, const placement_record& record) {
    if (!file.create(path, name_in_use::replaced)) return false;
    char crc[16] = "-";
    if (record.file_crc) std::snprintf(crc, sizeof crc, "%08lX", static_cast<unsigned long>(*record.file_crc));
    std::fprintf(file.get(), "%s\n%s\n%lu\n%lX\n%s\n", placement_line, record.output_name.c_str(),
                 static_cast<unsigned long>(record.length), static_cast<unsigned long>(record.timestamp), crc);
    return std::fflush(file.get()) == 0 && !std::ferror(file.get());
}

std::optional<placement_record> read_placement_record(const std::string& path) {
    if (probe_path(path) != path_kind::regular) return std::nullopt;
    file_handle file(open_for_reading(path));
    if (!file || !names_only_this_file(file.get(), path)) return std::nullopt;
    std::string head, name, length, timestamp, crc;
    constexpr std::size_t longest = 512;
    if (!read_whole_line(file.get(), head, longest) || head != placement_line ||
        !read_whole_line(file.get(), name, longest) || !read_whole_line(file.get(), length, longest) ||
        !read_whole_line(file.get(), timestamp, longest) || !read_whole_line(file.get(), crc, longest))
        return std::nullopt;
    // The name goes beside the metafile and nowhere else.
    const path_parts parts = split_path(name);
    if (name.empty() || !parts.drive.empty() || !parts.dir.empty() || name[0] == '.' || names_own_file(name) ||
        is_reserved_file_name(name))
        return std::nullopt;
    placement_record record;
    record.output_name = name;
    record.length = static_cast<std::uint32_t>(std::strtoul(length.c_str(), nullptr, 10));
    record.timestamp = static_cast<std::uint32_t>(std::strtoul(timestamp.c_str(), nullptr, 16));
    if (crc != "-") record.file_crc = static_cast<std::uint32_t>(std::strtoul(crc.c_str(), nullptr, 16));
    return record;
}

result_code store_created_metafile(created_file& metafile, const index_info& info, const std::string& named) {
    // No transfer is longer than 255 parts of 512 lines: a length past that
    // comes from a damaged header, and padding the metafile to it would fill
    // the disk.
    if (info.length > static_cast<std::uint64_t>(max_global_lines) * 62) {
        say("\aCan't store index info in '%s'.\n", named.c_str());
        return result_code::write_failed;
    }
    const std::string unfinished = metafile.path();
    store_index_info(metafile.get(), info);
    if (!place_or_say(metafile, named, 0)) {
        say("\aCan't store index info in '%s'.\n", unfinished.c_str());
        return result_code::write_failed;
    }
    return result_code::ok;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> next_missing_run(const index_info& info, std::uint32_t from) {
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
