// Header, extended-name and footer lines of encoded files.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text_io.h"
#include "code/code.h"

namespace xavro {
namespace {

constexpr char markers[] = "\xB0\xB1\xB2";

// Markers, flag, header check character and line check complete every
// header-type line; `line` holds 62 columns of text when this is called.
void finish_header_type_line(char* line, char flag) {
    std::memcpy(line + 62, markers, 3);
    line[65] = flag;
    line[66] = '\0';
    place_header_check(line);
    add_line_check(line);
}

// An extended-name line as a sender writes it: "/" first, the markers and
// the flag in their columns, the header check and the line check holding.
bool sound_extended_name_line(const char* line) {
    constexpr std::size_t columns = line_chars;
    return line[0] == '/' && strnlen(line, columns) == columns && std::memcmp(line + 62, markers, 3) == 0 &&
           line[65] == '*' && header_check_holds(line) && compute_line_check(line) == unpack_line_check(line);
}

}  // namespace

void format_header_line(char* line, int part, int parts, const std::string& header_name, long length,
                        unsigned lines_field, unsigned lines_per_part) {
    char text[128];
    std::snprintf(text, sizeof text, " go_XQ. %03d of %03d %-12s %07ld %04X %03X (XAVRO v2.1) ", part, parts,
                  header_name.c_str(), length, lines_field, lines_per_part);
    std::memset(line, ' ', 62);
    std::memcpy(line, text, std::min<std::size_t>(std::strlen(text), 62));
    finish_header_type_line(line, '*');
}

std::string extended_name_text(const std::string& long_name) {
    std::string name = long_name;
    if (name.size() > max_extended_name) {
        // The stem gives way, so that the file still opens with the right
        // program; a cut never splits a UTF-8 character.
        const std::size_t dot = name.find_last_of('.');
        const std::size_t ext_length = dot == std::string::npos ? 0 : name.size() - dot;
        const bool keeps_extension = ext_length > 0 && dot > 0 && ext_length < max_extended_name / 2;
        std::size_t keep = keeps_extension ? max_extended_name - ext_length : max_extended_name;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        std::string cut = name.substr(0, keep);
        if (keeps_extension) cut += name.substr(dot);
        name = cut;
    }
    return name;
}

void format_extended_name_line(char* line, const std::string& long_name) {
    // Readers take at most 60 characters between the slashes, so a longer
    // name is cut rather than run over the marker columns. The header check
    // finds its place from the first marker pair in the line: a name that
    // holds the pair (UTF-8 names can) is cut before it, or the check
    // character would land inside the name.
    const std::string name = extended_name_text(long_name);
    std::size_t count = name.size();
    if (const std::size_t pair = name.find("\xB0\xB1"); pair < count) count = pair;
    std::memset(line, '/', 62);
    std::memcpy(line + 1, name.data(), count);
    finish_header_type_line(line, '*');
}

void format_footer_line(char* line, const std::string& name_upper, int part, int parts, std::uint32_t timestamp,
                        std::optional<std::uint32_t> file_crc) {
    char text[128];
    int length = 0;
    if (parts == 1)
        length = std::snprintf(text, sizeof text, " stop_XQ. (%s.XAV) [%lX]", name_upper.c_str(),
                               static_cast<unsigned long>(timestamp));
    else
        length = std::snprintf(text, sizeof text, " stop_XQ. (%s.P%02X/%02X) [%lX]", name_upper.c_str(), part, parts,
                               static_cast<unsigned long>(timestamp));
    // At most 38 characters so far and 11 more: the markers never move.
    if (file_crc && length > 0)
        std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), " {%08lX}",
                      static_cast<unsigned long>(*file_crc));
    std::memset(line, ' ', 62);
    std::memcpy(line, text, std::min<std::size_t>(std::strlen(text), 62));
    finish_header_type_line(line, '\xDB');
}

void write_coded_line(std::FILE* stream, const char* line, line_end_style line_end) {
    // One write per line: the line and its line end (CR LF, or CR alone).
    char text[line_chars + 2];
    std::memcpy(text, line, line_chars);
    std::size_t length = line_chars;
    text[length++] = '\r';
    if (line_end == line_end_style::cr_lf) text[length++] = '\n';
    fwrite_unlocked(text, 1, length, stream);
}

bool extended_name_follows(const header_fields& fields) {
    return fields.flag_word.size() > 3 && fields.flag_word[3] == '*';
}

