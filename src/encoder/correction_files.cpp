// Correction files: the lines an error report lists, taken from the source
// file and coded again, in name.cor and, past the size budget, in the
// continuation files name.c01, name.c02 ...
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "code/code.h"
#include "code/file_crc.h"
#include "encoder/encoder.h"
#include "encoder/encoder_internal.h"
#include "files/files.h"
#include "platform/platform.h"
#include "report/correction_format.h"
#include "report/report.h"

namespace xavro {

bool is_plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    return name.find_first_of("/\\") == std::string::npos;
}

namespace {

constexpr long default_budget = 9940;  // 140 coded lines of 71 bytes
// Receivers read continuation files through name.cff: a line in a later
// file would never arrive.
constexpr int last_continuation = 0xFF;

// Where a listed line begins in the source, or -1 when it lies past the end.
long line_offset(std::uint32_t part, std::uint32_t line, std::uint32_t lines_per_part, long length) {
    const std::uint64_t lines_in_file = (static_cast<std::uint64_t>(length) + 61) / line_bytes;
    const std::uint64_t before = part - 1;
    if (lines_per_part != 0 && before > lines_in_file) return -1;
    const std::uint64_t global = before * lines_per_part + line;
    if (global >= lines_in_file) return -1;
    return static_cast<long>(global * line_bytes);
}

// A report damaged on the way is answered from its coded copy, whose every
// line carries its own checks: the copy's text goes to a file of this run's
// (`copy`), which is then read in the report's place. False when the report
// has no copy that gives its own line.
bool open_coded_copy(const std::string& report_path, created_file& copy) {
    file_handle received(open_for_reading(report_path));
    if (!received) return false;
    const std::optional<coded_copy> coded = read_coded_copy(received.get());
    if (!coded || coded->text.find(report_line_prefix) != 0) return false;
    if (!copy.create(report_path + "~", name_in_use::replaced, new_file_use::update)) return false;
    put_text(copy.get(), coded->text);
    if (std::fflush(copy.get()) != 0 || std::fseek(copy.get(), 0, SEEK_SET) != 0) return false;
    say("It is answered from the coded copy it carries: %d of its lines came through", coded->lines_found);
    if (coded->lines_lost > 0)
        say(", %d were lost, and the next report asks again for what they listed", coded->lines_lost);
    say(".\n");
    return true;
}

// Verifies the report, finds its line "XAVRO ..." and reads its fields; the
// report is left where its list begins. A report damaged on the way is read
// from its coded copy, through `copy`; `in` is what is read.
result_code read_report_head(const std::string& report_path, buffered_file& report, report_fields& fields,
                             created_file& copy, std::FILE*& in) {
    int left_out = 0;
    const result_code verified = verify_text_file_crc(report_path, "XAVRO error", "00\n", report_format_part, left_out);
    say_left_out(report_path, left_out);
    const bool from_copy = verified == result_code::invalid && open_coded_copy(report_path, copy);
    // A report that crossed the same damaged channel as the parts is still
    // worth answering: the receiver takes from a correction only the lines
    // it misses, each checked on its own, so a list line damaged on the way
    // costs a line sent for nothing, and a lost one stays in the next report.
    if (from_copy) {
        // Read from the copy below.
    } else if (verified == result_code::invalid && settings.force) {
        say("With -f it is answered from its list as it reads: what the receiver still lacks\n"
            "afterwards, its next report asks for.\n");
    } else if (verified == result_code::invalid) {
        say("With -f ('xavro %s -f') it is answered from its list as it reads.\n", printable(report_path).c_str());
        return verified;
    } else if (verified != result_code::ok && verified != result_code::no_crc_line) {
        // A report without CRC line may come from an older receiver: it is used all the same.
        return verified;
    }

    if (!from_copy && !report.adopt(open_for_reading(report_path))) {
        say("\a\n'%s': Can't open. Break.\n", report_path.c_str());
        return result_code::cannot_open;
    }
    in = from_copy ? copy.get() : report.get();
    std::string line;
    bool found = false;
    while (!found && read_whole_line(in, line, max_report_line))
        found = line.find(report_line_prefix) != std::string::npos;
    if (found) fields = parse_report_line(line.substr(line.find(report_line_prefix)));
    // The report comes from another station: its names may pick a file in
    // the source directory, never one outside it, never a hidden one, and
    // never carry control characters to the console or into a file name,
    // nor name a device (CON on Windows would read the console).
    const auto acceptable = [](const std::string& name) {
        return is_plain_file_name(name) && name[0] != '.' && !has_control_characters(name) &&
               !is_reserved_file_name(name);
    };
    if (!found || !acceptable(fields.short_name) || (fields.has_long_name && !acceptable(fields.long_name))) {
        say("\a'%s': invalid error report. Break.\n", report_path.c_str());
        return result_code::invalid;
    }
    return result_code::ok;
}

// Whether `name` is a file name that the report's `cut_name` may stand
// for: the extended-name line drops characters from the end of a long
// stem and keeps the extension, and a joined report keeps only the first
// characters of a long name.
bool may_be_cut_from(const std::string& name, const std::string& cut_name) {
    if (name.size() <= cut_name.size()) return false;
    if (name.compare(0, cut_name.size(), cut_name) == 0) return true;
    const std::size_t dot = cut_name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string stem = cut_name.substr(0, dot), extension = cut_name.substr(dot);
    return name.compare(0, stem.size(), stem) == 0 && name.size() >= stem.size() + extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

// The report names a file by a long name that was cut on the way: the one
// file of the source directory that the cut name may stand for and whose
// length is the report's. Empty when there is none, or more than one.
std::string find_cut_source(const std::string& dir, const std::string& cut_name, long length) {
    std::vector<std::string> names;
    if (length <= 0 || !list_directory(dir, names)) return {};
    std::string found;
    for (const std::string& name : names) {
        if (!may_be_cut_from(name, cut_name)) continue;
        buffered_file candidate;
        if (!open_source(candidate, dir + name) || source_length(candidate.get()) != length) continue;
        if (!found.empty()) return {};
        found = dir + name;
    }
    return found;
}

// The report names the file by its short name only (part 1, with the long
// name, was lost): the one file of the source directory whose short name it
// is and whose length is the report's. Empty when there is none, or more
// than one.
std::string find_short_name_source(const std::string& dir, const std::string& short_name, long length) {
    std::vector<std::string> names;
    if (length <= 0 || !list_directory(dir, names)) return {};
    std::string found;
    for (const std::string& name : names) {
        const path_parts parts = split_path(name);
        std::string stem = parts.name, ext = parts.ext;
        reduce_short_name(stem, ext);
        if (!ext.empty()) stem.append(".").append(ext);
        if (!equals_ignoring_case(stem, short_name)) continue;
        buffered_file candidate;
        if (!open_source(candidate, dir + name) || source_length(candidate.get()) != length) continue;
        if (!found.empty()) return {};
        found = dir + name;
    }
    return found;
}

// Opens the source and makes sure it is the file the report speaks of.
result_code open_checked_source(buffered_file& source, const std::string& path, long report_length, long& length,
                                std::uint32_t& timestamp) {
    if (!open_source(source, path)) return source_not_found(path);
    timestamp = get_file_timestamp(source.get());
    length = source_length(source.get());
    if (length < 0) return source_not_found(path);
    if (length == 0) {
        return source_is_empty();
    }
    // A report without length turns the size check off: only the user who
    // asks for it with -f gets a file sent that nothing has checked.
    if (report_length == 0 && !settings.force) {
        say("\aThe error report gives no file length, so '%s' cannot be checked.\nIf it is the "
            "right file, run XAVRO again with the '-f' option (force usage). Break.\n",
            printable(path).c_str());
        return result_code::size_differs;
    }
    if (report_length != 0 && report_length != length) {
        say("\aFilesize in %s differs from the original file!\nBreak.\n", "error report");
        return result_code::size_differs;
    }
    return result_code::ok;
}

// Bytes per correction file: what fits into one mail message of the size
// the user chose for parts.
long correction_budget(std::int32_t block_size) {
    if (block_size > 50000 || block_size == 8556) return default_budget;
    return block_size / line_bytes * 71L;
}

// One line the report asks for, or the end of its list.
struct listed_line {
    bool ended = false;
    std::uint32_t part = 0;
    std::uint32_t line = 0;
    bool part_changed = false;  // a part number came since the line before
};

// The lines the report's list asks for, one at a time.
struct report_list {
    report_list_reader reader;
    bool part_changed = false;
    std::uint32_t part = 0;

    // The first part number, whose part line stands right after lines 1 and
    // 2; 0 when the list names no part.
    std::uint32_t first_part() {
        std::uint32_t number = 0;
        if (read_list_item(reader, number) != list_item::part) return 0;
        part = number;
        return part;
    }

    listed_line next() {
        std::uint32_t number = 0;
        for (;;) {
            switch (read_list_item(reader, number)) {
            case list_item::part:
                part = number;
                part_changed = true;
                continue;
            case list_item::line: {
                const listed_line listed{false, part, number, part_changed};
                part_changed = false;
                return listed;
            }
            case list_item::part_end:
                continue;
            case list_item::list_end:
                return listed_line{true};
            }
        }
    }
};

// The correction file being written and what its first two lines say.
struct correction_output {
    std::string dir;
    std::string base;      // short name without extension, lower case
    correction_head head;  // lines 1 and 2 of every file
    // Written under a name of its own (path + "$") and put in place as
    // `path` once it is whole and protected: a receiver never finds half a
    // correction file, an older one stays until its successor is ready, and
    // nothing is written through a link left at the name.
    created_file file;
    std::string path;
    // The files of the correction that are whole: each takes its name only
    // once the last one is whole too, so that a full disk midway leaves none
    // of them rather than a correction that lacks lines and looks complete.
    struct finished_file {
        created_file file;
        std::string path;
    };
    std::vector<finished_file> finished;
    correction_writer writer;                                   // its byte count decides when a file is full
    std::optional<correction_recovery_layout> recovery_layout;  // of the rows it carries, if any
    int continuation = 0;                                       // 0 for name.cor, then 1, 2 ...
    bool part_line_due = false;
    // What the job reads: a source named like its own correction file (a
    // transferred correction file, or a link) must not be cut to nothing.
    std::FILE* source = nullptr;
    std::FILE* report = nullptr;
    // A window of the source: listed lines mostly follow one another, and
    // are taken from it without a call of their own.
    std::vector<std::uint8_t> window;
    long window_start = 0;
    long window_held = 0;

    correction_output() = default;
    correction_output(const correction_output&) = delete;
    correction_output& operator=(const correction_output&) = delete;
};

void prepare_output(correction_output& c, const std::string& short_name, long length, std::uint32_t lines_per_part,
                    std::uint32_t timestamp) {
    c.dir = settings.output_dir;
    c.base = split_path(short_name).name;
    c.head = make_correction_head(short_name, length, lines_per_part, timestamp);
}

result_code open_output(correction_output& c) {
    const std::string stem = join_path(c.dir, c.base);
    c.path = c.continuation > 0 ? numbered_name(stem, 'c', static_cast<unsigned>(c.continuation)) : stem + ".cor";
    if (same_file(c.source, c.path) || same_file(c.report, c.path) ||
        (settings.console_is_file && same_file(settings.console, c.path))) {
        say("\a\n'%s' is being read. Break.\n", c.path.c_str());
        return result_code::cannot_open;
    }
    if (in_the_way(c.path)) return result_code::cannot_open;
    if (!c.file.create(c.path + "$", name_in_use::replaced)) {
        say("\a\n'%s': Can't open. Break.\n", c.path.c_str());
        return result_code::cannot_open;
    }
    c.writer.stream = c.file.get();
    put_correction_head(c.writer, c.head);
    if (!settings.console_redirected) {
        say("Compiling: '%s'\r", c.path.c_str());
        flush_console();
    }
    return result_code::ok;
}

void put_part_line(correction_output& c, std::uint32_t part) {
    c.part_line_due = false;
    put_correction_part(c.writer, part);
}

// Ends the current file with its end lines; it waits with the finished ones.
// A file whose list is closed already (recovery lines follow its CRC line)
// gets only its closing lines.
result_code finish_output(correction_output& c, bool list_ended = false) {
    if (list_ended) {
        // The layout line once more behind the rows: a file that loses one
        // of the two keeps its rows.
        if (c.recovery_layout) put_correction_recovery_layout(c.writer, *c.recovery_layout);
        put_correction_stop(c.writer);
    } else if (!put_correction_end(c.writer)) {
        say("\n\aWrite error. Break.\n");
        return result_code::write_failed;
    }
    if (std::fflush(c.file.get()) != 0 || std::ferror(c.file.get())) return write_failed();
    c.finished.push_back({std::move(c.file), c.path});
    return result_code::ok;
}

// Puts every finished file of the correction in place, in their order.
result_code place_finished(correction_output& c) {
    for (correction_output::finished_file& finished : c.finished) {
        const placing placed = finished.file.place(finished.path, 0);
        if (placed == placing::write_failed) return write_failed();
        if (placed != placing::placed) {
            say("\a\n'%s': Can't create. Break.\n", finished.path.c_str());
            return result_code::cannot_open;
        }
        if (!finished.file.close()) return write_failed();
    }
    return result_code::ok;
}

result_code start_continuation(correction_output& c) {
    if (const result_code finished = finish_output(c); finished != result_code::ok) return finished;
    ++c.continuation;
    if (const result_code opened = open_output(c); opened != result_code::ok) return opened;
    // A receiver may get this file without the one before it.
    c.part_line_due = true;
    return result_code::ok;
}

// The 62 bytes at `offset` of the source, zero-filled past its end.
void take_source_line(correction_output& c, std::FILE* source, long offset, std::uint8_t* bytes) {
    constexpr long window_size = 65536;
    if (offset < c.window_start || offset + line_bytes > c.window_start + c.window_held) {
        c.window.resize(window_size);
        const std::int64_t got = read_at(source, static_cast<std::uint64_t>(offset), c.window.data(), c.window.size());
        c.window_start = offset;
        c.window_held = got > 0 ? static_cast<long>(got) : 0;
    }
    const long from = offset - c.window_start;
    const long have = std::min<long>(line_bytes, std::max<long>(c.window_held - from, 0));
    if (have > 0) std::memcpy(bytes, c.window.data() + from, static_cast<std::size_t>(have));
    std::memset(bytes + have, 0, static_cast<std::size_t>(line_bytes - have));
}

// One listed line with its " L" line, in a new continuation file when the
// current one is full, and after a part line when one is due.
result_code write_line_group(correction_output& c, std::FILE* source, const listed_line& listed, long offset,
                             long budget) {
    if (c.writer.count > budget)
        if (const result_code started = start_continuation(c); started != result_code::ok) return started;
    if (c.part_line_due) put_part_line(c, listed.part);
    std::uint8_t bytes[line_bytes];
    take_source_line(c, source, offset, bytes);
    put_correction_record(c.writer, listed.line, bytes);
    return result_code::ok;
}

// The correction does not fit into the files a receiver reads: the files
// written so far stay whole and usable, and the user learns what was left
// out and how to send it. Result 1: the request cannot be met in full.
result_code stop_at_last_continuation(correction_output& c, report_list& list, std::uint32_t lines_per_part,
                                      long length) {
    long left_out = 1;  // the line that found the last file full
    for (listed_line listed = list.next(); !listed.ended; listed = list.next())
        if (line_offset(listed.part, listed.line, lines_per_part, length) >= 0) ++left_out;
    say("\n");
    if (const result_code finished = finish_output(c); finished != result_code::ok) return finished;
    if (const result_code placed = place_finished(c); placed != result_code::ok) return placed;
    say("\a\n%ld listed line%s did not fit into '%s.cor' through '%s', the last correction file\n"
        "a receiver reads. Answer the report with a larger -s (more lines per correction file), or send\n"
        "the parts that lost most lines again whole with -r.\n",
        left_out, left_out == 1 ? "" : "s", c.base.c_str(),
        numbered_name(c.base, 'c', static_cast<unsigned>(last_continuation)).c_str());
    return result_code::write_failed;
}

// ---- recovery lines ------------------------------------------------------------------

// How the lines are dealt into groups, and how many recovery rows each
// group gets: data line i is in group i mod G. A correction for one
// receiver sends the lines asked for, and a group asked for k of them gets
// ceil(k × P / 100) rows, at least one. A correction for several receivers
// (their joined report keeps each one's list) sends no data lines: a group
// gets as many rows as the most lines any one receiver misses in it, M,
// and ceil(M × P / 100) more, at least one, the spare that checks the
// rebuilt lines. G is the smallest for which every group, its rows
// included, stays within the code's 255 rows and none needs more rows than
// the code solves at once: few large groups waste the least on rounding up,
// and even out the receivers' losses.
struct correction_code {
    recovery_layout layout;
    std::vector<int> rows;  // per group
};

int rows_for(std::uint32_t most, int percent, bool broadcast) {
    if (most == 0) return 0;
    const auto extra = static_cast<int>((std::uint64_t{most} * static_cast<std::uint64_t>(percent) + 99) / 100);
    return broadcast ? static_cast<int>(most) + std::max(1, extra) : extra;
}

// `lists`: the global numbers of the lines asked for, one list for one
// receiver or one per receiver (`broadcast`), each ascending, no repeats.
correction_code choose_correction_code(std::uint32_t data_rows, const std::vector<std::vector<std::uint32_t>>& lists,
                                       int percent, bool broadcast) {
    correction_code code;
    std::uint32_t groups = std::max<std::uint32_t>(1, (data_rows + max_group_rows - 2) / (max_group_rows - 1));
    for (;;) {
        std::vector<std::uint32_t> most(groups, 0);
        std::vector<std::uint32_t> counts(groups, 0);
        // Only the groups a list touches are visited: a report may keep
        // many receivers, each missing a few lines.
        for (const std::vector<std::uint32_t>& lines : lists) {
            for (const std::uint32_t line : lines) {
                const std::uint32_t g = line % groups;
                most[g] = std::max(most[g], ++counts[g]);
            }
            for (const std::uint32_t line : lines) counts[line % groups] = 0;
        }
        code.rows.assign(groups, 0);
        int per_group = 1;
        for (std::uint32_t g = 0; g < groups; ++g) {
            code.rows[g] = rows_for(most[g], percent, broadcast);
            per_group = std::max(per_group, code.rows[g]);
        }
        const std::uint32_t largest = (data_rows + groups - 1) / groups;
        if ((per_group <= max_recovery_per_group &&
             largest + static_cast<std::uint32_t>(per_group) <= max_group_rows) ||
            groups >= data_rows) {
            for (int& rows : code.rows) rows = std::min(rows, max_recovery_per_group);
            code.layout = {data_rows, percent, groups, std::min(per_group, max_recovery_per_group)};
            return code;
        }
        groups = std::min(data_rows, groups + std::max<std::uint32_t>(1, groups / 32));
    }
}

// The recovery rows of the whole source under `layout`, and its CRC-32C.
bool encode_source(std::FILE* source, long length, const recovery_layout& layout, recovery_encoder& encoder,
                   std::uint32_t& file_crc) {
    start_recovery_encoder(encoder, layout);
    constexpr std::size_t block_lines = 1024;
    std::vector<std::uint8_t> block(block_lines * recovery_row_bytes);
    std::uint32_t reg = file_crc_start;
    std::uint32_t line = 0;
    for (std::uint64_t at = 0; at < static_cast<std::uint64_t>(length); at += block.size()) {
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(block.size(), static_cast<std::uint64_t>(length) - at));
        if (read_at(source, at, block.data(), wanted) != static_cast<std::int64_t>(wanted)) return false;
        const std::size_t rows = (wanted + recovery_row_bytes - 1) / recovery_row_bytes;
        std::memset(block.data() + wanted, 0, rows * recovery_row_bytes - wanted);
        reg = file_crc_update(reg, block.data(), wanted);
        for (std::size_t r = 0; r < rows; ++r) add_data_row(encoder, line++, block.data() + r * recovery_row_bytes);
    }
    finish_recovery_encoder(encoder);
    file_crc = file_crc_final(reg);
    return true;
}

// A continuation file that holds recovery rows alone: its list is empty.
result_code start_recovery_continuation(correction_output& c, const correction_recovery_layout& shown) {
    if (const result_code finished = finish_output(c, true); finished != result_code::ok) return finished;
    ++c.continuation;
    if (const result_code opened = open_output(c); opened != result_code::ok) return opened;
    if (!put_correction_list_end(c.writer)) return write_failed();
    put_correction_recovery_layout(c.writer, shown);
    return result_code::ok;
}

// The recovery rows of `code` behind the CRC line of the last file, and of
// further continuation files where they do not fit: row j of every group
// before row j + 1 of any, so that a stretch of the correction lost on the
// way takes a row or two from many groups.
result_code write_recovery_lines(correction_output& c, std::FILE* source, long length, const correction_code& code,
                                 long budget) {
    recovery_encoder encoder;
    correction_recovery_layout shown{code.layout.groups, code.layout.per_group, 0};
    if (!encode_source(source, length, code.layout, encoder, shown.file_crc)) return write_failed();
    if (!put_correction_list_end(c.writer)) return write_failed();
    put_correction_recovery_layout(c.writer, shown);
    c.recovery_layout = shown;
    long left_out = 0;
    for (int j = 0; j < code.layout.per_group; ++j)
        for (std::uint32_t g = 0; g < code.layout.groups; ++g) {
            if (j >= code.rows[g]) continue;
            if (c.writer.count + correction_recovery_row_bytes > budget) {
                if (c.continuation == last_continuation) {
                    ++left_out;
                    continue;
                }
                if (const result_code started = start_recovery_continuation(c, shown); started != result_code::ok)
                    return started;
            }
            std::uint8_t row[recovery_row_bytes];
            const std::uint32_t number = recovery_row_number(code.layout, g, j);
            get_recovery_row(encoder, number, row);
            put_correction_recovery_row(c.writer, number, row);
        }
    if (left_out > 0)
        say("\a\n%ld recovery line%s did not fit into the correction files a receiver reads.\n", left_out,
            left_out == 1 ? "" : "s");
    return finish_output(c, true);
}

std::uint32_t data_rows_of(long length) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(length) + 61) / line_bytes);
}

