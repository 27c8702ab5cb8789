// The text of error reports, read and written in one place: the report's
// own line, the list of missing lines and the closing lines.
#include <cstdio>

#include "base/text_io.h"
#include "report/report.h"
#include "report/report_internal.h"

namespace xavro {
namespace {

// Reads and writes the text of error reports so that both directions agree on one layout. A report
// is written in sequence: the head, then for each part its number, its line numbers and the end
// mark, and last the tail. No state is kept here between calls; the caller holds the count of
// numbers on the current line.
constexpr int list_numbers_per_line = 18;
constexpr std::size_t fields_start = 20;  // after "XAVRO error report: "

}  // namespace

report_fields parse_report_line(const std::string& line) {
    report_fields fields;
    // The prefix is cut off by position and not compared, and a line of 20 characters or fewer
    // leaves no fields.
    std::string text = line.size() > fields_start ? line.substr(fields_start) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();

    char short_name[13] = "";
    char lines_word[max_report_line + 1] = "";
    char long_name[256] = "";
    long length = 0;
    // Each width is one less than its buffer, leaving room for the terminating null. For
    // "OTHER.TXT 08A 20000" the scan stops at the missing "/" with two fields read, so the second
    // scan fetches 20000.
    int read = std::sscanf(text.c_str(), "%12s %1024s /%255[^/]/ %ld", short_name, lines_word, long_name, &length);
    if (read >= 3) {
        fields.has_long_name = true;
        fields.long_name = long_name;
    } else {
        length = 0;
        read = std::sscanf(text.c_str(), "%12s %1024s %ld", short_name, lines_word, &length);
    }
    fields.short_name = short_name;
    fields.has_lines_per_part = read >= 2;
    fields.lines_per_part = parse_hex_field(lines_word);
    fields.length = length;
    return fields;
}

std::uint32_t report_timestamp(const std::string& word) {
    if (word.empty() || word[0] != '[') return 0;
    return parse_hex_field(word.c_str() + 1);
}

void put_report_head(std::FILE* stream, const std::string& stem_upper, const std::string& name,
                     const report_fields& fields) {
    put_text(stream, " go_text. " + stem_upper + ".ERR");
    put_line_end(stream);
    put_text(stream, std::string(report_line_prefix) + " " + name);
    put_text_format(stream, " %03X", static_cast<unsigned>(fields.lines_per_part));
    if (fields.has_long_name) put_text(stream, " /" + fields.long_name + "/");
    // Zero is left out because the parser gives zero for an absent length.
    if (fields.length != 0) put_text_format(stream, " %ld", fields.length);
    put_line_end(stream);
}

void put_list_part(std::FILE* stream, unsigned part) {
    put_text_format(stream, "%02X", part);
    put_line_end(stream);
}

void put_list_number(std::FILE* stream, unsigned line, int& on_line) {
    put_text_format(stream, "%03X", line);
    // After the 18th number "FFF" starts a new line; before that the space keeps it apart, as in
    // "003 FFF".
    if (++on_line == list_numbers_per_line) {
        put_line_end(stream);
        on_line = 0;
    } else {
        put_text(stream, " ");
    }
}

void put_list_end(std::FILE* stream) {
    put_text(stream, "FFF");
    put_line_end(stream);
}

void put_report_tail(std::FILE* stream, std::optional<std::uint32_t> timestamp) {
    // A timestamp of zero is still written, as "[0]"; only an absent one drops the line.
    if (timestamp) {
        put_text_format(stream, "[%lX]", static_cast<unsigned long>(*timestamp));
        put_line_end(stream);
    }
    for (const char* line : {"00", "________", " stop_text."}) {
        put_text(stream, line);
        put_line_end(stream);
    }
}

}  // namespace xavro
