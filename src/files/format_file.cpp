// The format file of -tb: head and foot lines that frame every part, with
// codes that name the part.
#include <cstdio>
#include <cstring>

#include "base/result.h"
#include "base/console.h"
#include "base/text_io.h"
#include "base/paths.h"
#include "files/files.h"
#include "platform/platform.h"

namespace xavro {
namespace {

constexpr std::size_t section_limit = 256;  // a section is kept to 255 characters
constexpr int key_line_max = 80;

struct section_result {
    std::string text;
    bool ended_at_key = false;  // a line beginning with "@" follows
};

// The text after a key line up to the next line that begins with "@" (put
// back for the key-line reader) or the end of the file.
section_result read_section(std::FILE* stream) {
    section_result result;
    bool at_line_start = true;
    bool cut = false;
    for (;;) {
        const int c = std::getc(stream);
        if (c == EOF) break;
        if (c == '\r') continue;
        if (c == '@' && at_line_start) {
            std::ungetc(c, stream);
            result.ended_at_key = true;
            break;
        }
        at_line_start = c == '\n';
        if (cut) continue;
        result.text.push_back(static_cast<char>(c));
        if (result.text.size() == section_limit) {
            result.text.resize(section_limit - 2);
            result.text.push_back('\n');
            cut = true;
        }
    }
    // A last line without its line end keeps every character and gets one,
    // unless that would pass the section's limit.
    if (!result.text.empty() && result.text.back() != '\n') {
        if (result.text.size() == section_limit - 1) result.text.back() = '\n';
        else result.text.push_back('\n');
    }
    return result;
}

bool read_key_line(char* line, std::FILE* stream) {
    return read_text_line(line, key_line_max, stream) && line[0] != '\0';
}

void put_bytes(std::FILE* stream, const char* text) {
    for (; *text; ++text) put_output_byte(static_cast<unsigned char>(*text), stream);
}

void put_code(std::FILE* stream, char code, const std::string& name, const std::string& ext,
              const std::string& lower_name, const std::string& lower_ext, int part, int parts) {
    char number[16];
    switch (code) {
    case '%':
        put_bytes(stream, "%");
        return;
    case 'N':
        put_bytes(stream, name.c_str());
        std::snprintf(number, sizeof number, ".P%02X", part);
        break;
    case 'n':
        put_bytes(stream, lower_name.c_str());
        std::snprintf(number, sizeof number, ".p%02x", part);
        break;
    case 'O':
        put_bytes(stream, name.c_str());
        put_bytes(stream, ext.c_str());
        return;
    case 'o':
        put_bytes(stream, lower_name.c_str());
        put_bytes(stream, lower_ext.c_str());
        return;
    case 'P':
        std::snprintf(number, sizeof number, "%02X", part);
        break;
    case 'p':
        std::snprintf(number, sizeof number, "%d", part);
        break;
    case 'Q':
        std::snprintf(number, sizeof number, "%02X", parts);
        break;
    case 'q':
        std::snprintf(number, sizeof number, "%d", parts);
        break;
    case '\n':
        // Written as it stands: a text line feed, whatever -p says.
        put_bytes(stream, "%\r\n");
        return;
    default:
        put_output_byte('%', stream);
        put_output_byte(static_cast<unsigned char>(code), stream);
        return;
    }
    put_bytes(stream, number);
}

}  // namespace

result_code read_format_file(const std::string& path, std::string& head, std::string& foot) {
    head.clear();
    foot.clear();
    if (refuse_directory(path)) return result_code::cannot_open;
    // A named pipe or device at the name is refused, never waited on.
    open_status status = open_status::failed;
    file_handle file(open_regular_for_reading(path, &status));
    if (!file) {
        if (status == open_status::not_regular) say_not_regular(path);
        else say("\a\n'%s': Can't open. Break.\n", path.c_str());
        return result_code::cannot_open;
    }
    // Key lines are read as text lines, so a CR LF or CR-only file has the
    // same keys as one with LF; section text drops every CR itself.
    char line[key_line_max + 1];
    if (read_key_line(line, file.get()) && starts_with_ignoring_case(line, "@@TOP\n"))
        head = read_section(file.get()).text;

    while (read_key_line(line, file.get())) {
        if (!starts_with_ignoring_case(line, "@@BOTTOM\n")) {
            foot.clear();
            break;
        }
        section_result section = read_section(file.get());
        foot = std::move(section.text);
        if (!section.ended_at_key) break;
    }
    return result_code::ok;
}

// Codes written back to back (%P%Q) are both expanded: after a code the next
// character is looked at like any other, so a "%" there starts a code again.
// Texts without back-to-back codes come out as they always did.
int write_format_text(std::FILE* stream, const std::string& text, const std::string& header_name, int part, int parts) {
    if (text.empty()) return 0;
    const path_parts split = split_path(header_name);
    const std::string lower_name = to_lower(split.name);
    const std::string lower_ext = to_lower(split.ext);

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 1 == text.size()) break;
            put_code(stream, text[++i], split.name, split.ext, lower_name, lower_ext, part, parts);
        } else if (c == '\n') {
            put_line_end(stream);
        } else {
            put_output_byte(static_cast<unsigned char>(c), stream);
        }
    }
    return 0;
}

}  // namespace xavro