// The lists of each receiver that a joined report keeps behind its own
// list, read ahead, and the timestamp that ends its list; the report is
// left where its list begins.
receiver_lists receivers_of_report(std::FILE* report, std::uint32_t& timestamp) {
    const long at = std::ftell(report);
    report_list_reader scan{report};
    std::uint32_t number = 0;
    while (read_list_item(scan, number) != list_item::list_end) {
    }
    timestamp = scan.timestamp;
    receiver_lists receivers = read_receiver_lists(scan);
    if (at < 0 || std::fseek(report, at, SEEK_SET) != 0) return {};
    return receivers;
}

// A correction for every receiver of a joined report: recovery lines
// alone, from which each rebuilds its own missing lines.
result_code write_broadcast(correction_output& c, std::FILE* source, const receiver_lists& receivers,
                            const report_fields& fields, long length, int percent, long budget) {
    std::vector<std::vector<std::uint32_t>> lists;
    for (const std::vector<std::uint32_t>& listed : receivers) {
        std::vector<std::uint32_t>& lines = lists.emplace_back();
        for (const std::uint32_t entry : listed) {
            const long offset = line_offset(entry >> 16, entry & 0xFFFFu, fields.lines_per_part, length);
            if (offset >= 0) lines.push_back(static_cast<std::uint32_t>(offset / line_bytes));
        }
        std::sort(lines.begin(), lines.end());
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    }
    const correction_code code = choose_correction_code(data_rows_of(length), lists, percent, true);
    say("A correction for the %zu receivers of the report: recovery lines for the most lines any one of them\n"
        "misses in each group, and no data lines.\n",
        receivers.size());
    return write_recovery_lines(c, source, length, code, budget);
}

