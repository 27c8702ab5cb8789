// Decoding the parts of an encoded file into the metafile, and finishing
// either into the transferred file or into metafile and error report.
//
// The metafile grows strictly in the order of global line numbers: every line
// that does not arrive intact (or cannot be rebuilt) is written as zero bytes
// in its place and marked missing, so that a later correction can fill it.
#include <cstdint>
#include <cctype>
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
#include "code/code.h"
#include "code/transcoding.h"
#include "code/undo_conversion.h"
#include "decoder/decoder.h"
#include "files/files.h"
#include "report/recovery_use.h"

namespace xavro {
namespace {

constexpr int read_max = 80;  // longest piece of a line the reader returns
constexpr int output_name_max = 510;
constexpr std::size_t header_name_max = 12;  // what index_info.name holds
constexpr int first_part_unknown = 257;      // sysop start: the header tells
// No transfer is longer than 255 parts of 512 lines.
constexpr long max_file_length = static_cast<long>(max_global_lines) * line_bytes;  // 8094720

// Decoded bytes gather here and reach the metafile in large writes: a whole
// number of stream buffers at a time, which the stream passes straight to
// the file. A write that fails ends the program as put_output_byte does.
constexpr std::size_t metafile_block_size = 131072;

struct metafile_block {
    std::unique_ptr<std::uint8_t[]> bytes;  // the block and room for one more line
    std::size_t used = 0;
};

struct decoding {
    index_info& info;
    bool correction_follows = false;

    std::string input_dir;
    std::string base_name;
    std::string metafile_path;
    std::string unfinished_path;  // where the metafile grows

    int part_count = 0;
    int first_part_count = 0;
    std::uint32_t last_line_bytes = line_bytes;
    long corrupted = 0;
    long rebuilt = 0;
    bool lines_missing = false;
    std::uint32_t timestamp = 0;
    std::string output_name;
    std::uint64_t bytes_written = 0;

    buffered_file part;
    block_line_reader part_lines;  // the open part, read through its block
    conversion_undoer undoer;      // the open part's lines as they were sent
    bool part_read = false;        // the open part has given its last line
    char piece[read_max + 1];      // the piece last read from the part
    buffered_file metafile;
    metafile_block pending;        // written, not yet handed to the metafile
    bool metafile_created = false;  // at unfinished_path
    // A run without -sysop that lacks part 1 begins at the first part there
    // is, when recovery files may rebuild what is missing.
    bool starts_without_part_one = false;
    // Whether recovery files of this file lie beside the parts (asked once).
    std::optional<bool> recovery_files_usable;
    bool parts_missing = false;  // and stood in for a part not there

    // The part being read.
    int j = 0;
    std::string display_name;
    int last_line_index = 0;

