// The text of correction files, read and written in one place.
#include "report/correction_format.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/settings.h"
#include "base/text_io.h"
#include "code/code.h"
#include "files/files.h"
#include "report/report_internal.h"

namespace xavro {
namespace {

constexpr std::size_t fields_start = 18;  // after "XAVRO correction: "

bool begins_with(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

// A marker line exactly as the sender writes it: a blank, `letter`,
// `digits` hexadecimal digits and ":".
bool marker_line(std::string_view line, char letter, std::size_t digits) {
    return line.size() == digits + 3 && line[0] == ' ' && line[1] == letter && hex_digits(line.substr(2, digits)) &&
           line.back() == ':';
}

// The same on a line as the reader hands it out (its line end, if any, as a
// line feed), with its value. False for a line that changed on the way in a
// way that still leaves its letter in place.
bool exact_marker(const char* line, char letter, int digits, unsigned long& value) {
    if (line[0] != ' ' || line[1] != letter) return false;
    for (int i = 0; i < digits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(line[2 + i]))) return false;
    const char* end = line + 2 + digits;
    if (end[0] != ':' || (end[1] != '\0' && end[1] != '\n')) return false;
    value = parse_hex_field(line + 2);
    return true;
}

void note_protected(correction_writer& writer, std::string_view text) {
    if (writer.crc_open) writer.crc = protected_line_crc(writer.crc, text);
}

void put_counted(correction_writer& writer, const std::string& text) {
    put_text(writer.stream, text);
    put_line_end(writer.stream);
    writer.count += static_cast<long>(text.size()) + 2;
    note_protected(writer, text);
}

}  // namespace

correction_head make_correction_head(const std::string& short_name, long length, std::uint32_t lines_per_part,
                                     std::uint32_t timestamp) {
    correction_head head;
    head.name_line = " go_text. " + to_upper(split_path(short_name).name) + ".COR";
    char text[128];
    std::snprintf(text, sizeof text, "%s %s %ld %03X", correction_line_prefix, to_upper(short_name).c_str(), length,
                  lines_per_part);
    head.own_line = text;
    if (timestamp != 0) {
        std::snprintf(text, sizeof text, " [%lX]", static_cast<unsigned long>(timestamp));
        head.own_line += text;
    }
    return head;
}

void put_correction_head(correction_writer& writer, const correction_head& head) {
    put_text(writer.stream, head.name_line);
    put_line_end(writer.stream);
    put_text(writer.stream, head.own_line);
    put_line_end(writer.stream);
    // The protected region begins with the own line.
    writer.crc = 0;
    writer.crc_open = true;
    note_protected(writer, head.own_line);
    // Lines 1 and 2 are written as one block, which counts one byte less.
    writer.count = static_cast<long>(head.name_line.size() + head.own_line.size()) + 3;
}

void put_correction_part(correction_writer& writer, std::uint32_t part) {
    char text[24];
    std::snprintf(text, sizeof text, writer.first_part_line ? " P%02x:" : " P%02X:", part);
    writer.first_part_line = false;
    put_counted(writer, text);
}

void put_correction_record(correction_writer& writer, std::uint32_t line, const std::uint8_t* bytes) {
    char text[24];
    std::snprintf(text, sizeof text, " L%03X:", line);
    put_counted(writer, text);
    char coded[line_chars + 8];
    pack_line(bytes, line, coded);
    write_coded_line(writer.stream, coded, settings.line_end);
    writer.count += line_chars + 2;
    note_protected(writer, std::string_view(coded, line_chars));
}

bool put_correction_end(correction_writer& writer) {
    if (!put_correction_list_end(writer)) return false;
    put_correction_stop(writer);
    return true;
}

bool put_correction_list_end(correction_writer& writer) {
    put_counted(writer, " P00:");
    writer.crc_open = false;
    char crc_line[16];
    std::snprintf(crc_line, sizeof crc_line, "CRC %04X", writer.crc);
    // The CRC line goes out on its own, so that a failed write is known to
    // have hit it.
    if (std::fflush(writer.stream) != 0) return false;
    put_text(writer.stream, crc_line);
    if (std::fflush(writer.stream) != 0) return false;
    put_line_end(writer.stream);
    writer.count += 8 + 2;
    return true;
}

void put_correction_stop(correction_writer& writer) {
    put_counted(writer, " stop_text.");
    if (settings.termination_string) put_counted(writer, *settings.termination_string);
}

namespace {

constexpr char recovery_layout_start[] = " R: ";

std::string recovery_layout_text(const correction_recovery_layout& layout) {
    char text[48];
    std::snprintf(text, sizeof text, "%s%05lX %02X %08lX", recovery_layout_start,
                  static_cast<unsigned long>(layout.groups), static_cast<unsigned>(layout.per_group),
                  static_cast<unsigned long>(layout.file_crc));
    return text;
}

}  // namespace

void put_correction_recovery_layout(correction_writer& writer, const correction_recovery_layout& layout) {
    const std::string text = recovery_layout_text(layout);
    char check[8];
    std::snprintf(check, sizeof check, " %04X", protected_line_crc(0, text));
    put_counted(writer, text + check);
}

void put_correction_recovery_row(correction_writer& writer, std::uint32_t number, const std::uint8_t* bytes) {
    char text[24];
    std::snprintf(text, sizeof text, " R%05lX:", static_cast<unsigned long>(number));
    put_counted(writer, text);
    char coded[line_chars + 8];
    pack_line(bytes, number % 512, coded);
    write_coded_line(writer.stream, coded, settings.line_end);
    writer.count += line_chars + 2;
}

correction_recovery_reader::step correction_recovery_reader::take(char*& line) {
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.starts_with(" stop_text.")) return step::end;
    const bool was_waiting = have_row_number;
    have_row_number = false;
    if (text.starts_with(recovery_layout_start)) {
        const std::size_t body = sizeof recovery_layout_start - 1 + 5 + 1 + 2 + 1 + 8;
        if (text.size() != body + 5 || text[body] != ' ' || !hex_digits(text.substr(body + 1)))
            return step::passed_over;
        unsigned long groups = 0, per_group = 0, crc = 0, check = 0;
        if (std::sscanf(line + 4, "%5lx %2lx %8lx %4lx", &groups, &per_group, &crc, &check) != 4)
            return step::passed_over;
        correction_recovery_layout read{static_cast<std::uint32_t>(groups), static_cast<int>(per_group),
                                        static_cast<std::uint32_t>(crc)};
        if (recovery_layout_text(read) != text.substr(0, body) || protected_line_crc(0, text.substr(0, body)) != check)
            return step::passed_over;
        layout = read;
        have_layout = true;
        return step::layout;
    }
    unsigned long number = 0;
    if (marker_line(text, 'R', 5) && exact_marker(line, 'R', 5, number)) {
        row_number = static_cast<std::uint32_t>(number);
        have_row_number = true;
        return step::passed_over;
    }
    return was_waiting && text.size() + 1 >= static_cast<std::size_t>(line_chars) ? step::coded_row : step::passed_over;
}

