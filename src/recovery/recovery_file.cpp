// Recovery files: their header lines and
// reading their recovery lines back with the line repair of data lines.
#include "recovery/recovery_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "code/code.h"

namespace xavro {
namespace {

// ---- header lines ------------------------------------------------------------------

constexpr char markers[] = "\xB0\xB1\xB2";
constexpr char start_flag = 'F';
constexpr char layout_flag = 'L';
constexpr char end_flag = '\xDB';

// `text` over blanks in columns 0 … 61, then markers, flag, header check
// character and line check, as every header-type line ends.
void finish_line(char* line, const char* text, char flag) {
    std::memset(line, ' ', 62);
    std::memcpy(line, text, std::min<std::size_t>(std::strlen(text), 62));
    std::memcpy(line + 62, markers, 3);
    line[65] = flag;
    line[66] = '\0';
    place_header_check(line);
    add_line_check(line);
}

// The identity check ties a file's layout line to its start line: the CRC
// register over the start line's fields (file number to lines per part)
// and the layout line's fields before the check. A start line and a layout
// line of two versions never pass together.
constexpr std::size_t start_fields_from = 9, start_fields_to = 45;
constexpr std::size_t layout_fields_from = 5, layout_fields_to = 39;

unsigned identity_check(const char* start_text, const char* layout_text) {
    std::uint16_t reg = 0;
    for (std::size_t c = start_fields_from; c < start_fields_to; ++c)
        reg = crc_step(reg, static_cast<std::uint8_t>(start_text[c]));
    for (std::size_t c = layout_fields_from; c < layout_fields_to; ++c)
        reg = crc_step(reg, static_cast<std::uint8_t>(layout_text[c]));
    return reg;
}

void start_text(char* text, std::size_t room, const recovery_header& h) {
    std::snprintf(text, room, " go_fec. %03d of %03d %-12s %07lu %03X (XAVRO v2.2)", h.file, h.files,
                  h.header_name.c_str(), static_cast<unsigned long>(h.length), h.lines_per_part);
}

void layout_text(char* text, std::size_t room, const recovery_header& h) {
    std::snprintf(text, room, "/fec %08lX %08lX %03d %05lX %02X %03X", static_cast<unsigned long>(h.timestamp),
                  static_cast<unsigned long>(h.file_crc), h.layout.percent, static_cast<unsigned long>(h.layout.groups),
                  static_cast<unsigned>(h.layout.per_group), h.rows_per_file);
}

bool begins_with(const char* line, const char* mark) { return std::strncmp(line, mark, std::strlen(mark)) == 0; }

// A header-type line as received: checked, and repaired once when its check
// fails; `line` needs room for 72.
bool checked_header_line(char* line) { return header_check_holds(line) || repair_line(line, repair_mode::header); }

bool parse_start_line(const char* line, recovery_header& h) {
    char name[96] = "", version[96] = "";
    unsigned long length = 0;
    unsigned lines_per_part = 0;
    if (std::sscanf(line, " go_fec. %d of %d %95s %lu %x (XAVRO %95s", &h.file, &h.files, name, &length,
                    &lines_per_part, version) != 6)
        return false;
    h.header_name = name;
    h.length = static_cast<std::uint32_t>(length);
    h.lines_per_part = lines_per_part;
    return length >= 1 && length <= static_cast<unsigned long>(max_recovery_data_rows) * recovery_row_bytes;
}

bool parse_layout_line(const char* line, recovery_header& h, unsigned& check) {
    unsigned long timestamp = 0, crc = 0, groups = 0;
    unsigned per_group = 0, rows_per_file = 0;
    if (std::sscanf(line, "/fec %lx %lx %d %lx %x %x %x", &timestamp, &crc, &h.layout.percent, &groups, &per_group,
                    &rows_per_file, &check) != 7)
        return false;
    h.timestamp = static_cast<std::uint32_t>(timestamp);
    h.file_crc = static_cast<std::uint32_t>(crc);
    h.layout.groups = static_cast<std::uint32_t>(groups);
    h.layout.per_group = static_cast<int>(per_group);
    h.rows_per_file = rows_per_file;
    return true;
}

// The numbers of a header must be the ones a sender computes: the layout
// follows from the length and the percentage alone, and the file count
// from the layout and the lines per file.
bool consistent(recovery_header& h) {
    if (h.lines_per_part < 1 || h.lines_per_part > static_cast<std::uint32_t>(max_lines_per_part)) return false;
    if (h.rows_per_file < 1 || h.rows_per_file > static_cast<std::uint32_t>(max_lines_per_part)) return false;
    recovery_layout expected;
    const std::uint32_t rows = (h.length + recovery_row_bytes - 1) / recovery_row_bytes;
    if (!choose_recovery_layout(rows, h.layout.percent, expected)) return false;
    if (expected.groups != h.layout.groups || expected.per_group != h.layout.per_group) return false;
    h.layout = expected;
    if (h.rows_per_file != recovery_rows_per_file(h.layout, h.lines_per_part)) return false;
    return h.files == recovery_file_count(h.layout, h.rows_per_file) && h.file >= 1 && h.file <= h.files;
}

}  // namespace

std::uint32_t recovery_rows_per_file(const recovery_layout& layout, std::uint32_t lines_per_part) {
    const std::uint32_t rows = recovery_row_count(layout);
    const std::uint32_t fewest = (rows + max_recovery_files - 1) / max_recovery_files;
    return std::max(lines_per_part, fewest);
}

std::uint32_t rows_in_recovery_file(const recovery_header& header, int file) {
    const std::uint32_t first = static_cast<std::uint32_t>(file - 1) * header.rows_per_file;
    const std::uint32_t rows = recovery_row_count(header.layout);
    if (first >= rows) return 0;
    return std::min(header.rows_per_file, rows - first);
}

void format_recovery_start_line(char* line, const recovery_header& header) {
    char text[128];
    start_text(text, sizeof text, header);
    finish_line(line, text, start_flag);
}

void format_recovery_layout_line(char* line, const recovery_header& header) {
    char start[128], text[128];
    start_text(start, sizeof start, header);
    layout_text(text, sizeof text, header);
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, " %04X", identity_check(start, text));
    finish_line(line, text, layout_flag);
}