    explicit decoding(index_info& record) : info(record) {}
};

// Lines of a part: every part holds lines_per_part lines but the last, which
// holds the rest of the file's lines.
std::uint32_t lines_of_last_part(const index_info& info) {
    const std::uint64_t total = (static_cast<std::uint64_t>(info.length) + 61) / line_bytes;
    const std::uint32_t rest = static_cast<std::uint32_t>(total % info.lines_per_part);
    return rest == 0 ? info.lines_per_part : rest;
}

// A name from a received file, without any drive or directory it carries.
std::string without_directory(const std::string& name) {
    const path_parts parts = split_path(name);
    return parts.name + parts.ext;
}

std::string part_display_name(const std::string& base, int part, int parts) {
    if (parts == 1) return base + ".xav";
    return numbered_name(base, 'p', static_cast<unsigned>(part));
}

// Closes what is open and removes the metafile this run created; a decoding
// that ends early leaves nothing behind.
result_code abandon_decoding(decoding& run, result_code result) {
    run.metafile.close();
    run.part.close();
    if (run.metafile_created) remove_file(run.unfinished_path);
    run.metafile_created = false;
    return result;
}

// A complete metafile that is not moved to the output name (the user
// declined, or its length is wrong) stays under the metafile's own name.
void keep_metafile(decoding& run) {
    if (rename_file(run.unfinished_path, run.metafile_path) != 0)
        say("\a\n'%s': Can't create. Break.\n", run.metafile_path.c_str());
}

// Room for one more line's bytes at the end of what is pending.
std::uint8_t* pending_room(decoding& run) { return run.pending.bytes.get() + run.pending.used; }

// Takes `count` (at most a line's) bytes written at pending_room; a full
// block goes to the metafile and what was over moves to its front.
void commit_pending(decoding& run, std::size_t count) {
    metafile_block& pending = run.pending;
    pending.used += count;
    run.bytes_written += count;
    if (pending.used < metafile_block_size) return;
    put_output_bytes(pending.bytes.get(), metafile_block_size, run.metafile.get());
    pending.used -= metafile_block_size;
    std::memmove(pending.bytes.get(), pending.bytes.get() + metafile_block_size, pending.used);
}

void flush_pending(decoding& run) {
    put_output_bytes(run.pending.bytes.get(), run.pending.used, run.metafile.get());
    run.pending.used = 0;
}

void write_zero_bytes(decoding& run, std::uint64_t count) {
    while (count > 0) {
        const std::size_t now = count < line_bytes ? static_cast<std::size_t>(count) : line_bytes;
        std::memset(pending_room(run), 0, now);
        commit_pending(run, now);
        count -= now;
    }
}

void start_part_lines(decoding& run) {
    start_block_reading(run.part_lines, run.part.get());
    run.undoer.start_file();
    run.part_read = false;
}

// Reads the part's next piece into the undoer. True when it is a line to
// take as read (`line` and `length` set); false when the undoer holds it or
// the part has ended.
inline bool read_piece(decoding& run, char*& line, std::size_t& length) {
    // Only the end of the file ends the lines: a line may begin with a NUL byte.
    if (!read_block_line(run.part_lines, run.piece, read_max) || run.part_lines.ended) {
        run.part_read = true;
        (void)run.undoer.finish();
        return false;
    }
    length = run.part_lines.text_length;
    if (run.undoer.add(run.piece, length) != conversion_undoer::step::as_read) return false;
    line = run.piece;
    return true;
}

bool next_gathered_line(decoding& run, char*& line, std::size_t& length) {
    for (;;) {
        if (run.undoer.next(line, length)) return true;
        if (run.part_read) return false;
        if (read_piece(run, line, length)) return true;
    }
}

// The next line of the part, as it was sent when a gateway converted it and
// can be undone, else as the line reader gives it. False at the end of the
// part. `line` points to text with room for a repair; `length` is its length.
// A line taken as read, every data line of a part that arrived as sent,
// comes without a call.
inline bool next_part_line(decoding& run, char*& line, std::size_t& length) {
    if (run.undoer.next(line, length)) return true;
    if (!run.part_read && read_piece(run, line, length)) return true;
    return next_gathered_line(run, line, length);
}

void fill_missing_line(decoding& run, int k) {
    show_status_row(run.display_name, run.j, run.part_count, run.corrupted, run.rebuilt,
                    "decoding...");
    ++run.corrupted;
    run.info.set_line_missing(static_cast<std::uint32_t>(run.j - 1) * run.info.lines_per_part +
                              static_cast<std::uint32_t>(k));
    const bool last_of_file = run.j == run.part_count && k == run.last_line_index;
    write_zero_bytes(run, last_of_file ? run.last_line_bytes : line_bytes);
    run.lines_missing = true;
}

void fill_missing_lines(decoding& run, int from, int to) {
    for (int k = from; k <= to; ++k) fill_missing_line(run, k);
}

// A part after the first whose file is absent (sysop mode only).
void fill_missing_part(decoding& run) {
    const std::uint32_t per_part = run.info.lines_per_part;
    std::uint32_t lines = per_part;
    std::uint64_t bytes = static_cast<std::uint64_t>(per_part) * line_bytes;
    if (run.j == run.part_count) {
        lines = lines_of_last_part(run.info);
        const std::uint64_t rest = run.info.length % bytes;
        if (rest != 0) bytes = rest;
    }
    run.corrupted += lines;
    write_zero_bytes(run, bytes);
    const std::uint32_t first = static_cast<std::uint32_t>(run.j - 1) * per_part;
    for (std::uint32_t g = first; g < first + lines; ++g) run.info.set_line_missing(g);
    run.lines_missing = true;
}

// The part being read is the first of a run that may begin with any part:
// its header tells what the file is.
bool begins_the_run(const decoding& run) {
    return settings.sysop == sysop_state::asked || (run.starts_without_part_one && !run.metafile_created);
}

bool first_part_processed(const decoding& run) { return run.j == 1 || begins_the_run(run); }

// Recovery files exist to rebuild lost lines on the spot, a whole lost part
// included: a run without -sysop goes on without a part only when files of
// this very file are there, and then asks, as -sysop does, only for what
// they cannot rebuild. Says so of the part `missing` when it goes on.
bool recovery_stands_in(decoding& run, const std::string& missing) {
    if (!run.recovery_files_usable)
        run.recovery_files_usable = recovery_files_belong(run.input_dir, run.base_name, run.info);
    if (!*run.recovery_files_usable) return false;
    say("\n'%s': Not found. Its lines are rebuilt from the recovery files as far as they can be.\n",
        missing.c_str());
    run.parts_missing = true;
    return true;
}

void say_header_corrupted(const decoding& run) {
    say("'%s': Header is corrupted. Can't continue.\n", run.display_name.c_str());
}

// The extended-name line follows the header of part 1; its name is the
// transferred file's long name.
std::string read_extended_name(decoding& run) {
    char empty[1] = "";
    char* line = empty;
    std::size_t length = 0;
    (void)next_part_line(run, line, length);
    if (!header_check_holds(line)) {
        say("\nExtended Filename corrupted. Using filename from header.\n");
        return run.info.name;
    }
    return parse_extended_name(line);
}

// Reads up to the part's header line. False (with the message) when the
// part has none.
bool find_header_line(decoding& run, char*& line) {
    for (;;) {
        std::size_t length = 0;
        if (!next_part_line(run, line, length)) {
            say("\a'%s': XAVRO-startline ", run.display_name.c_str());
            say("not found. Break.\n");
            return false;
        }
        if (std::strncmp(line, header_mark, 7) == 0) return true;
    }
}

// A header without its marker pair lost bit 8 on the way, unless the line
// shows the markers in a form that a conversion left of them: then the
// message names that conversion and how to undo it.
void say_bit8_stripped(const decoding& run, const char* line) {
    const std::string_view seen = run.undoer.last_line().empty() ? std::string_view(line) : run.undoer.last_line();
    const std::optional<conversion_hint> hint = guess_conversion(seen);
    if (!hint) {
        say("\a\n'%s':\nBit 8 has been stripped! Can't decode.\nPlease check all settings of your "
            "terminal and tnc regarding 8 bit transfer.\nYou will have to re-read '%s' from the "
            "mailbox\nafter having corrected the settings.\n",
            run.display_name.c_str(), run.display_name.c_str());
        return;
    }
    say("\a\n'%s':\nBit 8 has been stripped! Can't decode.\n%sOr re-read '%s' from the mailbox\n"
        "after having corrected the settings.\n",
        run.display_name.c_str(), hint->text, run.display_name.c_str());
}

// The header's fields as the job uses them.
struct part_header {
    int part = 0;
    int parts = 0;
    std::string name;  // lower case, no directory, at most 12 characters
    std::uint32_t length = 0;
    std::uint32_t lines_per_part = 0;
    bool extended_name_follows = false;
};

// The header line's fields, or the result that ends the job: a length past
// what 255 parts hold, or no part at all, cannot be sent (the metafile
// would be padded to that length).
result_code read_part_header(decoding& run, char* line, part_header& header) {
    header_fields fields;
    const header_state state = read_checked_header(line, fields);
    if (state == header_state::bit8_stripped) {
        say_bit8_stripped(run, line);
        return result_code::bit8_stripped;
    }
    header.lines_per_part = parse_hex_field(fields.lines_per_part_word.c_str());
    if (state != header_state::sound || header.lines_per_part < 1 ||
        header.lines_per_part > static_cast<std::uint32_t>(max_lines_per_part) || fields.length < 1 ||
        fields.length > max_file_length || fields.parts < 1) {
        say_header_corrupted(run);
        return result_code::header_corrupted;
    }
    header.part = fields.part;
    header.parts = fields.parts;
    header.name = safe_received_name(without_directory(to_lower(fields.name)));
    // The metafile's index info holds 12 characters of the name.
    if (header.name.size() > header_name_max) header.name.resize(header_name_max);
    header.length = static_cast<std::uint32_t>(fields.length);
    header.extended_name_follows = extended_name_follows(fields);
    return result_code::ok;
}

// The first part read sets up the job: what the transferred file is and
// what it will be called.
void set_up_job(decoding& run, const part_header& header) {
    run.first_part_count = header.parts;
    run.info.name = header.name;
    run.info.length = header.length;
    run.info.lines_per_part = header.lines_per_part;
    run.part_count = header.parts;
    const std::uint32_t rest = run.info.length % line_bytes;
    run.last_line_bytes = rest == 0 ? line_bytes : rest;

    std::string extended_name;
    if (header.part == 1 && header.extended_name_follows) extended_name = read_extended_name(run);
    if (extended_name.empty()) extended_name = run.info.name;
    run.info.long_name = extended_name;
    // The name comes from a received file: it must not lead out of
    // output_dir, nor name the directory itself.
    run.output_name = transferred_file_name(run.info, run.base_name);
}

bool belongs_to_job(const decoding& run, const part_header& header) {
    return header.parts == run.first_part_count && equals_ignoring_case(header.name, run.info.name) &&
           header.length == run.info.length && header.lines_per_part == run.info.lines_per_part;
}

// Creates the metafile under its unfinished name, with the lines of any
// parts before the first one read marked missing.
result_code start_metafile(decoding& run) {
    // Whatever holds the metafile's name (a directory, a file that cannot
    // be read) would keep the metafile from taking it at the end.
    if (path_exists(run.metafile_path)) {
        say("\a\n'%s': Can't create. Break.\n", run.metafile_path.c_str());
        return result_code::cannot_open;
    }
    // A metafile left by a decoding that was killed is never complete: it
    // is written over.
    // Created new, so that a link left at that name is replaced, never
    // written through.
    if (!run.metafile.adopt(replace_with_new_file(run.unfinished_path))) {
        say("\a\n'%s': Can't create. Break.\n", run.unfinished_path.c_str());
        return result_code::cannot_open;
    }
    run.metafile_created = true;
    run.pending.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(metafile_block_size + line_bytes);
    run.pending.used = 0;
    if (!settings.console_redirected) say("File         Pt# of# Errors Rebuilt   Status\n");
    run.corrupted = 0;
    if (run.j > 1) {
        const std::uint32_t before = static_cast<std::uint32_t>(run.j - 1) * run.info.lines_per_part;
        write_zero_bytes(run, static_cast<std::uint64_t>(before) * line_bytes);
        for (std::uint32_t g = 0; g < before; ++g) run.info.set_line_missing(g);
        run.corrupted = before;
        run.lines_missing = true;
    }
    show_status_row(run.display_name, run.j, run.part_count, run.corrupted, 0, "decoding...");
    return result_code::ok;
}

// Reads and checks the part's header line; the first part's header sets up
// the job and starts the metafile. ok, or the result that ends the job.
result_code read_header(decoding& run) {
    char* line = nullptr;
    if (!find_header_line(run, line)) return abandon_decoding(run, result_code::no_header);
    part_header header;
    if (const result_code result = read_part_header(run, line, header); result != result_code::ok)
        return abandon_decoding(run, result);
    // A header that passed as read (repaired, perhaps) shows that the part
    // was not converted.
    if (!run.undoer.last_form_mapped()) run.undoer.settle_as_sent();
    if (header.part == 1 || begins_the_run(run)) set_up_job(run, header);
    if (!belongs_to_job(run, header)) {
        say_header_corrupted(run);
        return abandon_decoding(run, result_code::header_corrupted);
    }
    run.last_line_index = header.part == header.parts ? static_cast<int>(lines_of_last_part(run.info)) - 1
                                                      : static_cast<int>(header.lines_per_part) - 1;
    if (header.part != run.j) {
        say("\a'%s': File does not contain part %03d. Break.\n", run.display_name.c_str(), run.j);
        return abandon_decoding(run, result_code::wrong_part);
    }
    if (!first_part_processed(run)) return result_code::ok;
    if (settings.sysop == sysop_state::asked) settings.sysop = sysop_state::in_use;
    if (const result_code result = start_metafile(run); result != result_code::ok)
        return abandon_decoding(run, result);
    return result_code::ok;
}

// The footer carries the transferred file's timestamp; the first footer that
// yields one gives it.
void take_footer_timestamp(decoding& run, char* line) {
    if (run.timestamp != 0 || !std::strchr(line, '[')) return;
    const bool repairing = !header_check_holds(line);
    if (repairing)
        show_status_row(run.display_name, run.j, run.part_count, run.corrupted, run.rebuilt,
                        "### rebuilding a line ###");
    read_footer_timestamp(line, run.timestamp);
    if (repairing)
        show_status_row(run.display_name, run.j, run.part_count, run.corrupted, run.rebuilt, "decoding...");
    run.info.timestamp = run.timestamp;
}

// data_line_intact for the line just read from the part, whose only line
// feed can be its last character: columns 0..66 are all there when the text
// before its first NUL is longer than 67 characters, or exactly 67 without
// ending in the line feed. The reader has measured the text already.
// `trailer` gets the line's trailer when its columns are all there.
bool intact_part_line(const char* line, std::size_t length, trailer_fields& trailer) {
    if (length < 67 || (length == 67 && line[66] == '\n')) return false;
    trailer = unpack_trailer(line);
    return compute_data_check(line) == trailer.data_check;
}

void read_data_lines(decoding& run) {
    int last_taken = -1;
    char* line = nullptr;
    std::size_t length = 0;
    while (next_part_line(run, line, length)) {
        // A data line never begins with the footer's blank, so most lines
        // are told apart by their first character.
        if (line[0] == footer_mark[0] && std::strncmp(line, footer_mark, 8) == 0) {
            take_footer_timestamp(run, line);
            break;
        }
        trailer_fields trailer{};
        if (!intact_part_line(line, length, trailer)) {
            show_status_row(run.display_name, run.j, run.part_count, run.corrupted, run.rebuilt,
                            run.rebuilt % 2 == 0 ? "### rebuilding a line ###"
                                                 : "*** rebuilding a line ***");
            if (!repair_line(line, repair_mode::data)) continue;
            ++run.rebuilt;
            show_status_row(run.display_name, run.j, run.part_count, run.corrupted, run.rebuilt,
                            "decoding...");
            trailer = unpack_trailer(line);
        }
        const int i = static_cast<int>(trailer.line_number);
        if (i <= last_taken) continue;  // repeated or out of order
        if (i > run.last_line_index) {
            fill_missing_lines(run, last_taken + 1, run.last_line_index);
            last_taken = i;
            continue;
        }
        fill_missing_lines(run, last_taken + 1, i - 1);
        const bool last_of_file = run.j == run.part_count && i == run.last_line_index;
        const std::uint32_t count = last_of_file ? run.last_line_bytes : line_bytes;
        unpack_bytes(line, pending_room(run));
        commit_pending(run, count);
        last_taken = i;
    }
    fill_missing_lines(run, last_taken + 1, run.last_line_index);
}

// Lines still missing after line repair are rebuilt from the recovery
// files beside the parts before anything is reported: the report then asks
// only for what they could not rebuild. Nothing happens without them.
recovery_outcome rebuild_missing_lines(decoding& run) {
    if (!run.lines_missing || run.bytes_written != run.info.length ||
        !recovery_files_present(run.input_dir, run.base_name))
        return {};
    file_handle metafile = open_file(run.unfinished_path.c_str(), "r+b");
    if (!metafile) return {};
    show_status_row(run.display_name, run.j, run.part_count, run.corrupted, run.rebuilt,
                    "rebuilding from recovery lines");
    const recovery_outcome outcome =
        rebuild_from_recovery_files(metafile.get(), run.input_dir, run.base_name, run.info);
    if (std::fclose(metafile.release()) != 0) fatal_write_error();
    if (run.info.missing_count == 0) run.lines_missing = false;
    // Part 1 may have been missing: its long name came with the recovery files.
    run.output_name = transferred_file_name(run.info, run.base_name);
    return outcome;
}

// A complete file is checked against its recovery files, when there are
// any; one that differs is not passed off as the transferred file, and
// the lines that make it differ, where the recovery lines tell them, are
// asked for.
recovery_check check_finished_file(decoding& run, const recovery_outcome& recovered) {
    if (!recovery_files_present(run.input_dir, run.base_name)) return recovery_check::no_recovery_files;
    file_handle file = open_file(run.unfinished_path.c_str(), "rb");
    if (!file) return recovery_check::no_recovery_files;
    return check_against_recovery_files(file.get(), run.input_dir, run.base_name, run.info, run.output_name,
                                        recovered);
}

result_code finish(decoding& run) {
    run.info.missing_count = static_cast<std::uint32_t>(run.corrupted);
    flush_pending(run);
    if (!run.metafile.close()) fatal_write_error();
    const recovery_outcome recovered = rebuild_missing_lines(run);
    if (recovered.usable) {
        char status[40];
        std::snprintf(status, sizeof status, "done, %lu from recovery", static_cast<unsigned long>(recovered.rebuilt));
        show_status_row(run.display_name, run.j, run.part_count, run.corrupted, run.rebuilt, status);
    } else {
        show_status_row(run.display_name, run.j, run.part_count, run.corrupted, run.rebuilt, "done...");
    }
    const std::vector<std::string> encoded_group = {run.part_count == 1 ? "xav" : "p"};

    if (!run.lines_missing && run.bytes_written == run.info.length) {
        const recovery_check check = check_finished_file(run, recovered);
        if (check == recovery_check::differs) {
            // With its index info, so that once the recovery files are gone
            // the next run takes it, as the message says.
            (void)store_metafile_index_info(run.info, join_path(settings.output_dir, run.base_name));
            return result_code::invalid;
        }
        if (check == recovery_check::lines_asked_again) run.lines_missing = true;
    }

    bool report_written = true;
    if (run.lines_missing) {
        // Stores the index info and gives the metafile its name. A report
        // that could not be written is a failure, not the usual incomplete
        // decoding: there is nothing to mail back.
        report_written = write_error_report(run.info, run.base_name, index_storage::store_first) == result_code::ok;
    } else if (run.bytes_written == run.info.length) {
        std::string output_path = join_path(settings.output_dir, run.output_name);
        // A directory, pipe or device at the name cannot be replaced: the
        // decoded bytes stay in the metafile, with the index info that lets
        // the next run put them in place once the name is free.
        if (in_the_way(output_path)) {
            if (store_metafile_index_info(run.info, join_path(settings.output_dir, run.base_name)) == result_code::ok)
                say("The decoded file is kept in '%s'. Once '%s' is out of the way,\n"
                    "the same command puts it in place.\n",
                    printable(run.metafile_path).c_str(), printable(output_path).c_str());
            return result_code::write_failed;
        }
        const overwrite_answer answer = ask_overwrite(nullptr, output_path, new_name::offered, output_name_max,
                                                      overwrite_notice::when_replaced);
        if (answer == overwrite_answer::declined) {
            keep_metafile(run);
            return result_code::declined;
        }
        // Said once it is true: a replacement that fails ends the run with
        // its own message, and the older file is still there.
        replace_file(output_path, run.unfinished_path, run.timestamp);
        if (answer == overwrite_answer::assumed_yes) say_overwritten(output_path);
        if (!settings.console_redirected) say("\n");
        if (settings.kill_obsolete != kill_mode::off) {
            const bool recovery_files = recovery_files_present(run.input_dir, run.base_name);
            delete_obsolete(run.base_name, run.input_dir,
                            {encoded_group[0], "cor", "c", "err", "e"}, run.part_count,
                            recovery_files ? obsolete_layout::blank_line_before : obsolete_layout::blank_lines_around);
            if (recovery_files)
                delete_obsolete(run.base_name, run.input_dir, {"f"}, 0, obsolete_layout::blank_line_after);
        }
        if (recovered.usable) say_rebuilt_from_recovery(recovered.rebuilt);
        say("\nDecoding successful! '%s', %ld bytes.\n", printable(output_path).c_str(),
            static_cast<long>(run.info.length));
        return result_code::ok;
    }

    if (!settings.console_redirected) say("\n");
    if (recovered.usable) say_rebuilt_from_recovery(recovered.rebuilt);
    if (!run.correction_follows || settings.console_redirected) {
        say("\nDecoding of '%s' not successful.\n", printable(run.output_name).c_str());
        if (settings.console_redirected)
            say("\n%ld line%s corrupted, %ld line%s rebuilt.\n", run.corrupted,
                run.corrupted == 1 ? "" : "s", run.rebuilt, run.rebuilt == 1 ? "" : "s");
        // Lines lost with a part that was not there have been named already.
        if (settings.sysop == sysop_state::off && !run.parts_missing && run.info.missing_count > run.info.length / 620)
            say("\nWARNING:\n========\nMore than 10%% of all lines are corrupted! Are you sure, "
                "your communications\nprogramm is set correctly to handle XAVRO files (character "
                "conversion ect..)?\nMaybe you didn't get parts of the files because of link "
                "failures?\nOf course, the cause may lie with the originating source...\n\n");
    }
    if (run.bytes_written != run.info.length) {
        if (!run.lines_missing) keep_metafile(run);
        say("\nDecoded file has wrong length! Disk full?\nThis error should never have "
            "occured.....I hoped...\n");
        return result_code::write_failed;
    }
    // The parts go only once the metafile, with its index info, holds what
    // they carried: a metafile still under its unfinished name has none.
    if (settings.kill_obsolete != kill_mode::off && file_missing(run.unfinished_path))
        delete_obsolete(run.base_name, run.input_dir, encoded_group, run.part_count,
                        obsolete_layout::blank_lines_around);
    return report_written ? result_code::decoding_incomplete : result_code::write_failed;
}

void say_no_first_part(const decoding& run) {
    say("\a\n'%s': Can't open. Break.\n", (run.base_name + ".xav or " + run.base_name + ".p01").c_str());
    // The sender's -j file holds every part; the decoder reads them only
    // once they are files of their own.
    const std::string joined = find_file_any_case(run.input_dir + run.base_name + ".upl");
    if (!file_missing(joined))
        say("'%s' holds the parts joined in one file. To decode them, run\n"
            "'xavro %s -x%s' (it saves them as parts), then 'xavro %s' again.\n",
            printable(joined).c_str(), printable(joined).c_str(), run.input_dir.empty() ? "" : " -g",
            printable(run.input_dir + run.base_name).c_str());
}

// Chooses the first part's file. ok with `path` and the part number set, or
// the result that ends the job.
result_code choose_first_part(decoding& run, const std::string& reduced_ext, std::string& path,
                      int& first_part) {
    const std::string stem = run.input_dir + run.base_name;
    if (settings.sysop == sysop_state::asked && reduced_ext.size() > 1 && reduced_ext[0] == 'p') {
        const std::uint32_t number = parse_hex_field(reduced_ext.c_str() + 1);
        if (number != 0) {
            path = find_file_any_case(stem + "." + reduced_ext);
            if (file_missing(path)) {
                say("\a\n'%s': Can't open. Break.\n", path.c_str());
                return result_code::cannot_open;
            }
            first_part = static_cast<int>(number);
            run.part_count = first_part_unknown;
            return result_code::ok;
        }
    }
    if (settings.sysop == sysop_state::asked && reduced_ext.empty()) {
        for (int n = 1; n <= max_parts; ++n) {
            path = find_file_any_case(numbered_name(stem, 'p', static_cast<unsigned>(n)));
            if (!file_missing(path)) {
                first_part = n;
                run.part_count = first_part_unknown;
                return result_code::ok;
            }
        }
    }
    first_part = 1;
    // Parts saved by a mailbox or a DOS program may be called PHOTO.P01.
    path = find_file_any_case(stem + ".p01");
    run.part_count = 2;
    if (!file_missing(path)) return result_code::ok;
    path = find_file_any_case(stem + ".xav");
    run.part_count = 1;
    if (!file_missing(path)) return result_code::ok;
    if (settings.sysop == sysop_state::off && recovery_files_present(run.input_dir, run.base_name)) {
        for (int n = 2; n <= max_parts; ++n) {
            path = find_file_any_case(numbered_name(stem, 'p', static_cast<unsigned>(n)));
            if (!file_missing(path)) {
                first_part = n;
                run.part_count = first_part_unknown;
                run.starts_without_part_one = true;
                return result_code::ok;
            }
        }
    }
    say_no_first_part(run);
    return result_code::cannot_open;
}

}  // namespace

result_code decode_parts(const std::string& input_name, bool correction_follows, index_info& info) {
    decoding run(info);
    run.correction_follows = correction_follows;
    const path_parts parts = split_path(input_name);
    // A name that ends in its directory (as tab completion leaves it) names
    // no set of parts.
    if (parts.name.empty() && parts.ext.empty()) {
        if (!refuse_directory(input_name)) say("\a\n'%s': Can't open. Break.\n", input_name.c_str());
        return result_code::cannot_open;
    }
    run.input_dir = parts.drive + parts.dir;
    std::string name = parts.name;
    std::string ext = parts.ext;
    reduce_short_name(name, ext);
    run.base_name = name;
    run.metafile_path = join_path(settings.output_dir, run.base_name + ".xmf");
    run.unfinished_path = join_path(settings.output_dir, run.base_name + unfinished_metafile_ext);

    // A metafile of an earlier run is corrected, never decoded over, even one
    // saved as README.XMF; with two such variants neither is chosen, nor is
    // a third one made beside them.
    const file_lookup earlier = look_up_file(run.metafile_path);
    if (earlier.ambiguous) return result_code::cannot_open;
    if (!file_missing(earlier.path)) return result_code::metafile_exists;

    info.name.clear();
    info.long_name.clear();
    info.length = 0;
    info.timestamp = 0;
    info.lines_per_part = 0;
    info.missing_lines.fill(0);

    std::string first_path;
    int first_part = 1;
    if (const result_code result = choose_first_part(run, ext, first_path, first_part); result != result_code::ok)
        return result;
    if (!run.part.adopt(open_for_reading(first_path))) {
        say("\a\n'%s': Can't open. Break.\n", first_path.c_str());
        return result_code::cannot_open;
    }
    start_part_lines(run);
    say("\n-----------\nDecoding...\n-----------\n\n");

    for (run.j = first_part; run.j <= run.part_count; ++run.j) {
        if (run.j == 256) {
            say("\a\nMore than 255 parts not allowed. Break.\n");
            return abandon_decoding(run, result_code::too_many_parts);
        }
        run.display_name = part_display_name(run.base_name, run.j, run.part_count);
        if (run.j != first_part) {
            std::string path;
            if (!run.part.adopt(open_any_case_for_reading(run.input_dir + run.display_name, path))) {
                if (settings.sysop == sysop_state::off && !recovery_stands_in(run, path)) {
                    say("\a\n'%s': Not found. Break.\n\nYou must have all parts to be able to "
                        "decode!\n              ===\nGet the missing files and try again.\n",
                        path.c_str());
                    // Waiting for a lost part is not the only way: with -sysop
                    // the sender need only send the lines that are missing.
                    say("Or keep what arrived: 'xavro %s -sysop' writes the metafile and an error\n"
                        "report that asks the sender for the missing parts.\n",
                        (run.input_dir + parts.name).c_str());
                    return abandon_decoding(run, result_code::cannot_open);
                }
                fill_missing_part(run);
                continue;
            }
            start_part_lines(run);
        }
        if (const result_code result = read_header(run); result != result_code::ok) return result;
        read_data_lines(run);
        // Known now (the footer gave the time): whether the file's recovery
        // files stand in for the parts before this one.
        if (run.starts_without_part_one && run.j == first_part) {
            bool stands_in = true;
            for (int missing = 1; stands_in && missing < first_part; ++missing)
                stands_in = recovery_stands_in(run, run.input_dir + part_display_name(run.base_name, missing, run.part_count));
            if (!stands_in) {
                say_no_first_part(run);
                return abandon_decoding(run, result_code::cannot_open);
            }
        }
        show_status_row(run.display_name, run.j, run.part_count, run.corrupted, run.rebuilt,
                        "decoding...");
        run.part.close();
    }
    --run.j;  // the last part, for the closing row
    return finish(run);
}

}  // namespace xavro
