// Filling the missing lines of a metafile from correction files or from
// encoded files received again, and finishing it into the transferred file
// or into a new error report.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/settings.h"
#include "base/console.h"
#include "base/text_io.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "charset/undo_conversion.h"
#include "code/code.h"
#include "code/file_crc.h"
#include "correction/correction.h"
#include "correction/correction_rebuild.h"
#include "report/correction_format.h"
#include "files/files.h"
#include "recovery/recovery_file.h"
#include "recovery/recovery_use.h"

namespace xavro {
namespace {

// Room for a line of 80 characters as the reader delivers it, and for the
// one character a repair may add to a 71-character line.
// Room for a coded line and a mailbox's prompt glued before it.
constexpr int line_max = static_cast<int>(conversion_undoer::longest_piece);
using line_buffer = char[line_max + 8];

constexpr char write_error_message[] = "\a\nWrite error! Can't continue.\n";

// The lines of a source as they were sent: a gateway may have converted a
// correction file or a part to UTF-8 on its way. The source is read in large
// blocks; one that fits into a block is read once, however often its lines
// are gone through (the correction file's check, then its records).
struct source_lines {
    block_line_reader& reader;
    conversion_undoer undoer;
    line_buffer piece;
    bool read = false;
    std::size_t length = 0;  // of the line last handed out, as strlen counts

    explicit source_lines(block_line_reader& lines) : reader(lines) { undoer.start_file(); }

    // The next line, in place in the reader's block, when it is a line of a
    // coded line's width (no line end among its characters) that arrived as
    // sent and begins with no mark's blank; nullptr for anything else, which
    // next() hands out. take_in_place() then takes it as next() would have.
    const char* peek_coded_line() {
        if (read || !undoer.passes_whole_lines()) return nullptr;
        const char* line = peek_line_of(reader, line_chars);
        return line && line[0] != ' ' ? line : nullptr;
    }
    void take_in_place() {
        pass_peeked_line(reader, line_chars);
        undoer.pass_whole_line();
    }