std::string parse_extended_name(const char* line) {
    // The line end never belongs to the name, also when the closing "/" was
    // lost on the way.
    static_assert(max_extended_name == 60, "the pattern below takes 60 characters");
    char name[max_extended_name + 1] = "";
    if (std::sscanf(line, "/%60[^/\r\n]", name) != 1) return "";
    return name;
}

bool take_extended_name_line(char* line, std::string& name) {
    // A sound name line is one even when its characters also pass a data
    // line's check, as about one name in 17,000 does: taken for a data line,
    // it would be written over the line of its number.
    if (!sound_extended_name_line(line)) {
        // A data line whose extended-name line was lost on the way stays a
        // data line.
        if (data_line_intact(line)) return false;
        if (!header_check_holds(line) && !repair_line(line, repair_mode::header)) return false;
        if (line[0] != '/') return false;
    }
    name = parse_extended_name(line);
    return true;
}

header_fields parse_header_fields(const char* line) {
    header_fields fields;
    if (std::strlen(line) < 8) return fields;
    char of_word[96], name[96], lines_field[96], lpp[96], version1[96], version2[96], flag[96];
    long length = 0;
    int part = 0, parts = 0;
    const int count = std::sscanf(line + 8, "%d %95s %d %95s %ld %95s %95s %95s %95s %95s", &part, of_word, &parts,
                                  name, &length, lines_field, lpp, version1, version2, flag);
    fields.count = count < 0 ? 0 : count;
    if (fields.count >= 1) fields.part = part;
    if (fields.count >= 3) fields.parts = parts;
    if (fields.count >= 4) fields.name = name;
    if (fields.count >= 5) fields.length = length;
    if (fields.count >= 7) fields.lines_per_part_word = lpp;
    if (fields.count >= 10) fields.flag_word = flag;
    return fields;
}

header_state read_checked_header(char* line, header_fields& fields) {
    const bool checked = header_check_holds(line) || repair_line(line, repair_mode::header);
    if (!std::strstr(line, "\xB0\xB1")) return header_state::bit8_stripped;
    fields = parse_header_fields(line);
    return checked && fields.count >= 10 ? header_state::sound : header_state::corrupted;
}

namespace {

// "(NAME.P0A/0C)" or "(NAME.XAV)": the name, and the part of how many.
void read_footer_part(const char* word, footer_fields& fields) {
    const char* open = word[0] == '(' ? word + 1 : word;
    const char* dot = std::strrchr(open, '.');
    if (!dot) return;
    fields.name.assign(open, static_cast<std::size_t>(dot - open));
    unsigned part = 0, parts = 0;
    char close = 0;
    if (std::sscanf(dot, ".P%2x/%2x%c", &part, &parts, &close) == 3 && close == ')') {
        fields.part = static_cast<int>(part);
        fields.parts = static_cast<int>(parts);
    } else if (std::strncmp(dot, ".XAV)", 5) == 0) {
        fields.part = fields.parts = 1;
    }
}

// The check's word " {XXXXXXXX}" after the timestamp: exactly eight digits.
std::optional<std::uint32_t> read_file_crc_word(const char* text) {
    const char* open = std::strchr(text, '{');
    if (!open) return std::nullopt;
    for (int i = 1; i <= 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(open[i]))) return std::nullopt;
    if (open[9] != '}') return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(std::string(open + 1, 8).c_str(), nullptr, 16));
}

}  // namespace

bool read_footer(char* line, footer_fields& fields) {
    if (!std::strchr(line, '[')) return false;
    if (!header_check_holds(line) && !repair_line(line, repair_mode::header)) return false;
    char word[96];
    unsigned long value = 0;
    int consumed = 0;
    if (std::sscanf(line, " stop_XQ. %95s [%lx]%n", word, &value, &consumed) != 2 || consumed == 0) return false;
    fields = footer_fields{};
    read_footer_part(word, fields);
    fields.timestamp = static_cast<std::uint32_t>(value);
    // Only the footer's text (columns up to 61) counts, not the markers behind it.
    const std::string text(line, std::min<std::size_t>(std::strlen(line), 62));
    if (static_cast<std::size_t>(consumed) < text.size()) fields.file_crc = read_file_crc_word(text.c_str() + consumed);
    return true;
}

bool read_footer_timestamp(char* line, std::uint32_t& timestamp) {
    footer_fields fields;
    if (!read_footer(line, fields)) return false;
    timestamp = fields.timestamp;
    return true;
}

}  // namespace xavro