correction_fields parse_correction_line(const char* line) {
    correction_fields fields;
    char name_word[16] = "";
    char lines_word[32] = "";
    unsigned long timestamp = 0;
    const int count = std::sscanf(line + fields_start, "%12s %ld %31s [%lx]", name_word, &fields.length, lines_word,
                                  &timestamp);
    fields.name = name_word;
    if (count < 2) fields.length = 0;
    fields.lines_per_part = static_cast<long>(parse_hex_field(lines_word));
    if (count >= 4) fields.timestamp = static_cast<std::uint32_t>(timestamp);
    return fields;
}

namespace {

using reader_step = correction_reader::step;

// A part line of a damaged file is taken only as written, naming a part
// the file has, later than the part before.
reader_step take_damaged_part_line(correction_reader& reader, const char* line) {
    unsigned long value = 0;
    reader.have_line_number = false;
    reader.part = 0;
    if (!exact_marker(line, 'P', 2, value)) return reader_step::passed_over;
    if (value == 0) return reader_step::end;
    if (static_cast<long>(value) <= reader.last_part || static_cast<long>(value) > reader.parts)
        return reader_step::passed_over;
    reader.part = reader.last_part = static_cast<long>(value);
    reader.have_previous_line = false;
    return reader_step::passed_over;
}

void take_line_marker(correction_reader& reader, const char* line) {
    reader.line_number = parse_hex_field(line + 2);
    reader.have_line_number = !reader.damaged || exact_marker(line, 'L', 3, reader.line_number);
    if (reader.damaged && reader.have_line_number) {
        // The sender lists a part's lines in rising order: a number that
        // does not rise belongs to a later part whose part line was lost.
        if (reader.have_previous_line && reader.line_number <= reader.previous_line) reader.part = 0;
        reader.previous_line = reader.line_number;
        reader.have_previous_line = true;
    }
}

reader_step take_marked_coded_line(correction_reader& reader, char* line) {
    reader.have_line_number = false;
    if (!reader.damaged) return reader_step::coded_line;
    // A coded line whose own number is not its marker's shows that the
    // lines between the two were lost, a part line among them perhaps.
    // One that cannot be proven tells nothing and places nothing.
    if (!data_line_intact(line) && !repair_line(line, repair_mode::data)) return reader_step::passed_over;
    if (unpack_trailer(line).line_number != reader.line_number) {
        reader.part = 0;
        return reader_step::passed_over;
    }
    return reader_step::coded_line;
}

}  // namespace