    // The next line; false at the end of the source. `line` has room for a
    // line repair.
    bool next(char*& line) {
        for (;;) {
            if (undoer.next(line, length)) return true;
            if (read) return false;
            // Only the end of the file ends the lines: a line may begin with a NUL byte.
            if (!read_block_line(reader, piece, line_max) || reader.ended) {
                read = true;
                (void)undoer.finish();
                continue;
            }
            if (undoer.add(piece, reader.text_length) == conversion_undoer::step::as_read) {
                line = piece;
                length = reader.text_length;
                return true;
            }
        }
    }
};

bool begins_with(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

// Corrected lines reach the metafile through a window on it: a block of
// the file is read once, takes every line that falls into it, and is
// written back when a line outside it comes, or before the index info is
// stored. Lines come in file order, so each block is read and written about
// once however scattered the missing lines are, where seeking the stream
// for each line would read a whole buffer and write one line each time.
// Blocks hold whole lines, so no line is split between two.
constexpr std::uint64_t window_lines = 1024;

struct line_window {
    std::FILE* file = nullptr;
    std::uint64_t block = max_global_lines;  // block in the window, if any
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(window_lines * line_bytes);
    std::size_t changed_from = 0, changed_to = 0;  // bytes to write back
};

// Writes the changed bytes of the window back to the metafile.
void flush_window(line_window& window) {
    std::size_t at = window.changed_from;
    const std::uint64_t block_start = window.block * window_lines * line_bytes;
    if (at < window.changed_to &&
        write_at(window.file, block_start + at, window.bytes.data() + at, window.changed_to - at) != 0)
        fatal_write_error();
    window.changed_from = window.changed_to = 0;
}

// Brings the block of line `global` into the window; what lies beyond the
// file's end reads as zero bytes.
void load_block(line_window& window, std::uint64_t global) {
    const std::uint64_t block = global / window_lines;
    if (block == window.block) return;
    flush_window(window);
    window.block = block;
    const std::uint64_t block_start = block * window_lines * line_bytes;
    std::size_t got = 0;
    while (got < window.bytes.size()) {
        const std::int64_t read = read_at(window.file, block_start + got, window.bytes.data() + got,
                                          window.bytes.size() - got);
        if (read < 0) fatal_write_error();
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    std::memset(window.bytes.data() + got, 0, window.bytes.size() - got);
}

void put_line_bytes(line_window& window, std::uint64_t global, const std::uint8_t* line, std::size_t count) {
    load_block(window, global);
    const std::size_t at = static_cast<std::size_t>(global % window_lines) * line_bytes;
    std::memcpy(window.bytes.data() + at, line, count);
    if (window.changed_from == window.changed_to) {
        window.changed_from = at;
        window.changed_to = at + count;
    } else {
        window.changed_from = std::min(window.changed_from, at);
        window.changed_to = std::max(window.changed_to, at + count);
    }
}

// What one correction job works on.
struct correction_job {
    index_info& info;
    line_window window;
    std::uint32_t total_lines = 0;  // lines of the transferred file
    // With recovery files beside the metafile, the lines a correction file
    // brings, missing or not, are taken and marked here (one entry per
    // line): the report may ask again for present lines that disagree with
    // the recovery lines, and parts read again may have brought them back.
    std::vector<std::uint8_t>* delivered = nullptr;
    // When the last progress row inside a source was drawn.
    std::optional<std::uint64_t> progress_shown_at;
    // The recovery rows the correction files carry.
    correction_rows recovery_rows;
};

// A line from a source, meant for line `line_number` of part `part`: written
// into the metafile when that line is missing (or `delivered` takes every
// line) and the line proves sound.
void place_line(correction_job& job, char* line, long part, long lines_per_part, unsigned long line_number) {
    index_info& info = job.info;
    if (part < 1 || lines_per_part < 0) return;  // no part line in force
    // Numbers come from received text (32 bits each): the product cannot
    // overflow 64 bits, and anything outside the file is passed over.
    const std::uint64_t g = (static_cast<std::uint64_t>(part) - 1) * static_cast<std::uint64_t>(lines_per_part) +
                            line_number;
    if (g >= max_global_lines || g >= job.total_lines) return;
    const auto global = static_cast<std::uint32_t>(g);
    const bool missing = info.line_missing(global);
    if (!missing && job.delivered == nullptr) return;
    if (!data_line_intact(line) && !repair_line(line, repair_mode::data)) return;
    if (unpack_trailer(line).line_number != line_number) return;

    const bool last = global == job.total_lines - 1;
    const std::size_t count = last ? static_cast<std::size_t>(info.length - 62u * global) : line_bytes;
    std::uint8_t bytes[line_bytes];
    unpack_bytes(line, bytes);
    put_line_bytes(job.window, global, bytes, count);

    if (job.delivered != nullptr) (*job.delivered)[global] = 1;
    if (!missing) return;
    info.clear_line_missing(global);
    // Only the check of the whole file ever asks for them again.
    if (info.file_crc) info.set_line_filled(global);
    --info.missing_count;
}

// A line the next one writes over: only a terminal shows it so. A log or a
// pipe would keep every one of them.
void show_progress(const std::string& source_path, const index_info& info) {
    if (settings.console_redirected) return;
    say("Processing '%s'. Missing lines left: %ld      \r", source_path.c_str(), static_cast<long>(info.missing_count));
    flush_console();
}

// A terminal takes longer to draw a row, and the flush that goes with it,
// than the lines of many rows take to place: inside a source a row is drawn
// at most this often. Each source's first and last rows are always drawn.
constexpr std::uint64_t progress_interval_ms = 100;

void place_line_with_progress(correction_job& job, char* line, long part, long lines_per_part,
                              unsigned long line_number, const std::string& source_path) {
    const std::uint32_t before = job.info.missing_count;
    place_line(job, line, part, lines_per_part, line_number);
    if (job.info.missing_count == before || job.info.missing_count % 10 != 0 || settings.console_redirected) return;
    const std::uint64_t now = monotonic_milliseconds();
    if (job.progress_shown_at && now - *job.progress_shown_at < progress_interval_ms) return;
    job.progress_shown_at = now;
    show_progress(source_path, job.info);
}

// The recovery rows behind a correction file's CRC line, each that passes
// its checks (after repair) and carries its marker's number.
void read_recovery_rows(correction_job& job, source_lines& source) {
    correction_recovery_reader reader;
    correction_rows file;
    char* line = nullptr;
    while (source.next(line)) {
        const correction_recovery_reader::step step = reader.take(line);
        if (step == correction_recovery_reader::step::end) break;
        if (step != correction_recovery_reader::step::coded_row) continue;
        if (!data_line_intact(line) && !repair_line(line, repair_mode::data)) continue;
        if (unpack_trailer(line).line_number != reader.row_number % 512) continue;
        std::uint8_t bytes[line_bytes];
        unpack_bytes(line, bytes);
        file.numbers.push_back(reader.row_number);
        file.bytes.insert(file.bytes.end(), bytes, bytes + line_bytes);
    }
    file.have_layout = reader.have_layout;
    file.layout = reader.layout;
    take_file_rows(job.recovery_rows, file);
}

// Correction-file records (laid out as correction_format.h reads them),
// each coded line placed into the part and line its markers name.
void read_correction_records(correction_job& job, source_lines& source, long lines_per_part,
                             const std::string& source_path, bool damaged) {
    correction_reader records;
    records.damaged = damaged;
    records.parts = lines_per_part > 0 ? (static_cast<long>(job.total_lines) + lines_per_part - 1) / lines_per_part : 0;
    char* line = nullptr;
    bool ended = false;
    while (!ended && source.next(line)) {
        const correction_reader::step step = records.take(line);
        ended = step == correction_reader::step::end;
        if (step == correction_reader::step::coded_line)
            place_line_with_progress(job, line, records.part, lines_per_part, records.line_number, source_path);
    }
    if (ended) read_recovery_rows(job, source);
}

struct source_header {
    bool sound = false;
    long part = 0;
    std::string name;
    long length = 0;
    long lines_per_part = 0;
    bool name_line_follows = false;  // part 1: the extended-name line comes next
};

// A header line of an encoded file, checked and, when its check fails,
// repaired; `line` keeps the repaired text.
source_header read_source_header(char* line) {
    source_header header;
    header_fields fields;
    if (read_checked_header(line, fields) != header_state::sound) return header;
    header.sound = true;
    header.part = fields.part;
    header.name = to_lower(fields.name);
    header.length = fields.length;
    header.lines_per_part = static_cast<long>(parse_hex_field(fields.lines_per_part_word.c_str()));
    header.name_line_follows = fields.part == 1 && extended_name_follows(fields);
    return header;
}

// A length read from a source is compared whole: one past 32 bits must not
// wrap round onto the metafile's.
bool refers_to(const index_info& info, const std::string& name, long length) {
    return equals_ignoring_case(name, info.name) && (length == 0 || length == static_cast<long>(info.length));
}

// The extended-name line of part 1, when `line` is that line. A metafile
// begun from a later part knows the file only by its short name: the long
// name goes into the index info, from which the finished file takes its
// name. A long name the index info holds already stays. True when the line
// was the extended-name line, whatever name it gave.
bool take_long_name(index_info& info, char* line) {
    std::string name;
    if (!take_extended_name_line(line, name)) return false;
    if (!name.empty() && (info.long_name.empty() || info.long_name == info.name)) info.long_name = name;
    return true;
}

// Encoded-file records: every line after a header is a coded line of that
// header's part, but for the extended-name line after the header of part 1.
// A joined file or a log holds several parts, so each further header line
// changes the part; lines after a header that fails its check or names
// another file are passed over.
// The lines of the part being read from an encoded file wait for its end:
// a footer that names another part shows that the lines of two parts ran
// together (the footer of one and the header of the next were lost), and
// then none of them can be told apart.
struct part_records {
    struct record {
        unsigned long number;
        std::array<char, 80> text;
    };
    std::vector<record> lines;
    long last_number = -1;  // of the last intact line taken
    long went_back = -1;    // an intact line passed over for going back
    bool other_part_follows = false;
    // A line whose number goes beyond every number before it in the part
    // cannot go back, whatever its checks: only the last intact one of a run
    // of such lines counts, once a line comes that does go back. Their
    // checks wait until then, and in a part read again, which mostly holds
    // only lines the metafile has, most are never computed.
    long highest = -1;
    static constexpr int unchecked_room = 8;
    std::array<record, unchecked_room> unchecked;
    int unchecked_count = 0;

    void clear() {
        lines.clear();
        last_number = went_back = highest = -1;
        other_part_follows = false;
        unchecked_count = 0;
    }

    // A line seen in place lacks the line feed the line reader ends it with.
    static void copy_into(record& r, const char* line, std::size_t length, bool add_line_feed, unsigned long number) {
        r.number = number;
        length = std::min(length, r.text.size() - (add_line_feed ? 2 : 1));
        std::memcpy(r.text.data(), line, length);
        if (add_line_feed) r.text[length++] = '\n';
        r.text[length] = '\0';
    }

    // The waiting lines, as if each had been checked when it came.
    void check_unchecked() {
        for (int i = unchecked_count - 1; i >= 0; --i)
            if (data_line_intact(unchecked[static_cast<std::size_t>(i)].text.data())) {
                last_number = static_cast<long>(unchecked[static_cast<std::size_t>(i)].number);
                went_back = -1;
                break;
            }
        unchecked_count = 0;
    }

    // Takes a line of the part, unless the lines of another part have begun:
    // one intact line whose number goes back is passed over, a second that
    // goes on from it ends the part. `trailer_number` is the line's own
    // number; only a `wanted` line is kept for placing. A line `in_place`
    // is the coded line's characters alone.
    void take(const char* line, std::size_t length, bool in_place, unsigned long trailer_number, bool wanted) {
        if (other_part_follows) return;
        const auto number = static_cast<long>(trailer_number);
        if (number > highest) {
            highest = number;
            if (unchecked_count == unchecked_room) check_unchecked();
            record& waiting = unchecked[static_cast<std::size_t>(unchecked_count++)];
            copy_into(waiting, line, length, in_place, trailer_number);
            if (wanted) lines.push_back(waiting);
            return;
        }
        check_unchecked();
        if (data_line_intact(line)) {
            if (number <= last_number) {
                if (went_back >= 0 && number > went_back) other_part_follows = true;
                else went_back = number;
                return;
            }
            last_number = number;
            went_back = -1;
        }
        if (wanted) copy_into(lines.emplace_back(), line, length, in_place, trailer_number);
    }
};

void place_records(correction_job& job, part_records& records, long part, long lines_per_part,
                   const std::string& source_path) {
    for (part_records::record& r : records.lines)
        place_line_with_progress(job, r.text.data(), part, lines_per_part, r.number, source_path);
    records.clear();
}

// Whether place_line may write line `line_number` of `part`: a line the
// metafile has is passed over before anything is computed.
bool may_place(const correction_job& job, long part, long lines_per_part, unsigned long line_number) {
    if (part < 1 || lines_per_part < 0) return false;
    const std::uint64_t g = (static_cast<std::uint64_t>(part) - 1) * static_cast<std::uint64_t>(lines_per_part) +
                            line_number;
    if (g >= max_global_lines || g >= job.total_lines) return false;
    return job.delivered != nullptr || job.info.line_missing(static_cast<std::uint32_t>(g));
}

// Where the reading of encoded lines stands: the part whose lines are being
// gathered (0 for none), its split, and its records.
struct encoded_reading {
    long part = 0;
    long lines_per_part = 0;
    bool name_line_next = false;
    part_records records;
};

// A line that begins with a blank: a header starts a part, a footer or the
// start of recovery lines ends one; any other such line is taken as a
// coded line of the part.
void take_marked_line(correction_job& job, encoded_reading& at, char* line, const std::string& source_path) {
    if (begins_with(line, header_mark)) {
        place_records(job, at.records, at.part, at.lines_per_part, source_path);
        const source_header header = read_source_header(line);
        if (header.sound && refers_to(job.info, header.name, header.length)) {
            at.part = header.part;
            at.lines_per_part = header.lines_per_part ? header.lines_per_part
                                                      : static_cast<long>(job.info.lines_per_part);
            at.name_line_next = header.name_line_follows;
        } else {
            at.part = 0;
        }
        return;
    }
    // A part ends at its footer: whatever follows before the next header
    // belongs to no part. Recovery lines after the parts of a joined file
    // are coded lines too, with line numbers from 0, and their start line
    // may come damaged.
    if (begins_with(line, footer_mark)) {
        footer_fields footer;
        char copy[96];
        std::snprintf(copy, sizeof copy, "%s", line);
        if (read_footer(copy, footer) && footer.part != 0 && footer.part != at.part) at.records.clear();
        place_records(job, at.records, at.part, at.lines_per_part, source_path);
        at.part = 0;
        return;
    }
    if (begins_with(line, recovery_start_mark)) {
        place_records(job, at.records, at.part, at.lines_per_part, source_path);
        at.part = 0;
        return;
    }
    if (std::strlen(line) < line_chars || at.part < 1) return;  // no part, or too short to carry a trailer
    const unsigned long number = unpack_trailer(line).line_number;
    at.records.take(line, std::strlen(line), false, number, may_place(job, at.part, at.lines_per_part, number));
}

void read_encoded_records(correction_job& job, source_lines& source, long part, long lines_per_part,
                          bool name_line_next, const std::string& source_path) {
    encoded_reading at{part, lines_per_part, name_line_next, {}};
    char* line = nullptr;
    for (;;) {
        // Nearly every line of a part read again arrives as sent and is
        // taken where it stands in the block.
        if (const char* in_place = at.part >= 1 && !at.name_line_next ? source.peek_coded_line() : nullptr) {
            const unsigned long number = unpack_trailer(in_place).line_number;
            at.records.take(in_place, line_chars, true, number, may_place(job, at.part, at.lines_per_part, number));
            source.take_in_place();
            continue;
        }
        if (!source.next(line)) break;
        std::size_t length = source.length;
        if (at.name_line_next) {
            at.name_line_next = false;
            if (take_long_name(job.info, line)) continue;
            length = std::strlen(line);  // a failed repair may have changed the line
        }
        // Every mark begins with a blank, which no coded line does.
        if (line[0] == ' ') [[unlikely]] {
            take_marked_line(job, at, line, source_path);
            continue;
        }
        if (at.part < 1 || length < line_chars) continue;  // too short to carry a trailer
        const unsigned long number = unpack_trailer(line).line_number;
        at.records.take(line, length, false, number, may_place(job, at.part, at.lines_per_part, number));
    }
    place_records(job, at.records, at.part, at.lines_per_part, source_path);
}

// The last `back` bytes of the source that `lines` reads from its start
// (all of it when it is shorter): from the block when it holds the whole
// file, else read at their place, the stream left where the block's reading
// stands. Empty when they cannot be read.
std::string source_tail(const block_line_reader& lines, std::size_t back) {
    if (holds_whole_stream(lines)) {
        const std::size_t from = lines.held > back ? lines.held - back : 0;
        return std::string(lines.block.get() + from, lines.held - from);
    }
    const std::int64_t size = open_file_size(lines.stream);
    if (size < 0) return {};
    const std::uint64_t from = static_cast<std::uint64_t>(size) > back ? static_cast<std::uint64_t>(size) - back : 0;
    std::string tail(static_cast<std::size_t>(static_cast<std::uint64_t>(size) - from), '\0');
    const std::int64_t got = read_at(lines.stream, from, tail.data(), tail.size());
    tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    (void)std::fseek(lines.stream, static_cast<long>(lines.dropped + lines.held), SEEK_SET);
    return tail;
}

// The footer, found near the end of the source; a footer that is not there
// or fails its check gives no timestamp (0) and no check of the whole file.
footer_fields source_footer(const block_line_reader& source) {
    // A footer that a gateway converted is longer than the 72 bytes that
    // hold it as sent: it is looked for further back, and taken only in the
    // form the conversion left.
    block_line_reader tail_lines;
    for (const std::size_t back : {std::size_t{72}, conversion_undoer::gathered_max + 72}) {
        const std::string tail = source_tail(source, back);
        start_block_reading(tail_lines, tail.data(), tail.size());
        source_lines lines(tail_lines);
        char* line = nullptr;
        while (lines.next(line)) {
            if (!begins_with(line, " stop_XQ.")) continue;
            if (back != 72 && !lines.undoer.last_form_mapped()) break;
            footer_fields footer;
            return read_footer(line, footer) ? footer : footer_fields{};
        }
    }
    return {};
}

// Verifying a correction file's protection line: true to use it; false with
// `stop` ok to pass it over, or with the job's result in `stop`.
bool protection_allows(block_line_reader& source, const std::string& source_path, const index_info& info,
                       result_code& stop, bool& damaged) {
    stop = result_code::ok;
    damaged = false;
    int left_out = 0;
    const result_code result = verify_text_crc(source, source_path, correction_region_start, correction_region_end,
                                               correction_format_part, left_out);
    say_left_out(source_path, left_out);
    if (result == result_code::ok) return true;
    if (result == result_code::invalid) {
        // The file crossed the same damaged path as the parts; every coded
        // line in it still carries its own checks. Where the parts carried
        // the check of the whole file, that check has the last word on the
        // finished file, so such a file is used without being asked: a line
        // it misplaced would only be asked for again.
        if (settings.force || info.file_crc) {
            damaged = true;
            if (!settings.force)
                say("Its lines that pass their own checks are applied; the check of the whole file decides\n"
                    "at the end.\n");
            return true;
        }
        say("With -f ('xavro %s -f') its intact lines are applied all the same.\n", source_path.c_str());
        return false;
    }
    if (result == result_code::no_crc_line) {
        if (settings.force) return true;
        say("\n\aIf you want to use this cor-file anyway, run XAVRO again\nwith the '-F' option "
            "(force usage). Bear in mind, that this can\ncause irreparable damage to the metafile! "
            "Use at own risk.\n");
        stop = result_code::invalid;
        return false;
    }
    stop = result;
    return false;
}

// Closes the metafile; false (with the message) when what was written to it
// did not reach the file.
bool close_metafile(file_handle& metafile) {
    std::FILE* file = metafile.release();
    bool written = std::fflush(file) == 0 && !std::ferror(file);
    if (std::fclose(file) != 0) written = false;
    if (!written) say("%s", write_error_message);
    return written;
}

// The placement record beside the metafile `metafile_path` (name.xmf).
std::string placement_path(const std::string& metafile_path) {
    return metafile_path.substr(0, metafile_path.size() - 4) + placement_ext;
}

// Puts the complete metafile, still open, in place as the transferred file.
// Cutting off the index info and renaming follow each other directly: a run
// killed before the cut leaves a metafile whose index info has no missing
// line, which the next run finishes at once; one killed after the rename
// leaves the file in place. A kill between the two leaves the complete file
// under the metafile's name without index info, and the placement record
// written before the cut, with which the next run finishes. Whatever keeps the file
// from taking its name (a directory there, a directory that cannot be
// written) is found before the cut, or the index info goes back on: every
// later run must still find all the data and its index info. False (with the
// message) when the file could not be put in place.
bool put_in_place(const std::string& output_path, const std::string& metafile_path, std::FILE* metafile,
                  const index_info& info) {
    const bool in_place = output_path == metafile_path;
    if (!in_place && in_the_way(output_path)) return false;
    const std::string record_path = placement_path(metafile_path);
    const path_parts output = split_path(output_path);
    // The record goes once the step it describes is done or undone.
    created_file record;
    if (!in_place && !write_placement_record(record, record_path,
                                             {output.name + output.ext, info.length, info.timestamp, info.file_crc})) {
        say("\a\n'%s': Can't create. Break.\n", printable(record_path).c_str());
        return false;
    }
    if (set_file_size(metafile, info.length) != 0) {
        say("%s", write_error_message);
        return false;
    }
    // The time goes on the open file: opening it again by name could meet
    // a link that somebody put there.
    if (in_place) {
        if (info.timestamp != 0) set_file_timestamp(metafile, info.timestamp);
        return true;
    }
    // rename replaces an older file (or a link) of that name in one step,
    // and moves only the file this run has open: never something put at the
    // metafile's name, or linked to it, while the run worked.
    const placing placed = place_open_file(metafile, metafile_path, output_path, info.timestamp);
    if (placed == placing::placed) return true;
    if (placed == placing::moved_away)
        say("\a\n'%s' is no longer the file this run worked on: something else was put at its name,\n"
            "or linked to it. Nothing is moved. Break.\n",
            printable(metafile_path).c_str());
    store_index_info(metafile, info);
    if (placed == placing::write_failed) say("%s", write_error_message);
    else if (placed == placing::rename_failed) say("\a\n'%s': Can't create. Break.\n", printable(output_path).c_str());
    return false;
}

// A file complete at last is held against the sender's check of the whole
// file, where its parts carried one: one that differs is never passed off as
// the sender's. The lines that corrections filled since the file was last
// found whole are the suspects and are asked for again: a correction made
// from a file that changed since its parts were made brings wrong ones, and a
// damaged correction that lost a part line may have placed a line of one
// part into another in an earlier round, which no later round would ask for
// again. When there are none, nothing tells the wrong line, and every line is.
void check_whole_file(std::FILE* metafile, correction_job& job, index_info& info) {
    if (!info.file_crc) return;
    const std::optional<std::uint32_t> crc = whole_file_crc(metafile, info.length);
    if (crc && *crc == *info.file_crc) return;
    say("\a\nThe corrected '%s' does not match the sender's check of the whole file\n(CRC-32C %08lX",
        printable(info.long_name.empty() ? info.name : info.long_name).c_str(),
        static_cast<unsigned long>(*info.file_crc));
    if (crc) say("; it gives %08lX", static_cast<unsigned long>(*crc));
    say("): it is not the file that was sent.\n");
    const std::vector<std::uint32_t> suspects = take_filled_lines(info);
    if (!suspects.empty()) {
        say("The %zu line%s that corrections filled %s asked for again. If the sender's file changed since\n"
            "its parts were made, ask for the whole file again.\n",
            suspects.size(), suspects.size() == 1 ? "" : "s", suspects.size() == 1 ? "is" : "are");
    } else {
        say("No line can be told from the others: all %lu lines are asked for again.\n",
            static_cast<unsigned long>(job.total_lines));
    }
    mark_missing_again(info, suspects);
}

// Where the job stands, and what it reads next.
struct correction_run {
    const std::string& path;
    source_kind kind;
    correction_messages messages;
    overwrite_queries& queries;
    std::string directory;
    std::string name;  // short name: the metafile's and the sources' stem
    std::string ext;
    std::string metafile_path;
    bool from_corrections = false;
    bool rereading = false;   // "xavro name.xmf -c": the missing parts' files
    bool reread_any = false;  // a missing part's file was found
    unsigned next_number = 0;
    int miss_count = 0;
    std::vector<std::string> used_parts = {};  // re-read part files to remove (-k)
    block_line_reader reader = {};             // its block serves every source
    removable_files removable = {};            // what -k may remove, as the run found it
};

// Opens a numbered source (a part read again, a continuation) that is there
// under the name the program forms, in one go; anything else (another case,
// no file, a directory or a pipe at the name) takes the way with a probe of
// the name, and its messages.
file_lookup open_numbered_source(const std::string& path, file_handle& opened) {
    open_status status = open_status::failed;
    opened.reset(open_regular_for_reading(path, &status));
    if (opened) return {path, false, true};
    return look_up_file(path);
}

// The next source to read: the correction file and its continuations
// name.c01 ..., the files of parts with missing lines, or the one file
// named. False when there is none left.
bool next_source(correction_run& run, const index_info& info, std::string& source_path, file_handle& opened) {
    opened.reset();
    const std::string stem = run.directory + run.name;
    // The named file is looked for only when it is the one read next: every
    // look costs a probe of the disk, and a long correction has a hundred
    // continuations.
    if (run.rereading) source_path = run.path;
    else if (!run.from_corrections || run.next_number == 0) source_path = find_file_any_case(run.path);
    if (run.from_corrections) {
        while (run.next_number != 0) {
            if (run.ext != "cor" || run.next_number == 256 || run.miss_count > 9) return false;
            const file_lookup continuation = open_numbered_source(numbered_name(stem, 'c', run.next_number), opened);
            source_path = continuation.path;
            if (continuation.found) break;
            ++run.miss_count;
            ++run.next_number;
        }
        run.miss_count = 0;
        ++run.next_number;
        return true;
    }
    if (!run.rereading) return true;
    unsigned part = run.next_number;
    for (; part <= 255; ++part) {
        if (!info.part_missing(part)) continue;
        const file_lookup part_file = open_numbered_source(numbered_name(stem, 'p', part), opened);
        if (!part_file.found) continue;
        source_path = part_file.path;
        break;
    }
    if (part > 255) return false;
    run.reread_any = true;
    run.next_number = part + 1;
    return true;
}

// What a source says of the file it belongs to.
struct source_identity {
    std::string name;
    long length = 0;
    long lines_per_part = 0;
    long part = 0;                   // encoded files: the part of the first header
    bool name_line_follows = false;  // and whether the extended-name line follows it
    std::uint32_t timestamp = 0;
    std::optional<std::uint32_t> file_crc;  // encoded files whose footer carries it
};

// The correction file's own line "XAVRO correction: name length lines [time]".
source_identity read_correction_line(const char* line) {
    const correction_fields fields = parse_correction_line(line);
    source_identity identity;
    identity.name = fields.name;
    identity.length = fields.length;
    identity.lines_per_part = fields.lines_per_part;
    identity.timestamp = fields.timestamp;
    return identity;
}

// An encoded file's first header and the timestamp of its footer; false
// when the header stays damaged.
bool read_encoded_identity(char* line, const block_line_reader& source, source_identity& identity) {
    const source_header header = read_source_header(line);
    if (!header.sound) return false;
    identity.name = header.name;
    identity.length = header.length;
    identity.lines_per_part = header.lines_per_part;
    identity.part = header.part;
    identity.name_line_follows = header.name_line_follows;
    const footer_fields footer = source_footer(source);
    identity.timestamp = footer.timestamp;
    identity.file_crc = footer.file_crc;
    return true;
}

// What became of one source.
enum class source_outcome { read, passed_over, last };

// A source of another file, or of another version of it, is not used: how
// the run goes on then (with `stop` set where it ends); nothing for a source
// of this very file.
std::optional<source_outcome> refuse_other_file(const correction_run& run, const index_info& info,
                                                const source_identity& identity, const std::string& source_path,
                                                source_outcome unusable, result_code& stop) {
    if (!refers_to(info, identity.name, identity.length)) {
        say("\a\nCorrection file '%s.%s' and metafile '%s' do not refer\nto the same original "
            "file!\n",
            run.name.c_str(), run.ext.c_str(), run.metafile_path.c_str());
        return unusable;
    }
    // A part read again that is of another version has nothing to give:
    // it is passed over, and the correction files that follow still count.
    const bool other_version = (identity.timestamp != 0 && info.timestamp != 0 &&
                                identity.timestamp != info.timestamp) ||
                               (identity.file_crc && info.file_crc && *identity.file_crc != *info.file_crc);
    if (other_version && run.rereading && !settings.force) {
        say("\a\n'%s' is of another version of the file than the metafile '%s'. It is not used.\n",
            printable(source_path).c_str(), printable(run.metafile_path).c_str());
        return source_outcome::passed_over;
    }
    if (identity.timestamp != 0 && info.timestamp != 0 && identity.timestamp != info.timestamp && !settings.force) {
        say("\aWARNING! The timestamps in the metafile and the correction file\n'%s.%s' "
            "differ!\nIf you still want to go ahead with the correction, call XAVRO again\nwith "
            "the addition of the '-f' option (force usage).\nBear in mind, that this can cause "
            "irreparable damage to the metafile!\nUse at own risk.\n",
            run.name.c_str(), run.ext.c_str());
        stop = result_code::timestamps_differ;
        return source_outcome::last;
    }

    // A part of the same time but another content is of another version all the same.
    if (identity.file_crc && info.file_crc && *identity.file_crc != *info.file_crc && !settings.force) {
        say("\aWARNING! '%s' is of another version of the file than the metafile\n'%s': the "
            "checks of the whole file they carry differ (%08lX, %08lX).\nIf you still want to go ahead with "
            "the correction, call XAVRO again\nwith the addition of the '-f' option (force usage).\n",
            printable(source_path).c_str(), printable(run.metafile_path).c_str(),
            static_cast<unsigned long>(*identity.file_crc), static_cast<unsigned long>(*info.file_crc));
        stop = result_code::timestamps_differ;
        return source_outcome::last;
    }
    return std::nullopt;
}

// Reads one source into the metafile; a source that cannot be used is
// passed over, or ends the job with `stop` set.
// `opened` is the source when next_source has opened it already.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one source, opened to read; each refusal said in place
source_outcome read_source(correction_run& run, correction_job& job, const std::string& source_path, file_handle opened,
                           result_code& stop) {
    index_info& info = job.info;
    const bool only_source = !run.from_corrections && !run.rereading;
    const source_outcome unusable = only_source ? source_outcome::last : source_outcome::passed_over;
    if (!opened && refuse_directory(source_path)) {
        stop = result_code::cannot_open;
        return source_outcome::last;
    }
    file_handle source(opened ? std::move(opened) : file_handle(open_for_reading(source_path)));
    if (!source) {
        say("\a\n'%s': Can't open. Break.\n", source_path.c_str());
        stop = result_code::cannot_open;
        return source_outcome::last;
    }
    // Read in blocks of the reader's own, past the stream's buffer.
    std::setvbuf(source.get(), nullptr, _IONBF, 0);
    if (settings.kill_obsolete != kill_mode::off) run.removable.note_read(source_path, source.get());
    block_line_reader& reader = run.reader;
    start_block_reading(reader, source.get());
    // The correction file's check is read through the reader that then
    // reads its lines: one open of each file, and one read of a small one.
    bool damaged = false;
    if (run.from_corrections && !protection_allows(reader, source_path, info, stop, damaged))
        return stop == result_code::ok ? source_outcome::passed_over : source_outcome::last;
    if (run.from_corrections && !rewind_block_reading(reader)) {
        say("\a\n'%s': Can't open. Break.\n", source_path.c_str());
        stop = result_code::cannot_open;
        return source_outcome::last;
    }

    source_lines lines(reader);
    char* line = nullptr;
    const char* start_mark = run.from_corrections ? correction_line_prefix : header_mark;
    bool found = false;
    while (lines.next(line))
        if ((found = begins_with(line, start_mark))) break;
    if (!found) {
        say("\a\n'%s': invalid correction file. Break.\n", source_path.c_str());
        return unusable;
    }

    source_identity identity;
    if (run.from_corrections) {
        identity = read_correction_line(line);
    } else if (!read_encoded_identity(line, reader, identity)) {
        say("\a\n'%s': Header is corrupted. Break.\n", source_path.c_str());
        return source_outcome::last;
    }
    if (const std::optional<source_outcome> refused = refuse_other_file(run, info, identity, source_path, unusable,
                                                                        stop))
        return *refused;

    show_progress(source_path, info);
    if (identity.lines_per_part == 0) identity.lines_per_part = static_cast<long>(info.lines_per_part);
    if (run.from_corrections) read_correction_records(job, lines, identity.lines_per_part, source_path, damaged);
    else
        read_encoded_records(job, lines, identity.part, identity.lines_per_part, identity.name_line_follows,
                             source_path);
    show_progress(source_path, info);
    source.reset();
    // A part file read again goes only once the index info counts its lines.
    if (run.rereading && settings.kill_obsolete != kill_mode::off) run.used_parts.push_back(source_path);
    return only_source ? source_outcome::last : source_outcome::read;
}

// Lines are still missing: the metafile keeps them, and a new error report
// lists them.
result_code finish_incomplete(correction_run& run, file_handle& metafile, index_info& info) {
    if (!close_metafile(metafile)) return result_code::write_failed;
    if (settings.kill_obsolete != kill_mode::off) {
        if (run.from_corrections)
            delete_obsolete(run.name, run.directory, run.removable, {"cor", "c"}, 0,
                            obsolete_layout::blank_lines_around);
        else
            delete_obsolete(run.name, run.directory, run.removable, {"xav", "p"}, 0,
                            obsolete_layout::blank_lines_around, run.used_parts);
    }
    const bool report_written = write_error_report(info, run.name) == result_code::ok;
    if (run.messages != correction_messages::without_failure_summary) {
        say("\nCorrection of '%s' not successful.\n", printable(transferred_file_name(info, run.name)).c_str());
        if (settings.console_redirected || (run.rereading && !run.reread_any))
            say("\n%ld corrupted line%s left.\n", static_cast<long>(info.missing_count),
                info.missing_count == 1 ? "" : "s");
    }
    // Without a new report the user has nothing to send for the rest.
    return report_written ? result_code::correction_incomplete : result_code::write_failed;
}

// All lines present: the metafile, whose index info now marks no line
// missing, becomes the transferred file.
result_code finish_complete(correction_run& run, file_handle& metafile, index_info& info) {
    if (std::fflush(metafile.get()) != 0 || std::ferror(metafile.get())) {
        say("%s", write_error_message);
        return result_code::write_failed;
    }
    // The name the decoder would have given, from the long name the index
    // info keeps.
    std::string output_path = join_path(settings.output_dir, transferred_file_name(info, run.name));
    const overwrite_answer answer = output_path == run.metafile_path
                                        ? overwrite_answer::go_ahead
                                        : ask_overwrite(run.queries, nullptr, output_path, new_name::offered, 510,
                                                        overwrite_notice::when_replaced);
    if (answer == overwrite_answer::declined) {
        // A name nothing can take keeps the metafile as it is; a user who
        // declined keeps the complete file as the metafile, without index info.
        if (probe_path(output_path) != path_kind::regular && probe_path(output_path) != path_kind::link) {
            (void)close_metafile(metafile);
            return result_code::write_failed;
        }
        if (set_file_size(metafile.get(), info.length) != 0) {
            say("%s", write_error_message);
            return result_code::write_failed;
        }
        return close_metafile(metafile) ? result_code::declined : result_code::write_failed;
    }
    const bool placed = put_in_place(output_path, run.metafile_path, metafile.get(), info);
    if (!close_metafile(metafile) || !placed) return result_code::write_failed;
    // Only now is the older file gone: a file that could not be put in place
    // has left it as it was.
    if (answer == overwrite_answer::assumed_yes) say_overwritten(output_path);
    if (settings.kill_obsolete != kill_mode::off) {
        delete_obsolete(run.name, run.directory, run.removable, {"xav", "p", "cor", "c", "err"}, 0,
                        obsolete_layout::blank_line_before, run.used_parts);
        if (recovery_files_present(run.directory, run.name))
            delete_obsolete(run.name, run.directory, run.removable, {"e", "f"}, 0, obsolete_layout::blank_line_after);
        else delete_obsolete(run.name, run.directory, run.removable, {"e"}, 0, obsolete_layout::blank_line_after);
    }
    say("\nCorrection successful! '%s', %ld bytes.\n", printable(output_path).c_str(), static_cast<long>(info.length));
    return result_code::ok;
}

// A run killed between cutting a complete metafile's index info and its
// rename left the placement record beside it, and the metafile holding just
// the file: this run finishes the step. Nothing when there is no such record.
std::optional<result_code> finish_placement(const correction_run& run, file_handle& metafile) {
    const std::string record_path = placement_path(run.metafile_path);
    if (probe_path(record_path) == path_kind::missing) return std::nullopt;
    const std::optional<placement_record> record = read_placement_record(record_path);
    if (!record) return std::nullopt;
    // A metafile that still has its index info was never cut: the record
    // of a step that did not begin goes.
    if (open_file_size(metafile.get()) != static_cast<std::int64_t>(record->length)) {
        remove_file(record_path);
        return std::nullopt;
    }
    if (record->file_crc && whole_file_crc(metafile.get(), record->length) != record->file_crc) return std::nullopt;
    const path_parts where = split_path(run.metafile_path);
    std::string output_path = where.drive + where.dir + record->output_name;
    say("\n'%s' holds the complete file; it is put in place as '%s'.\n", printable(run.metafile_path).c_str(),
        printable(output_path).c_str());
    if (in_the_way(output_path)) return result_code::write_failed;
    const overwrite_answer answer = ask_overwrite(run.queries, nullptr, output_path, new_name::not_offered, 510,
                                                  overwrite_notice::when_replaced);
    if (answer == overwrite_answer::declined) return result_code::declined;
    if (place_open_file(metafile.get(), run.metafile_path, output_path, record->timestamp) != placing::placed) {
        say("\a\n'%s': Can't create. Break.\n", printable(output_path).c_str());
        return result_code::write_failed;
    }
    remove_file(record_path);
    if (answer == overwrite_answer::assumed_yes) say_overwritten(output_path);
    say("\nCorrection successful! '%s', %ld bytes.\n", printable(output_path).c_str(),
        static_cast<long>(record->length));
    return result_code::ok;
}

// A run killed between the rename and the removal of its placement record
// left the record without a metafile: when the file it names is in place,
// whole, the step was done, and the record goes.
void drop_record_of_done_step(const correction_run& run) {
    const std::string record_path = placement_path(run.metafile_path);
    if (probe_path(record_path) == path_kind::missing) return;
    const std::optional<placement_record> record = read_placement_record(record_path);
    if (!record) return;
    const path_parts where = split_path(run.metafile_path);
    file_handle placed(open_regular_for_reading(where.drive + where.dir + record->output_name));
    if (!placed || open_file_size(placed.get()) != static_cast<std::int64_t>(record->length)) return;
    if (record->file_crc && whole_file_crc(placed.get(), record->length) != record->file_crc) return;
    remove_file(record_path);
}

// Reads the sources, one after another, while lines are missing: ok, or
// the result that ends the run.
result_code read_sources(correction_run& run, correction_job& job, index_info& info) {
    std::string source_path;
    file_handle opened;
    while (info.missing_count != 0 && next_source(run, info, source_path, opened)) {
        result_code stop = result_code::ok;
        const source_outcome outcome = read_source(run, job, source_path, std::move(opened), stop);
        if (stop != result_code::ok) return stop;
        if (outcome == source_outcome::last) break;
    }
    return result_code::ok;
}

// What the correction files lost on the way, their recovery rows may
// rebuild; the rebuilt lines count as lines the sender delivered.
void rebuild_from_correction(correction_job& job, std::FILE* metafile, index_info& info) {
    if (info.missing_count == 0 || job.recovery_rows.numbers.empty()) return;
    rebuild_plan plan;
    if (!rebuild_from_correction_rows(metafile, info, job.recovery_rows, plan)) return;
    for (std::size_t n = 0; n < plan.rebuilt.size(); ++n) {
        const std::uint32_t global = plan.rebuilt[n];
        const bool last = global == job.total_lines - 1;
        const std::size_t count = last ? static_cast<std::size_t>(info.length - 62u * global) : line_bytes;
        put_line_bytes(job.window, global, rebuilt_row(plan, n), count);
        if (job.delivered != nullptr) (*job.delivered)[global] = 1;
        info.clear_line_missing(global);
        if (info.file_crc) info.set_line_filled(global);
        --info.missing_count;
    }
    flush_window(job.window);
    say_rebuilt_from_recovery(static_cast<std::uint32_t>(plan.rebuilt.size()));
}

// What the sources left missing, the recovery files may rebuild: those
// that came with the parts, or arrived later on their own. A complete file
// is then held against their check, or the footers' without them. The
// result that ends the run when the file is kept as the metafile.
std::optional<result_code> rebuild_and_check(correction_run& run, correction_job& job, file_handle& metafile,
                                             index_info& info) {
    recovery_outcome recovered;
    const bool recovery_files = recovery_files_present(run.directory, run.name);
    if (info.missing_count != 0 && recovery_files) {
        recovered = rebuild_from_recovery_files(metafile.get(), run.directory, run.name, info);
        if (recovered.usable) say_rebuilt_from_recovery(recovered.rebuilt);
    }
    if (info.missing_count != 0) return std::nullopt;
    if (!recovery_files) {
        check_whole_file(metafile.get(), job, info);
        return std::nullopt;
    }
    // Asking the sender again for the lines its correction files brought
    // in this run would bring the same.
    const recovery_check check = check_against_recovery_files(metafile.get(), run.directory, run.name, info, info.name,
                                                              recovered, job.delivered);
    if (check != recovery_check::differs) return std::nullopt;
    // Kept as the metafile, complete but not taken for the file; with its
    // index info, so that once the recovery files are gone the next run
    // takes it, as the message says.
    store_index_info(metafile.get(), info);
    return close_metafile(metafile) ? result_code::invalid : result_code::write_failed;
}

}  // namespace

result_code apply_corrections(const std::string& path, source_kind kind, correction_messages messages, index_info& info,
                              overwrite_queries& queries) {
    const path_parts parts = split_path(path);
    std::string name = parts.name, ext = parts.ext;
    reduce_short_name(name, ext);
    correction_run run{path,
                       kind,
                       messages,
                       queries,
                       parts.drive + parts.dir,
                       name,
                       ext,
                       find_file_any_case(join_path(settings.output_dir, name + ".xmf"))};
    if (settings.kill_obsolete != kill_mode::off) run.removable.note_present(run.directory, run.name);

    // The stream's buffer outlives the stream: a stream given no buffer of
    // its own gets one of the system's size, whatever size is asked for.
    const std::unique_ptr<char[]> metafile_buffer = std::make_unique_for_overwrite<char[]>(settings.io_buffer_size);
    file_handle metafile(reopen_regular_no_follow(run.metafile_path, "r+b"));
    if (!metafile) {
        drop_record_of_done_step(run);
        say("\a\n'%s': Can't open. Break.\n", run.metafile_path.c_str());
        return result_code::cannot_open;
    }
    if (settings.io_buffer_size > 0)
        std::setvbuf(metafile.get(), metafile_buffer.get(), _IOFBF, settings.io_buffer_size);
    if (const std::optional<result_code> finished = finish_placement(run, metafile)) return *finished;
    if (!read_index_info(metafile.get(), info)) {
        say("\aInvalid index info.\n");
        return result_code::invalid;
    }

    run.from_corrections = kind == source_kind::correction_files;
    run.rereading = !run.from_corrections && equals_ignoring_case(run.ext, "xmf");
    if (run.rereading) mark_missing_parts(info);
    if (messages != correction_messages::without_banner) say("\n-------------\nCorrecting...\n-------------\n\n");

    // The stream has only read so far, and its buffer goes before the index
    // info is stored (which flushes the stream first): the window's writes
    // and the stream's never meet.
    correction_job job{info, {}, 0, nullptr, {}, {}};
    job.window.file = metafile.get();
    job.total_lines = static_cast<std::uint32_t>((static_cast<std::uint64_t>(info.length) + 61) / 62);

    // Only correction files bring the sender's own lines; parts read again
    // bring what they brought before. A metafile complete before this run
    // was kept by a run that held it against the same recovery files: its
    // lines count as delivered, so that the check gives that result again
    // instead of asking for lines the receiver has (its message said: remove
    // the recovery files to take the file as it is).
    std::vector<std::uint8_t> delivered;
    const bool complete_before = info.missing_count == 0;
    if ((run.from_corrections || complete_before) && recovery_files_present(run.directory, run.name)) {
        delivered.assign(job.total_lines, complete_before ? 1 : 0);
        job.delivered = &delivered;
    }

    if (const result_code stop = read_sources(run, job, info); stop != result_code::ok) return stop;
    flush_window(job.window);
    rebuild_from_correction(job, metafile.get(), info);
    if (const std::optional<result_code> refused = rebuild_and_check(run, job, metafile, info)) return *refused;

    if (run.rereading && !run.reread_any && info.missing_count != 0 &&
        messages != correction_messages::without_failure_summary)
        say("None of the required files have been found.\n");
    if (messages != correction_messages::without_failure_summary) say("\n");

    // The index info is stored before any source is removed: until then the
    // lines those sources carry may be needed again by a run that follows
    // one killed here.
    flush_window(job.window);
    // A file found whole has no suspects left.
    if (info.missing_count == 0) info.filled_lines.fill(0);
    store_index_info(metafile.get(), info);
    if (info.missing_count != 0) return finish_incomplete(run, metafile, info);
    return finish_complete(run, metafile, info);
}

}  // namespace xavro