void say_compiled(const correction_output& c) {
    if (!settings.console_redirected) return;
    say("Compiled correction file '%s.cor'", c.base.c_str());
    if (c.continuation > 0)
        say(" through '%s'", numbered_name(c.base, 'c', static_cast<unsigned>(c.continuation)).c_str());
    say(".\n");
}

// The lines the report lists, each with its " L" line, and with -fec
// (`percent`) the recovery lines for them; `listed_timestamp` gets the
// timestamp that ends the list.
result_code write_listed_lines(correction_output& c, std::FILE* source, std::FILE* report_text,
                               const report_fields& fields, long length, int percent, long budget,
                               std::uint32_t& listed_timestamp) {
    report_list list{{report_text}};
    std::vector<std::uint32_t> requested;  // with -fec: the global numbers of the lines sent
    if (const std::uint32_t part = list.first_part(); part != 0) put_part_line(c, part);
    for (listed_line listed = list.next(); !listed.ended; listed = list.next()) {
        c.part_line_due = c.part_line_due || listed.part_changed;
        // Only lines the source holds can be sent.
        const long offset = line_offset(listed.part, listed.line, fields.lines_per_part, length);
        if (offset < 0) continue;
        if (percent != 0) requested.push_back(static_cast<std::uint32_t>(offset / line_bytes));
        if (c.writer.count > budget && c.continuation == last_continuation)
            return stop_at_last_continuation(c, list, fields.lines_per_part, length);
        if (const result_code written = write_line_group(c, source, listed, offset, budget); written != result_code::ok)
            return written;
    }
    say("\n");
    listed_timestamp = list.reader.timestamp;

    // A line listed twice is sent twice, but counts once for its group.
    std::sort(requested.begin(), requested.end());
    requested.erase(std::unique(requested.begin(), requested.end()), requested.end());
    if (requested.empty()) return finish_output(c);
    return write_recovery_lines(c, source, length,
                                choose_correction_code(data_rows_of(length), {requested}, percent, false), budget);
}

