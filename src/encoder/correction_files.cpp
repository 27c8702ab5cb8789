// Correction files: the lines an error report lists, taken from the source
// file and coded again, in name.cor and, past the size budget, in the
// continuation files name.c01, name.c02 ...
#include <algorithm>
#include <cctype>
#include <cstring>

#include "code/code.h"
#include "encoder/encoder.h"
#include "encoder/encoder_internal.h"
#include "files/files.h"

namespace xavro {

report_fields parse_report_line(const std::string& line) {
    report_fields fields;
    std::string text = line.size() > 20 ? line.substr(20) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();

    char short_name[13] = "";
    char lines_word[81] = "";
    char long_name[256] = "";
    long length = 0;
    if (std::sscanf(text.c_str(), "%12s %80s /%255[^/]/ %ld", short_name, lines_word, long_name, &length) >= 3) {
        fields.has_long_name = true;
        fields.long_name = long_name;
    } else {
        length = 0;
        std::sscanf(text.c_str(), "%12s %80s %ld", short_name, lines_word, &length);
    }
    fields.short_name = short_name;
    fields.lines_per_part = parse_hex_field(lines_word);
    fields.length = length;
    return fields;
}

bool is_plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    return name.find_first_of("/\\") == std::string::npos;
}

bool read_whole_line(std::FILE* stream, std::string& line) {
    line.clear();
    char piece[81];
    while (read_text_line(piece, 80, stream)) {
        const std::size_t length = std::strlen(piece);
        if (length == 0) break;
        if (line.size() < max_report_line)
            line.append(piece, std::min(length, max_report_line - line.size()));
        if (piece[length - 1] == '\n') break;
    }
    return !line.empty();
}

namespace {

constexpr std::uint32_t end_of_part = 0xFFF;
constexpr long default_budget = 9940;  // 140 coded lines of 71 bytes

// The next blank- or line-separated word of the report; false at its end.
bool next_word(std::FILE* report, std::string& word) {
    word.clear();
    int c;
    do c = std::getc(report);
    while (c != EOF && std::isspace(c));
    if (c == EOF) return false;
    while (c != EOF && !std::isspace(c)) {
        if (word.size() < 80) word.push_back(static_cast<char>(c));
        c = std::getc(report);
    }
    return true;
}

std::uint32_t report_timestamp(const std::string& word) {
    unsigned long value = 0;
    if (std::sscanf(word.c_str(), "[%lX]", &value) != 1) return 0;
    return static_cast<std::uint32_t>(value);
}

// Where a listed line begins in the source, or -1 when it lies past the end.
long line_offset(std::uint32_t part, std::uint32_t line, std::uint32_t lines_per_part, long length) {
    const std::uint64_t lines_in_file = (static_cast<std::uint64_t>(length) + 61) / line_bytes;
    const std::uint64_t before = part - 1;
    if (lines_per_part != 0 && before > lines_in_file) return -1;
    const std::uint64_t global = before * lines_per_part + line;
    if (global >= lines_in_file) return -1;
    return static_cast<long>(global * line_bytes);
}

// The correction file being written and what its first two lines say.
struct correction_output {
    std::string dir;
    std::string base;        // short name without extension, lower case
    std::string name_line;   // line 1
    std::string report_line; // line 2
    buffered_file file;
    std::string path;
    long count = 0;          // bytes written to this file, line ends as two
    int continuation = 0;    // 0 for name.cor, then 1, 2 ...
    bool first_part_line = true;
};

void put_counted(correction_output& c, const std::string& text) {
    put_text(c.file.get(), text);
    put_line_end(c.file.get());
    c.count += static_cast<long>(text.size()) + 2;
}

bool open_output(correction_output& c) {
    char extension[16] = ".cor";
    if (c.continuation > 0) std::snprintf(extension, sizeof extension, ".c%02x", c.continuation);
    c.path = c.dir + c.base + extension;
    if (!c.file.open(c.path, "wb")) {
        say("\a\n'%s': Can't open. Break.\n", c.path.c_str());
        return false;
    }
    put_text(c.file.get(), c.name_line);
    put_line_end(c.file.get());
    put_text(c.file.get(), c.report_line);
    put_line_end(c.file.get());
    c.count = static_cast<long>(c.name_line.size() + c.report_line.size()) + 3;
    if (!settings.console_redirected) {
        say("Compiling: '%s'\r", c.path.c_str());
        flush_console();
    }
    return true;
}

void put_part_line(correction_output& c, std::uint32_t part) {
    char text[24];
    std::snprintf(text, sizeof text, c.first_part_line ? " P%02x:" : " P%02X:", part);
    c.first_part_line = false;
    put_counted(c, text);
}

void put_end_lines(correction_output& c) {
    put_counted(c, " P00:");
    put_counted(c, "________");
    put_counted(c, " stop_text.");
    if (settings.termination_string) put_counted(c, *settings.termination_string);
}

// Closes the current file and protects it; false (with the message) when
// something could not be written.
bool finish_output(correction_output& c) {
    if (!c.file.close()) {
        say("\n\aWrite error. Break.\n");
        return false;
    }
    text_file_crc(c.path, "XA", " P00:\n", false);
    return true;
}

}  // namespace