void format_recovery_end_line(char* line, const recovery_header& header) {
    std::string name = header.header_name;
    if (const std::size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    char text[128];
    std::snprintf(text, sizeof text, " stop_fec. (%s.F%02X/%02X) [%lX]", name.c_str(), header.file, header.files,
                  static_cast<unsigned long>(header.timestamp));
    finish_line(line, text, end_flag);
}

bool same_recovery_set(const recovery_header& a, const recovery_header& b) {
    return a.files == b.files && a.header_name == b.header_name && a.length == b.length &&
           a.lines_per_part == b.lines_per_part && a.timestamp == b.timestamp && a.file_crc == b.file_crc &&
           a.layout.percent == b.layout.percent && a.rows_per_file == b.rows_per_file;
}

namespace {

// Longest piece of a recovery file's line the reader returns.
constexpr int read_max = 80;
// Lines of one frame of the channel, which may reach the log twice.
constexpr long max_lines_heard_again = 8;

// The start line, the layout line with the check of both, and the
// extended-name line where one follows: ok, no_start_line or header_damaged.
// `line_waiting` tells whether `line` holds the first recovery line, read
// already.
recovery_read read_recovery_header(block_line_reader& reader, char* line, recovery_header& header, bool& line_waiting) {
    char start[read_max + 8] = "";
    for (;;) {
        if (!read_block_line(reader, line, read_max) || reader.ended) return recovery_read::no_start_line;
        if (begins_with(line, recovery_start_mark)) break;
    }
    std::memcpy(start, line, sizeof start);
    header = recovery_header{};
    if (!checked_header_line(start) || !parse_start_line(start, header)) return recovery_read::header_damaged;

    line[0] = '\0';
    if (!read_block_line(reader, line, read_max) || !begins_with(line, recovery_layout_mark) ||
        !checked_header_line(line))
        return recovery_read::header_damaged;
    unsigned check = 0;
    if (!parse_layout_line(line, header, check)) return recovery_read::header_damaged;
    // The check is over the fields as a sender writes them: rewriting the
    // start line from what was read reproduces its text exactly.
    char written[128];
    start_text(written, sizeof written, header);
    if (std::strncmp(written, start, start_fields_to) != 0 || identity_check(written, line) != check)
        return recovery_read::header_damaged;
    if (!consistent(header)) return recovery_read::header_damaged;

    // The extended-name line, where it follows; otherwise the line read is
    // the first recovery line.
    line_waiting = read_block_line(reader, line, read_max) && !reader.ended;
    if (line_waiting && take_extended_name_line(line, header.long_name)) line_waiting = false;
    return recovery_read::ok;
}

// A recovery line that passes its data check, or is repaired to pass it;
// `trailer` then holds its number.
bool sound_recovery_line(char* line, std::size_t length, trailer_fields& trailer) {
    const bool whole = length > 67 || (length == 67 && line[66] != '\n');
    if (whole) trailer = unpack_trailer(line);
    if (whole && compute_data_check(line) == trailer.data_check) return true;
    if (!repair_line(line, repair_mode::data)) return false;
    trailer = unpack_trailer(line);
    return true;
}

}  // namespace

recovery_read read_recovery_file(std::FILE* stream, block_line_reader& reader, recovery_header& header,
                                 recovery_row_sink* sink) {
    char line[read_max + 8];
    start_block_reading(reader, stream);
    bool line_waiting = false;
    if (const recovery_read read = read_recovery_header(reader, line, header, line_waiting); read != recovery_read::ok)
        return read;

    // Without a sink only the header is wanted: the lines are not checked.
    if (!sink) return recovery_read::ok;
    const std::uint32_t rows = rows_in_recovery_file(header, header.file);
    const std::uint32_t first_row = static_cast<std::uint32_t>(header.file - 1) * header.rows_per_file;
    long last_taken = -1;
    std::uint8_t bytes[recovery_row_bytes];
    while (line_waiting || (read_block_line(reader, line, read_max) && !reader.ended)) {
        line_waiting = false;
        if (begins_with(line, recovery_end_mark)) break;
        // Another file's start or layout line: a log that lost this file's
        // end and the next one's start joins the two, and the next file's
        // rows, numbered from 0 again, must never pass for this one's.
        if (begins_with(line, recovery_start_mark) || begins_with(line, recovery_layout_mark)) break;
        trailer_fields trailer{};
        if (!sound_recovery_line(line, reader.text_length, trailer)) continue;
        const long index = static_cast<long>(trailer.line_number);
        // Numbers far below the last one taken begin another file whose
        // head was lost with this one's end; a frame heard twice steps back
        // a few lines at most.
        if (index + max_lines_heard_again < last_taken) break;
        if (index <= last_taken || index >= static_cast<long>(rows)) continue;
        last_taken = index;
        if (!sink) continue;
        unpack_bytes(line, bytes);
        sink->take(first_row + static_cast<std::uint32_t>(index), bytes);
    }
    return recovery_read::ok;
}

}  // namespace xavro
