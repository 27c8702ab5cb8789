// Joining error reports of several receivers into one, so that a single
// correction file serves them all.
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <memory>

#include "base/result.h"
#include "base/console.h"
#include "base/text_io.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "report/report.h"
#include "report/report_list.h"
#include "files/files.h"

namespace xavro {
namespace {

constexpr char temporary_name[] = "xavro.tmp";
constexpr char report_prefix[] = "XAVRO error report:";
constexpr std::uint32_t list_end = 0xFFF;
// No sane report line comes near this; the rest of a longer line is dropped.
constexpr std::size_t max_report_line = 1024;

// One report being read: the fields of its report line, then its list, a
// token at a time.
struct report_reader {
    std::string path;
    file_handle file;
    std::string name;
    std::uint32_t lines_per_part = 0;
    std::string long_name;
    long length = 0;
    std::uint32_t timestamp = 0;
    bool part_read = false;
    std::uint32_t next_part = 0;
    bool done = false;
};

// A whole line, however long the read pieces are, without its line end;
// false at the end of the file.
bool read_whole_line(std::FILE* file, std::string& line) {
    char piece[81];
    line.clear();
    bool any = false;
    while (read_text_line(piece, 80, file)) {
        const std::size_t length = std::strlen(piece);
        if (length == 0) break;
        any = true;
        const bool ends = piece[length - 1] == '\n';
        if (line.size() < max_report_line) line.append(piece, ends ? length - 1 : length);
        if (ends) break;
    }
    if (line.size() > max_report_line) line.resize(max_report_line);
    return any;
}

// The next blank- or line-separated word; false at the end of the file.
bool read_token(std::FILE* file, std::string& token) {
    token.clear();
    int c;
    do c = std::getc(file);
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v');
    if (c == EOF) return false;
    while (c != EOF && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') {
        if (token.size() < 80) token.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    return true;
}

// Verifies, opens and reads the report line. 0, or the job's result.
int open_report(report_reader& report) {
    const int verified = text_file_crc(report.path, report_prefix, "00\n", true);
    report.file.reset(std::fopen(report.path.c_str(), "rb"));
    if (!report.file) {
        // The verification has already said so when it could not open it.
        if (verified != result_cannot_open) say("\a\n'%s': Can't open. Break.\n", report.path.c_str());
        return result_cannot_open;
    }
    std::string line;
    bool found = false;
    while (read_whole_line(report.file.get(), line))
        if (line.compare(0, std::strlen(report_prefix), report_prefix) == 0) {
            found = true;
            break;
        }
    const char* fields = line.size() > 20 ? line.c_str() + 20 : "";
    std::array<char, 13> name{};
    std::array<char, max_report_line + 1> lines_per_part{};
    std::array<char, 31> long_name{};
    long length = 0;
    int read = std::sscanf(fields, "%12s %1024s /%30[^/]/ %ld", name.data(), lines_per_part.data(),
                           long_name.data(), &length);
    if (read < 3) {
        long_name[0] = '\0';
        length = 0;
        read = std::sscanf(fields, "%12s %1024s %ld", name.data(), lines_per_part.data(), &length);
    }
    if (!found || read < 2) {
        say("\aInvalid error report: '%s'\n", report.path.c_str());
        return result_invalid;
    }
    report.name = name.data();
    report.lines_per_part = parse_hex_field(lines_per_part.data());
    report.long_name = long_name.data();
    report.length = length;
    return result_ok;
}

// Reads the word that names the report's next part, or ends its list.
void read_next_part(report_reader& report) {
    std::string token;
    if (!read_token(report.file.get(), token)) {
        report.done = true;
        return;
    }
    if (token[0] == '[') {
        report.timestamp = parse_hex_field(token.c_str() + 1);
        report.done = true;
        return;
    }
    report.next_part = parse_hex_field(token.c_str());
    report.part_read = true;
    if (report.next_part == 0) report.done = true;
}

// Marks the line numbers of the current part's list, through its "FFF".
void read_part_list(report_reader& report, std::array<bool, 512>& marks) {
    std::string token;
    while (read_token(report.file.get(), token)) {
        if (token[0] == '[') {
            // A list cut short before its "FFF": the timestamp still counts.
            report.timestamp = parse_hex_field(token.c_str() + 1);
            report.done = true;
            return;
        }
        const std::uint32_t line = parse_hex_field(token.c_str());
        if (line == list_end) return;
        if (line < marks.size()) marks[line] = true;
    }
    report.done = true;
}

// Reads past whatever the merge did not take (a list of part 255, or a list
// naming no part) to the timestamp that ends it.
void read_to_list_end(report_reader& report) {
    std::string token;
    while (!report.done) {
        if (!read_token(report.file.get(), token)) break;
        if (token[0] == '[') report.timestamp = parse_hex_field(token.c_str() + 1);
        if (token[0] == '[' || parse_hex_field(token.c_str()) == 0) break;
    }
    report.done = true;
}

void write_part(std::FILE* out, unsigned part, const std::array<bool, 512>& marks) {
    put_text_format(out, "%02X", part);
    put_line_end(out);
    int on_line = 0;
    for (unsigned line = 0; line < marks.size(); ++line) {
        if (!marks[line]) continue;
        put_list_number(out, line, on_line);
    }
    put_list_end(out);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat first;
    struct stat second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool copy_bytes(const std::string& destination, const std::string& source) {
    file_handle in(std::fopen(source.c_str(), "rb"));
    if (!in) return false;
    file_handle out(std::fopen(destination.c_str(), "wb"));
    if (!out) return false;
    char buffer[16384];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
        if (std::fwrite(buffer, 1, got, out.get()) != got) break;
    const bool good = !std::ferror(in.get()) && !std::ferror(out.get());
    return std::fclose(out.release()) == 0 && good;
}

// Puts the joined report in the first report's place. The old report is
// replaced in one step, never deleted before its successor is complete.
bool move_into_place(const std::string& report_path) {
    if (std::rename(temporary_name, report_path.c_str()) == 0) return true;
    // Most likely another file system: copy beside the report, then rename there.
    const path_parts parts = split_path(report_path);
    const std::string beside = parts.drive + parts.dir + temporary_name;
    if (parts.drive.empty() && parts.dir.empty()) return false;
    if (same_file(beside, temporary_name)) return false;
    const bool moved = copy_bytes(beside, temporary_name) && std::rename(beside.c_str(), report_path.c_str()) == 0;
    if (!moved) std::remove(beside.c_str());
    std::remove(temporary_name);
    return moved;
}

int join_two_reports(const std::string& first_path, const std::string& second_path) {
    std::array<report_reader, 2> reports;
    reports[0].path = first_path;
    reports[1].path = second_path;
    for (report_reader& report : reports)
        if (const int result = open_report(report); result != result_ok) return result;
    report_reader& first = reports[0];
    report_reader& second = reports[1];

    if (first.name != second.name || first.lines_per_part != second.lines_per_part ||
        (first.length != 0 && second.length != 0 && first.length != second.length)) {
        say("\aThe two error reports do not refer to the same original file!\nBreak.\n");
        return result_reports_differ;
    }
    for (auto [to, from] : {std::pair{&first, &second}, std::pair{&second, &first}}) {
        if (to->length == 0) to->length = from->length;
        if (to->long_name.empty()) to->long_name = from->long_name;
    }

    file_handle joined(std::fopen(temporary_name, "wb"));
    if (!joined) {
        say("\aCan't write new error report.\nBreak.\n");
        return result_write_failed;
    }
    std::FILE* out = joined.get();
    const std::size_t dot = first.name.find_last_of('.');
    put_text(out, " go_text. " + to_upper(first.name.substr(0, dot)) + ".ERR");
    put_line_end(out);
    put_text(out, "XAVRO error report: " + first.name);
    put_text_format(out, " %03X", static_cast<unsigned>(first.lines_per_part));
    if (!first.long_name.empty()) put_text(out, " /" + first.long_name + "/");
    if (first.length != 0) put_text_format(out, " %ld", first.length);
    put_line_end(out);

    std::array<bool, 512> marks;
    for (std::uint32_t part = 1; part <= 255; ++part) {
        for (report_reader& report : reports)
            if (!report.done && (!report.part_read || report.next_part < part)) read_next_part(report);
        if (first.done && second.done) break;
        marks.fill(false);
        for (report_reader& report : reports)
            if (!report.done && report.next_part == part) read_part_list(report, marks);
        for (const bool marked : marks)
            if (marked) {
                write_part(out, part, marks);
                break;
            }
    }
    for (report_reader& report : reports) read_to_list_end(report);

    const std::uint32_t timestamp = first.timestamp != 0 ? first.timestamp : second.timestamp;
    if (timestamp != 0) {
        put_text_format(out, "[%lX]", static_cast<unsigned long>(timestamp));
        put_line_end(out);
    }
    for (const char* line : {"00", "________", " stop_text."}) {
        put_text(out, line);
        put_line_end(out);
    }
    first.file.reset();
    second.file.reset();
    const bool written = !std::ferror(out);
    if (std::fclose(joined.release()) != 0 || !written) {
        std::remove(temporary_name);
        say("\aCan't write new error report.\nBreak.\n");
        return result_write_failed;
    }

    if (first.timestamp != 0 && second.timestamp != 0 && first.timestamp != second.timestamp) {
        std::remove(temporary_name);
        say("\aThe two error reports do not refer to the same original file!\n"
            "The timestamps contained are different!\nBreak.\n");
        return result_reports_differ;
    }
    if (!move_into_place(first_path)) {
        std::remove(temporary_name);
        say("\aCan't write new error report.\nBreak.\n");
        return result_write_failed;
    }
    text_file_crc(first_path, "XA", "00\n", false);
    say("'%s' has been joined to '%s'.\n", second_path.c_str(), first_path.c_str());
    return result_ok;
}

// The first path with its extension replaced by ".e" and two hex digits.
std::string numbered_report(const std::string& path, unsigned number) {
    const path_parts parts = split_path(path);
    char extension[8];
    std::snprintf(extension, sizeof extension, ".e%02x", number);
    return parts.drive + parts.dir + parts.name + extension;
}

}  // namespace

int join_error_reports(const std::optional<std::string>& first, const std::optional<std::string>& second) {
    if (!first) {
        say("\aNo error report specified.\nBreak.\n");
        return result_no_report_named;
    }
    if (second) return join_two_reports(*first, *second);

    int misses = 0;
    for (unsigned number = 1; number <= 255; ++number) {
        if (misses > 4) break;
        const std::string candidate = numbered_report(*first, number);
        if (file_missing(candidate)) {
            ++misses;
            continue;
        }
        misses = 0;
        // A numbered report named as the first one is not joined to itself.
        if (same_file(candidate, *first)) continue;
        // A report that belongs elsewhere ends the series with its message
        // only; a report that could not be written must not pass for joined.
        if (const int joined = join_two_reports(*first, candidate); joined != result_ok) {
            if (joined == result_write_failed) return joined;
            break;
        }
    }
    return result_ok;
}

}  // namespace xavro