int create_correction_files(const job_parameters& job) {
    // The whole correction counts as one part.
    if (refuse_range(job.range_first, 1)) return result_write_failed;
    if (refuse_block_size(job.block_size)) return result_write_failed;

    const std::string& report_path = job.input_name;
    const int verified = text_file_crc(report_path, "XAVRO error", "00\n", true);
    if (verified != result_ok && verified != result_no_crc_line) return verified;

    buffered_file report;
    if (!report.open(report_path, "rb")) {
        say("\a\n'%s': Can't open. Break.\n", report_path.c_str());
        return result_cannot_open;
    }
    std::string line;
    bool found = false;
    while (read_whole_line(report.get(), line))
        if (line.compare(0, 6, "XAVRO ") == 0) {
            found = true;
            break;
        }
    const report_fields fields = found ? parse_report_line(line) : report_fields{};
    // The report comes from another station: its names may pick a file in
    // the source directory, never one outside it.
    if (!found || !is_plain_file_name(fields.short_name) ||
        (fields.has_long_name && !is_plain_file_name(fields.long_name))) {
        say("\a'%s': invalid error report. Break.\n", report_path.c_str());
        return result_invalid;
    }

    const std::string short_name = to_lower(fields.short_name);
    const std::string long_name = fields.has_long_name ? fields.long_name : short_name;
    const std::string source_path = directory_prefix(job.second_name.value_or("")) + long_name;

    buffered_file source;
    if (!open_source(source, source_path)) {
        say("\a'%s' not found. Break.\n", source_path.c_str());
        return result_cannot_open;
    }
    const std::uint32_t timestamp = get_file_timestamp(source.get());
    const long length = source_length(source.get());
    if (length < 0) {
        say("\a'%s' not found. Break.\n", source_path.c_str());
        return result_cannot_open;
    }
    if (length == 0) {
        say("\nSorry. Can't encode files with zero filelength!\n");
        exit_program(result_zero_length);
    }
    if (fields.length != 0 && fields.length != length) {
        say("\aFilesize in %s differs from the original file!\nBreak.\n", "error report");
        return result_size_differs;
    }

    const long budget = job.block_size > 50000 || job.block_size == 8556
                            ? default_budget
                            : job.block_size / line_bytes * 71L;

    say("\n---------------------------\nCreating correction file...\n---------------------------\n\n");

    correction_output c;
    c.dir = settings.output_dir;
    c.base = split_path(short_name).name;
    c.name_line = " go_text. " + to_upper(c.base) + ".COR";
    char report_line[128];
    std::snprintf(report_line, sizeof report_line, "XAVRO correction: %s %ld %03X",
                  to_upper(short_name).c_str(), length, fields.lines_per_part);
    c.report_line = report_line;
    if (timestamp != 0) {
        std::snprintf(report_line, sizeof report_line, " [%lX]", static_cast<unsigned long>(timestamp));
        c.report_line += report_line;
    }
    if (!open_output(c)) return result_cannot_open;

    std::uint32_t report_time = 0;
    std::uint32_t part = 0;
    bool expect_part = true;
    bool part_line_due = false;
    std::string word;

    // The first part line stands right after lines 1 and 2.
    if (next_word(report.get(), word)) {
        const std::uint32_t value = parse_hex_field(word.c_str());
        if (value == 0) {
            report_time = report_timestamp(word);
        } else if (value != end_of_part) {
            part = value;
            put_part_line(c, part);
            expect_part = false;
        }
        // A lone "FFF" is a list without any part: the next word ends it.
        if (value != 0) {
            while (next_word(report.get(), word)) {
                const std::uint32_t number = parse_hex_field(word.c_str());
                if (expect_part) {
                    if (number == 0) {
                        report_time = report_timestamp(word);
                        break;
                    }
                    if (number != end_of_part) {
                        part = number;
                        part_line_due = true;
                        expect_part = false;
                    }
                    continue;
                }
                if (number == end_of_part) {
                    expect_part = true;
                    continue;
                }
                // Only lines the source holds can be sent.
                const long offset = line_offset(part, number, fields.lines_per_part, length);
                if (offset < 0) continue;

                if (c.count > budget) {
                    put_end_lines(c);
                    if (!finish_output(c)) return result_write_failed;
                    ++c.continuation;
                    if (!open_output(c)) return result_cannot_open;
                    part_line_due = true;
                }
                if (part_line_due) {
                    put_part_line(c, part);
                    part_line_due = false;
                }
                char text[24];
                std::snprintf(text, sizeof text, " L%03X:", number);
                put_counted(c, text);
                std::fseek(source.get(), offset, SEEK_SET);
                std::uint8_t bytes[line_bytes];
                take_line_bytes(source.get(), bytes);
                char coded[line_chars + 8];
                pack_line(bytes, number, coded);
                write_coded_line(c.file.get(), coded);
                c.count += line_chars + 2;
            }
        }
    }
    say("\n");
    put_end_lines(c);

    if (settings.console_redirected) {
        say("Compiled correction file '%s.cor'", c.base.c_str());
        if (c.continuation > 0) say(" through '%s.c%02x'", c.base.c_str(), c.continuation);
        say(".\n");
    }
    if (report_time != 0 && report_time != timestamp)
        say("\aWarning: Timestamp in error report differs from the original file!\n");
    if (!finish_output(c)) return result_write_failed;
    return result_ok;
}

}  // namespace xavro