// Puts the finished files in place and says so.
result_code place_correction(correction_output& c, std::uint32_t listed_timestamp, std::uint32_t timestamp) {
    if (const result_code placed = place_finished(c); placed != result_code::ok) return placed;
    say_compiled(c);
    if (listed_timestamp != 0 && listed_timestamp != timestamp)
        say("\aWarning: Timestamp in error report differs from the original file!\n");
    return result_code::ok;
}

}  // namespace

// The file the report asks lines of, in `source_dir`: under its long name,
// or the file it was cut from, or under its short name where the report
// gives no long one.
std::string source_of_report(const report_fields& fields, const std::string& source_dir) {
    const std::string short_name = to_lower(fields.short_name);
    std::string named = source_dir + (fields.has_long_name ? fields.long_name : short_name);
    if (!file_missing(named)) return named;
    const std::string found = fields.has_long_name ? find_cut_source(source_dir, fields.long_name, fields.length)
                                                   : find_short_name_source(source_dir, short_name, fields.length);
    return found.empty() ? named : found;
}

result_code create_correction_files(const job_parameters& job) {
    // The whole correction counts as one part.
    if (refuse_range(job.range_first, 1)) return result_code::write_failed;
    if (refuse_block_size(job.block_size)) return result_code::write_failed;
    if (job.recovery_percent != 0 && refuse_recovery_percent(job.recovery_percent)) return result_code::write_failed;

    buffered_file report;
    report_fields fields;
    // A report saved as PHOTO.ERR by a mailbox is answered all the same.
    const std::string report_path = find_file_any_case(job.input_name);
    created_file copy;  // what a damaged report's coded copy gives, while it is answered
    std::FILE* report_text = nullptr;
    if (const result_code head = read_report_head(report_path, report, fields, copy, report_text);
        head != result_code::ok)
        return head;

    const std::string short_name = to_lower(fields.short_name);
    const std::string source_path = source_of_report(fields, directory_prefix(job.second_name.value_or("")));
    buffered_file source;
    long length = 0;
    std::uint32_t timestamp = 0;
    if (const result_code checked = open_checked_source(source, source_path, fields.length, length, timestamp);
        checked != result_code::ok)
        return checked;
    const long budget = correction_budget(job.block_size);

    say("\n---------------------------\nCreating correction file...\n---------------------------\n\n");
    // The report chose the file: the user sees which one is sent.
    say("Source file: '%s', %ld bytes.\n", printable(source_path).c_str(), length);

    correction_output c;
    prepare_output(c, short_name, length, fields.lines_per_part, timestamp);
    c.source = source.get();
    c.report = report_text;
    if (const result_code opened = open_output(c); opened != result_code::ok) return opened;

    std::uint32_t listed_timestamp = 0;
    const receiver_lists receivers = job.recovery_percent != 0 ? receivers_of_report(report_text, listed_timestamp)
                                                               : receiver_lists{};
    if (receivers.size() >= 2) {
        if (const result_code written = write_broadcast(c, source.get(), receivers, fields, length,
                                                        job.recovery_percent, budget);
            written != result_code::ok)
            return written;
        return place_correction(c, listed_timestamp, timestamp);
    }

    if (const result_code written = write_listed_lines(c, source.get(), report_text, fields, length,
                                                       job.recovery_percent, budget, listed_timestamp);
        written != result_code::ok)
        return written;
    return place_correction(c, listed_timestamp, timestamp);
}

}  // namespace xavro