correction_reader::step correction_reader::take(char*& line) {
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // The CRC line closes the list as well, for a file that lost its " P00:".
    if (crc_line(text)) return step::end;
    const std::size_t at = correction_format_part(text);
    if (at == std::string_view::npos) {
        // A short line may still be a damaged part line.
        if (std::strlen(line) <= 7) part = 0;
        return step::passed_over;
    }
    line += at;
    if (damaged && begins_with(line, " P")) return take_damaged_part_line(*this, line);
    if (begins_with(line, " P")) {
        part = static_cast<long>(parse_hex_field(line + 2));
        have_line_number = false;
        return part == 0 ? step::end : step::passed_over;
    }
    if (begins_with(line, " L")) {
        take_line_marker(*this, line);
        return step::passed_over;
    }
    if (have_line_number) return take_marked_coded_line(*this, line);
    // Too short for a coded line that lost its " L" line: it may be a
    // damaged part line, so no later line can be trusted to belong to the
    // part in force until the next part line.
    if (std::strlen(line) < line_chars - 1) part = 0;
    // A line of the wrong kind is no record; reading goes on at the next
    // marker.
    return step::passed_over;
}

std::size_t correction_format_part(std::string_view line) {
    constexpr std::string_view own_line = correction_line_prefix;
    // A coded line as sent, or damaged by a character or two, is the
    // format's; so is every marker and framing line.
    if (line.starts_with(own_line) || marker_line(line, 'P', 2) || marker_line(line, 'L', 3) || crc_line(line) ||
        framing_line(line) || (line.size() >= line_chars - 1 && line.size() <= line_chars + 2))
        return 0;
    if (const std::size_t own = line.find(own_line); own != std::string_view::npos) return own;
    for (const std::size_t tail : {std::size_t{5}, std::size_t{6}, std::size_t{8}})
        if (line.size() > tail) {
            const std::string_view end = line.substr(line.size() - tail);
            if (marker_line(end, 'P', 2) || marker_line(end, 'L', 3) || crc_line(end)) return line.size() - tail;
        }
    if (line.size() > static_cast<std::size_t>(line_chars)) {
        const std::string text(line);
        if (const char* coded = find_coded_line(text.c_str(), text.size()))
            return static_cast<std::size_t>(coded - text.c_str());
    }
    return std::string_view::npos;
}

}  // namespace xavro
