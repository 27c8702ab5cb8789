// Joining error reports of several receivers into one, so that a single
// correction file serves them all.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "base/result.h"
#include "base/console.h"
#include "base/settings.h"
#include "base/text_io.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "files/files.h"

namespace xavro {
namespace {

// One report being read: the fields of its report line, then its list, a
// token at a time.
struct report_reader {
    std::string path;
    file_handle file;
    report_fields fields;
    report_list_reader list;
    bool part_read = false;
    std::uint32_t next_part = 0;
    bool done = false;
    // Its list as read, which is its receiver's own when it joins nothing.
    std::vector<std::uint32_t> own;
};

// Where the report's own line stands in a received line, a prompt glued
// before it aside; npos for another line.
std::size_t report_line_at(const std::string& line) { return line.find(report_line_prefix); }

// Verifies, opens and reads the report line. ok, or the job's result.
result_code open_report(report_reader& report) {
    int left_out = 0;
    const result_code verified = verify_text_file_crc(report.path, report_line_prefix, "00\n", report_format_part,
                                                      left_out);
    say_left_out(report.path, left_out);
    // The verification has said why when it could not open the report.
    if (verified == result_code::cannot_open) return result_code::cannot_open;
    report.file.reset(open_for_reading(report.path));
    if (!report.file) {
        say("\a\n'%s': Can't open. Break.\n", report.path.c_str());
        return result_code::cannot_open;
    }
    std::string line;
    bool found = false;
    while (!found && read_whole_line(report.file.get(), line, max_report_line))
        found = report_line_at(line) != std::string::npos;
    if (found) report.fields = parse_report_line(line.substr(report_line_at(line)));
    report.list.stream = report.file.get();
    if (!found || !report.fields.has_lines_per_part) {
        say("\aInvalid error report: '%s'\n", report.path.c_str());
        return result_code::invalid;
    }
    // A damaged report would pass its damage on under a fresh, valid CRC.
    if (verified == result_code::invalid && !settings.force) {
        say("\aIf you want to join '%s' anyway, run XAVRO again with the '-f' option\n"
            "(force usage). Break.\n",
            report.path.c_str());
        return result_code::invalid;
    }
    return result_code::ok;
}

// Reads the number of the report's next part, or the end of its list. A
// part listed out of order (its number below the part being merged) is
// passed over with its lines.
void read_next_part(report_reader& report) {
    std::uint32_t number = 0;
    for (;;) {
        const list_item item = read_list_item(report.list, number);
        if (item == list_item::list_end) {
            report.done = true;
            return;
        }
        if (item == list_item::part) break;
    }
    report.next_part = number;
    report.part_read = true;
}

// Marks the line numbers of the current part's list, through its "FFF".
void read_part_list(report_reader& report, std::array<bool, 512>& marks) {
    std::uint32_t line = 0;
    for (;;) {
        switch (read_list_item(report.list, line)) {
        case list_item::line:
            if (line >= marks.size()) continue;
            marks[line] = true;
            report.own.push_back(listed_entry(report.next_part, line));
            continue;
        case list_item::part_end:
        case list_item::part:
            return;
        case list_item::list_end:
            // A list cut short before its "FFF": the timestamp still counts.
            report.done = true;
            return;
        }
    }
}

// Reads past whatever the merge did not take (a list of part 255, or a list
// naming no part) to the timestamp that ends it.
void read_to_list_end(report_reader& report) {
    std::uint32_t number = 0;
    while (read_list_item(report.list, number) != list_item::list_end) {
    }
    report.done = true;
}

void write_part(std::FILE* out, unsigned part, const std::array<bool, 512>& marks) {
    put_list_part(out, part);
    int on_line = 0;
    for (unsigned line = 0; line < marks.size(); ++line) {
        if (!marks[line]) continue;
        put_list_number(out, line, on_line);
    }
    put_list_end(out);
}

// The joined report grows in a file of its own beside the first report,
// under the name the transfer's unfinished report has (the join holds the
// transfer's lock, so no other run writes it meanwhile, and a join that was
// killed leaves nothing the next one does not replace), and gone on every
// way out of the join; it takes the first report's name in one step once
// it is whole and protected.
bool create_beside(created_file& joined, const std::string& report_path) {
    const path_parts parts = split_path(report_path);
    return joined.create(parts.drive + parts.dir + parts.name + unfinished_report_ext, name_in_use::replaced,
                         new_file_use::update);
}

// The fields of the joined report, which are the first report's with what
// the second gives that the first leaves out; false when the two reports
// are not of the same file.
bool join_fields(report_fields& joined, const report_fields& other) {
    if (joined.short_name != other.short_name || joined.lines_per_part != other.lines_per_part ||
        (joined.length != 0 && other.length != 0 && joined.length != other.length))
        return false;
    if (joined.length == 0) joined.length = other.length;
    if (!joined.has_long_name && other.has_long_name) {
        joined.has_long_name = true;
        joined.long_name = other.long_name;
    }
    return true;
}

// The lists of the two reports, part by part: a line missing in either is
// missing in the joined report.
void write_joined_lists(std::FILE* out, std::array<report_reader, 2>& reports) {
    std::array<bool, 512> marks;
    for (std::uint32_t part = 1; part <= 255; ++part) {
        for (report_reader& report : reports)
            if (!report.done && (!report.part_read || report.next_part < part)) read_next_part(report);
        if (reports[0].done && reports[1].done) break;
        marks.fill(false);
        for (report_reader& report : reports)
            if (!report.done && report.next_part == part) read_part_list(report, marks);
        if (std::find(marks.begin(), marks.end(), true) != marks.end()) write_part(out, part, marks);
    }
    for (report_reader& report : reports) read_to_list_end(report);
}

// The receivers the joined report keeps: those each report keeps, or the
// one receiver whose own report it is; each list once.
receiver_lists joined_receivers(std::array<report_reader, 2>& reports) {
    receiver_lists joined;
    for (report_reader& report : reports) {
        receiver_lists kept = read_receiver_lists(report.list);
        if (kept.empty()) {
            std::sort(report.own.begin(), report.own.end());
            report.own.erase(std::unique(report.own.begin(), report.own.end()), report.own.end());
            kept.push_back(std::move(report.own));
        }
        // A receiver's report joined twice counts once: the correction
        // sized from the lists would be the same.
        for (std::vector<std::uint32_t>& listed : kept)
            if (std::find(joined.begin(), joined.end(), listed) == joined.end()) joined.push_back(std::move(listed));
    }
    return joined;
}

result_code join_two_reports(const std::string& first_path, const std::string& second_path) {
    std::array<report_reader, 2> reports;
    reports[0].path = first_path;
    reports[1].path = second_path;
    for (report_reader& report : reports)
        if (const result_code result = open_report(report); result != result_code::ok) return result;
    report_reader& first = reports[0];
    report_reader& second = reports[1];

    report_fields& joined_fields = first.fields;
    if (!join_fields(joined_fields, second.fields)) {
        say("\aThe two error reports do not refer to the same original file!\nBreak.\n");
        return result_code::reports_differ;
    }

    created_file joined;
    if (!create_beside(joined, first_path)) {
        say("\aCan't write new error report.\nBreak.\n");
        return result_code::write_failed;
    }
    std::FILE* out = joined.get();
    const std::string& name = joined_fields.short_name;
    put_report_head(out, to_upper(name.substr(0, name.find_last_of('.'))), name, joined_fields);

    write_joined_lists(out, reports);
    const receiver_lists receivers = joined_receivers(reports);

    const std::uint32_t first_timestamp = first.list.timestamp, second_timestamp = second.list.timestamp;
    const std::uint32_t timestamp = first_timestamp != 0 ? first_timestamp : second_timestamp;
    put_report_tail(out, timestamp != 0 ? std::optional<std::uint32_t>(timestamp) : std::nullopt, &receivers);
    first.file.reset();
    second.file.reset();
    if (std::fflush(out) != 0 || std::ferror(out)) {
        say("\aCan't write new error report.\nBreak.\n");
        return result_code::write_failed;
    }

    if (first_timestamp != 0 && second_timestamp != 0 && first_timestamp != second_timestamp) {
        say("\aThe two error reports do not refer to the same original file!\n"
            "The timestamps contained are different!\nBreak.\n");
        return result_code::reports_differ;
    }
    // The joined report is protected before it takes the first report's
    // place: one whose CRC line failed would be refused by the sender, and
    // the first report must then stay as it was.
    if (protect_text_crc(out, joined.path(), "XA", "00\n") != result_code::ok ||
        joined.place(first_path, 0) != placing::placed || !joined.close()) {
        say("\aCan't write new error report.\nBreak.\n");
        return result_code::write_failed;
    }
    say("'%s' has been joined to '%s'.\n", second_path.c_str(), first_path.c_str());
    return result_code::ok;
}

// The first path with its extension replaced by ".e" and two hex digits.
std::string numbered_report(const std::string& path, unsigned number) {
    const path_parts parts = split_path(path);
    return numbered_name(parts.drive + parts.dir + parts.name, 'e', number);
}

}  // namespace

result_code join_error_reports(const std::optional<std::string>& typed_first,
                               const std::optional<std::string>& second) {
    if (!typed_first) {
        say("\aNo error report specified.\nBreak.\n");
        return result_code::no_report_named;
    }
    // Reports saved as PHOTO.ERR by a mailbox are joined as they are named.
    const std::string first = find_file_any_case(*typed_first);
    if (second) return join_two_reports(first, find_file_any_case(*second));

    // A join that joined nothing is no success: the user would mail a
    // report that lacks the other receivers' lines.
    if (refuse_directory(first)) return result_code::cannot_open;
    if (file_missing(first)) {
        say("\a\n'%s': Can't open. Break.\n", first.c_str());
        return result_code::cannot_open;
    }
    int misses = 0;
    int joined_count = 0;
    unsigned last_looked_for = 0;
    for (unsigned number = 1; number <= 255; ++number) {
        if (misses > 4) break;
        last_looked_for = number;
        const std::string candidate = find_file_any_case(numbered_report(first, number));
        if (file_missing(candidate)) {
            ++misses;
            continue;
        }
        misses = 0;
        // A numbered report named as the first one is not joined to itself.
        if (is_same_file(candidate, first)) continue;
        // A report that belongs elsewhere ends the series with its message
        // only; a report that could not be written must not pass for joined.
        // A first report that belongs elsewhere has joined nothing: its
        // result stands.
        if (const result_code joined = join_two_reports(first, candidate); joined != result_code::ok) {
            if (joined == result_code::write_failed || joined_count == 0) return joined;
            break;
        }
        ++joined_count;
    }
    if (joined_count == 0) {
        say("\a\nNo error report joined to '%s': looked for '%s' through '%s'. Break.\n", first.c_str(),
            numbered_report(first, 1).c_str(), numbered_report(first, last_looked_for).c_str());
        return result_code::cannot_open;
    }
    return result_code::ok;
}

}  // namespace xavro
