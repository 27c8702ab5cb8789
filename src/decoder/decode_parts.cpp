// Decoding the parts of an encoded file into the metafile, and finishing
// either into the transferred file or into metafile and error report.
//
// The metafile grows strictly in the order of global line numbers: every line
// that does not arrive intact (or cannot be rebuilt) is written as zero bytes
// in its place and marked missing, so that a later correction can fill it.
#include <algorithm>
#include <array>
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
#include "charset/transcoding.h"
#include "charset/undo_conversion.h"
#include "code/code.h"
#include "code/file_crc.h"
#include "decoder/decoder.h"
#include "files/files.h"
#include "recovery/recovery_use.h"

namespace xavro {
namespace {

// Longest piece of a line the reader returns: room for a coded line with a
// mailbox prompt glued before it.
constexpr int read_max = static_cast<int>(conversion_undoer::longest_piece);
constexpr int output_name_max = 510;
constexpr std::size_t header_name_max = 12;  // what index_info.name holds
constexpr int first_part_unknown = 257;      // sysop start: the header tells
// No transfer is longer than 255 parts of 512 lines.
constexpr long max_file_length = static_cast<long>(max_global_lines) * line_bytes;  // 8094720

// Decoded bytes gather here and reach the metafile in large writes: a whole
// number of stream buffers at a time, which the stream passes straight to
// the file. A write that fails ends the program as put_output_byte does.
constexpr std::size_t metafile_block_size = 524288;
// A part's lines wait behind what is pending until its footer is read.
constexpr std::size_t largest_part = static_cast<std::size_t>(max_lines_per_part) * line_bytes;

struct metafile_block {
    std::unique_ptr<std::uint8_t[]> bytes;  // the block and room for one more line
    std::size_t used = 0;
};

// Whether a line of the part being read has arrived, and how.
enum class line_state : std::uint8_t { missing, as_read, repaired };

// What the parts of one version share.
struct version_identity {
    std::string name;  // the header's short name, lower case
    int parts = 0;
    std::uint32_t length = 0;
    std::uint32_t lines_per_part = 0;
    bool has_footer = false;  // the two below were read from a footer
    std::uint32_t timestamp = 0;
    std::optional<std::uint32_t> file_crc;
};

struct decoding {
    index_info& info;
    overwrite_queries& queries;
    bool correction_follows = false;
    // -sysop as this decoding has it: asked until the first part read sets
    // up the job, so that the run may begin with any part; in use from then
    // on. The run settings keep what the command line said.
    sysop_state sysop = sysop_state::off;

    std::string input_dir;
    std::string typed_name;  // as the user gave it, without directory and extension
    std::string base_name;
    std::string metafile_path;
    std::string unfinished_path;  // where the metafile grows

    int part_count = 0;
    int first_part_count = 0;
    std::uint32_t last_line_bytes = line_bytes;
    long corrupted = 0;
    long rebuilt = 0;
    bool lines_missing = false;
    std::string output_name;
    std::uint64_t bytes_written = 0;

    buffered_file part;
    block_line_reader part_lines;  // the open part, read through its block
    conversion_undoer undoer;      // the open part's lines as they were sent
    bool part_read = false;        // the open part has given its last line
    char piece[read_max + 1];      // the piece last read from the part
    // A line read ahead while the header was looked for, given again first.
    char held[read_max + 8];
    std::size_t held_length = 0;
    bool line_held = false;
    // Grows at unfinished_path; one this run did not give a name of its own
    // goes with the run, also when a failed write ends it.
    created_file metafile;
    metafile_block pending;  // written, not yet handed to the metafile
    // A run without -sysop that lacks part 1 begins at the first part there
    // is, when recovery files may rebuild what is missing.
    bool starts_without_part_one = false;
    // Whether recovery files of this file lie beside the parts (asked once).
    std::optional<bool> recovery_files_usable;
    bool parts_missing = false;  // and stood in for a part not there

    // What makes a part one of this file's version: its header's fields,
    // and its footer's timestamp and check of the whole file. Part 1 gives
    // them where it is there with its footer; otherwise most parts do.
    version_identity set;
    bool set_by_part_one = false;
    // The check of the metafile's bytes so far, in their order.
    std::uint32_t crc_register = file_crc_start;
    // Lines taken after line repair: when the finished file does not match
    // the sender's check, these are the ones that may be wrong.
    std::vector<std::uint32_t> repaired_lines;
    std::vector<int> other_version_parts;
    // What -k may remove: the parts as this run read them, and the other
    // files of the name as it found them.
    removable_files removable;

    // The part being read, its lines gathered until its footer tells
    // whether they are this version's.
    int part_number = 0;
    std::string display_name;
    int last_line_index = 0;
    std::array<line_state, max_lines_per_part> staged{};
    // The checks of the line look_at_next_line last found unsound, which
    // its repair starts from.
    line_check_values unsound_checks;

    decoding(index_info& record, overwrite_queries& asked) : info(record), queries(asked) {}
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
    // Only this run's own file goes: whatever else was put at its name stays.
    run.metafile.discard();
    run.part.close();
    return result;
}

// A complete metafile that is not moved to the output name (the user
// declined, or its length is wrong) stays under the metafile's own name.
void keep_metafile(decoding& run) { (void)place_or_say(run.metafile, run.metafile_path, 0); }

// Stores the index info in the metafile this run created, which then takes
// the metafile's name.
result_code store_and_name_metafile(decoding& run) {
    return store_created_metafile(run.metafile, run.info, run.metafile_path);
}

// Room for one more line's bytes at the end of what is pending.
std::uint8_t* pending_room(decoding& run) { return run.pending.bytes.get() + run.pending.used; }

// Takes `count` bytes written at pending_room (at most a part's); full
// blocks go to the metafile and what was over moves to the front.
void commit_pending(decoding& run, std::size_t count) {
    metafile_block& pending = run.pending;
    // The check goes over the bytes while the cache still holds them.
    run.crc_register = file_crc_update(run.crc_register, pending.bytes.get() + pending.used, count);
    pending.used += count;
    run.bytes_written += count;
    while (pending.used >= metafile_block_size) {
        put_output_bytes(pending.bytes.get(), metafile_block_size, run.metafile.get());
        pending.used -= metafile_block_size;
        std::memmove(pending.bytes.get(), pending.bytes.get() + metafile_block_size, pending.used);
    }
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
    run.line_held = false;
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
    if (run.line_held) [[unlikely]] {
        run.line_held = false;
        line = run.held;
        length = run.held_length;
        return true;
    }
    if (run.undoer.next(line, length)) return true;
    if (!run.part_read && read_piece(run, line, length)) return true;
    return next_gathered_line(run, line, length);
}

// Line k of the part being read did not arrive; its bytes are zero.
void mark_line_missing(decoding& run, int k) {
    show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt, "decoding...");
    ++run.corrupted;
    run.info.set_line_missing(static_cast<std::uint32_t>(run.part_number - 1) * run.info.lines_per_part +
                              static_cast<std::uint32_t>(k));
    run.lines_missing = true;
}

// A part after the first whose file is absent (sysop mode only).
void fill_missing_part(decoding& run) {
    const std::uint32_t per_part = run.info.lines_per_part;
    std::uint32_t lines = per_part;
    std::uint64_t bytes = static_cast<std::uint64_t>(per_part) * line_bytes;
    if (run.part_number == run.part_count) {
        lines = lines_of_last_part(run.info);
        const std::uint64_t rest = run.info.length % bytes;
        if (rest != 0) bytes = rest;
    }
    run.corrupted += lines;
    write_zero_bytes(run, bytes);
    const std::uint32_t first = static_cast<std::uint32_t>(run.part_number - 1) * per_part;
    for (std::uint32_t g = first; g < first + lines; ++g) run.info.set_line_missing(g);
    run.lines_missing = true;
}

// The part being read is the first of a run that may begin with any part:
// its header tells what the file is.
bool begins_the_run(const decoding& run) {
    return run.sysop == sysop_state::asked || (run.starts_without_part_one && !run.metafile.get());
}

bool first_part_processed(const decoding& run) { return run.part_number == 1 || begins_the_run(run); }

// Recovery files exist to rebuild lost lines on the spot, a whole lost part
// included: a run without -sysop goes on without a part only when files of
// this very file are there, and then asks, as -sysop does, only for what
// they cannot rebuild. Says so of the part `missing` when it goes on.
bool recovery_stands_in(decoding& run, const std::string& missing) {
    if (!run.recovery_files_usable)
        run.recovery_files_usable = recovery_files_belong(run.input_dir, run.base_name, run.info);
    if (!*run.recovery_files_usable) return false;
    say("\n'%s': Not found. Its lines are rebuilt from the recovery files as far as they can be.\n", missing.c_str());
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

// Keeps the line just read, to be given again by next_part_line.
void hold_line(decoding& run, const char* line, std::size_t length) {
    const std::size_t kept = std::min(length, static_cast<std::size_t>(read_max));
    std::memcpy(run.held, line, kept);
    run.held[kept] = '\0';
    run.held_length = kept;
    run.line_held = true;
}

enum class header_search { found, data_first, none };

// Reads up to the part's header line. A data line that comes first (both
// its checks hold) shows that the header was lost on the way: it is kept
// for the part's lines.
header_search find_header_line(decoding& run, char*& line) {
    for (;;) {
        std::size_t length = 0;
        if (!next_part_line(run, line, length)) return header_search::none;
        if (std::strncmp(line, header_mark, 7) == 0) return header_search::found;
        if (length >= line_chars && data_line_intact(line)) {
            hold_line(run, line, length);
            return header_search::data_first;
        }
    }
}

// Whether the line after a header without its marker pair carries eighth
// bits (it is kept for the part): then the header was cut or damaged on the
// way, not stripped of bit 8 with everything else.
bool eighth_bits_follow(decoding& run) {
    char* line = nullptr;
    std::size_t length = 0;
    if (!next_part_line(run, line, length)) return false;
    bool eighth = false;
    for (std::size_t i = 0; i < length; ++i) eighth = eighth || (static_cast<unsigned char>(line[i]) & 0x80u);
    hold_line(run, line, length);
    return eighth;
}

// A header without its marker pair lost bit 8 on the way, unless the line
// shows the markers in a form that a conversion left of them: then the
// message names that conversion and how to undo it.
void say_bit8_stripped(const decoding& run, std::string_view seen) {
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
result_code read_part_header(char* line, part_header& header) {
    header_fields fields;
    const header_state state = read_checked_header(line, fields);
    if (state == header_state::bit8_stripped) return result_code::bit8_stripped;
    header.lines_per_part = parse_hex_field(fields.lines_per_part_word.c_str());
    if (state != header_state::sound || header.lines_per_part < 1 ||
        header.lines_per_part > static_cast<std::uint32_t>(max_lines_per_part) || fields.length < 1 ||
        fields.length > max_file_length || fields.parts < 1)
        return result_code::header_corrupted;
    header.part = fields.part;
    header.parts = fields.parts;
    header.name = safe_received_name(without_directory(to_lower(fields.name)));
    // The metafile's index info holds 12 characters of the name.
    if (header.name.size() > header_name_max) header.name.resize(header_name_max);
    header.length = static_cast<std::uint32_t>(fields.length);
    header.extended_name_follows = extended_name_follows(fields);
    return result_code::ok;
}

// ---- versions ------------------------------------------------------------------

version_identity identity_of(const part_header& header) {
    version_identity identity;
    identity.name = header.name;
    identity.parts = header.parts;
    identity.length = header.length;
    identity.lines_per_part = header.lines_per_part;
    return identity;
}

bool same_header_fields(const version_identity& a, const version_identity& b) {
    return a.parts == b.parts && equals_ignoring_case(a.name, b.name) && a.length == b.length &&
           a.lines_per_part == b.lines_per_part;
}

void take_footer_fields(version_identity& identity, const footer_fields& footer) {
    identity.has_footer = true;
    identity.timestamp = footer.timestamp;
    identity.file_crc = footer.file_crc;
}

// The set's version, once a footer tells it, is what the index info and
// the recovery files are held against.
void settle_version(decoding& run) {
    run.info.timestamp = run.set.timestamp;
    run.info.file_crc = run.set.file_crc;
}

// A footer of the same version: the same time, and the same check of the
// whole file where both carry one.
bool same_footer_fields(const version_identity& set, const footer_fields& footer) {
    return footer.timestamp == set.timestamp &&
           (!footer.file_crc || !set.file_crc || *footer.file_crc == *set.file_crc);
}

// The header and footer of one part file, read on their own.
std::optional<version_identity> read_part_identity(const std::string& path) {
    file_handle file(open_for_reading(path));
    if (!file) return std::nullopt;
    std::optional<version_identity> identity;
    char line[read_max + 8];
    while (read_text_line(line, read_max, file.get()) && !(line[0] == '\0' && std::feof(file.get()))) {
        if (!identity && std::strncmp(line, header_mark, 7) == 0) {
            part_header header;
            if (read_part_header(line, header) == result_code::ok) identity = identity_of(header);
        } else if (identity && std::strncmp(line, footer_mark, 8) == 0) {
            footer_fields footer;
            if (read_footer(line, footer)) take_footer_fields(*identity, footer);
            break;
        }
    }
    return identity;
}

// The version most of the part files beside the first are of, where part 1
// cannot tell (it is not there, or its footer was lost); `header` narrows it
// to the parts whose header agrees with part 1's. Ties go to the lower part.
std::optional<version_identity> survey_versions(const decoding& run, const version_identity* header) {
    struct tally {
        version_identity identity;
        int count = 0;
    };
    std::vector<tally> tallies;
    for (int n = 1; n <= max_parts; ++n) {
        const file_lookup part = look_up_file(run.input_dir +
                                              numbered_name(run.base_name, 'p', static_cast<unsigned>(n)));
        if (!part.found) continue;
        const std::optional<version_identity> identity = read_part_identity(part.path);
        if (!identity || !identity->has_footer || (header && !same_header_fields(*identity, *header))) continue;
        auto same = [&](const tally& t) {
            return same_header_fields(t.identity, *identity) && t.identity.timestamp == identity->timestamp &&
                   t.identity.file_crc == identity->file_crc;
        };
        auto it = std::find_if(tallies.begin(), tallies.end(), same);
        if (it == tallies.end()) tallies.push_back({*identity, 1});
        else ++it->count;
    }
    const tally* best = nullptr;
    for (const tally& t : tallies)
        if (!best || t.count > best->count) best = &t;
    if (!best) return std::nullopt;
    return best->identity;
}

// A DOS date and time as the user reads it.
std::string sent_time(std::uint32_t timestamp) {
    const unsigned date = timestamp >> 16, time = timestamp & 0xFFFFu;
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", 1980 + (date >> 9), (date >> 5) & 15u, date & 31u,
                  time >> 11, (time >> 5) & 63u);
    return text;
}

// Whose version the set is: part 1's, or that of most parts.
const char* set_source(const decoding& run) { return run.set_by_part_one ? "part 1" : "the other parts"; }

void say_other_version(decoding& run, const std::string& detail) {
    say("\a\n'%s' is part %d of another version of '%s' (%s). Its lines are not used.\n",
        printable(run.input_dir + run.display_name).c_str(), run.part_number, printable(run.info.long_name).c_str(),
        detail.c_str());
}

// Why the header of the part being read is not the set's, said in full.
void say_other_header(decoding& run, const part_header& header) {
    const version_identity& set = run.set;
    char detail[200];
    if (!equals_ignoring_case(header.name, set.name)) {
        say("\a\n'%s' holds part %d of '%s', not of '%s'. Its lines are not used.\n",
            printable(run.input_dir + run.display_name).c_str(), header.part, printable(header.name).c_str(),
            printable(run.info.long_name).c_str());
        return;
    }
    if (header.lines_per_part != set.lines_per_part && header.length == set.length) {
        say("\a\n'%s' was encoded with %u lines per part, the set with %u; encode it again with the\n"
            "set's split: -s %u. Its lines are not used.\n",
            printable(run.input_dir + run.display_name).c_str(), static_cast<unsigned>(header.lines_per_part),
            static_cast<unsigned>(set.lines_per_part), static_cast<unsigned>(set.lines_per_part));
        return;
    }
    std::snprintf(detail, sizeof detail, "%lu bytes in %d parts; %s %lu bytes in %d parts",
                  static_cast<unsigned long>(header.length), header.parts, set_source(run),
                  static_cast<unsigned long>(set.length), set.parts);
    say_other_version(run, detail);
}

void say_other_footer(decoding& run, const footer_fields& footer) {
    std::string detail;
    if (footer.timestamp != run.set.timestamp)
        detail = "sent " + sent_time(footer.timestamp) + "; " + set_source(run) + " " + sent_time(run.set.timestamp);
    else
        detail = "sent at the same time, " + sent_time(footer.timestamp) + ", with other contents than " +
                 set_source(run);
    say_other_version(run, detail);
}

// The first part read sets up the job: what the transferred file is and
// what it will be called. Without part 1, most parts tell what it is.
void set_up_job(decoding& run, const part_header& header) {
    run.set = identity_of(header);
    if (header.part != 1) {
        if (const std::optional<version_identity> most = survey_versions(run, nullptr)) {
            run.set = *most;
            settle_version(run);
        }
    } else {
        run.set_by_part_one = true;
    }
    run.first_part_count = run.set.parts;
    run.info.name = run.set.name;
    run.info.length = run.set.length;
    run.info.lines_per_part = run.set.lines_per_part;
    run.part_count = run.set.parts;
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
    return same_header_fields(identity_of(header), run.set);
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
    // Open for reading too: every later step works through this handle.
    if (!run.metafile.create(run.unfinished_path, name_in_use::replaced, new_file_use::update)) {
        say("\a\n'%s': Can't create. Break.\n", run.unfinished_path.c_str());
        return result_code::cannot_open;
    }
    run.pending.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(metafile_block_size + largest_part + line_bytes);
    run.pending.used = 0;
    if (!settings.console_redirected) say("File         Pt# of# Errors Rebuilt   Status\n");
    run.corrupted = 0;
    if (run.part_number > 1) {
        const std::uint32_t before = static_cast<std::uint32_t>(run.part_number - 1) * run.info.lines_per_part;
        write_zero_bytes(run, static_cast<std::uint64_t>(before) * line_bytes);
        for (std::uint32_t g = 0; g < before; ++g) run.info.set_line_missing(g);
        run.corrupted = before;
        run.lines_missing = true;
    }
    show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, 0, "decoding...");
    return result_code::ok;
}

// Where a part of the set begins without a header of its own, the set's
// header stands in for it: the part is read as the set has it, and its
// footer must name it before its lines are used.
bool stand_in_header(decoding& run, part_header& header) {
    if (run.set.parts == 0) {
        // The first part read: what the other parts say the set is.
        const std::optional<version_identity> most = survey_versions(run, nullptr);
        if (!most) return false;
        run.set = *most;
    }
    header.part = run.part_number;
    header.parts = run.set.parts;
    header.name = run.set.name;
    header.length = run.set.length;
    header.lines_per_part = run.set.lines_per_part;
    header.extended_name_follows = false;  // its place would not be known
    return true;
}

void say_headerless(const decoding& run) {
    say("\a\n'%s': its header was lost or damaged beyond repair: its footer must say which\n"
        "part it is before its lines are used.\n",
        printable(run.input_dir + run.display_name).c_str());
}

// Finds the part's header line and reads it into `header`; where it was
// lost or damaged beyond repair, the set's header stands in, and
// `headerless` tells so. ok, or the result that ends the job.
result_code find_part_header(decoding& run, part_header& header, bool& headerless) {
    char* line = nullptr;
    const header_search search = find_header_line(run, line);
    result_code state = search == header_search::found ? read_part_header(line, header) : result_code::no_header;
    // Stripped of bit 8 is said only where the lines that follow lost it too.
    if (state == result_code::bit8_stripped) {
        const std::string seen(run.undoer.last_line().empty() ? std::string_view(line) : run.undoer.last_line());
        if (!eighth_bits_follow(run)) {
            say_bit8_stripped(run, seen);
            return abandon_decoding(run, result_code::bit8_stripped);
        }
    }
    headerless = state != result_code::ok;
    if (headerless) {
        const bool lost_before_any_line = search == header_search::none;
        if (lost_before_any_line || !stand_in_header(run, header)) {
            if (search != header_search::found) {
                say("\a'%s': XAVRO-startline ", run.display_name.c_str());
                say("not found. Break.\n");
                return abandon_decoding(run, result_code::no_header);
            }
            say_header_corrupted(run);
            return abandon_decoding(run, result_code::header_corrupted);
        }
        say_headerless(run);
    }
    // A header that passed as read (repaired, perhaps) shows that the part
    // was not converted.
    if (!headerless && !run.undoer.last_form_mapped()) run.undoer.settle_as_sent();
    return result_code::ok;
}

// The index of the last line of part `part` in a version laid out as
// `layout` says: the last part holds the rest of the file's lines.
int last_line_index_of(const version_identity& layout, int part) {
    const std::uint32_t lines_per_part = layout.lines_per_part;
    const std::uint64_t total = (static_cast<std::uint64_t>(layout.length) + 61) / line_bytes;
    const auto rest = static_cast<std::uint32_t>(total % lines_per_part);
    return part == layout.parts && rest != 0 ? static_cast<int>(rest) - 1 : static_cast<int>(lines_per_part) - 1;
}

// Reads and checks the part's header line; the first part's header sets up
// the job and starts the metafile. ok, or the result that ends the job.
// `belongs` tells whether the part is one of the set's version; `headerless`
// that it has no usable header of its own, so that its footer decides.
result_code read_header(decoding& run, bool& belongs, bool& headerless) {
    part_header header;
    if (const result_code result = find_part_header(run, header, headerless); result != result_code::ok) return result;
    if (header.part == 1 || begins_the_run(run)) set_up_job(run, header);
    // A first file that is not part 1 (outside -sysop) sets up nothing.
    if (run.set.parts == 0) {
        say_header_corrupted(run);
        return abandon_decoding(run, result_code::header_corrupted);
    }
    belongs = belongs_to_job(run, header);
    // Another version's part is read to its footer, as its own header has it.
    run.last_line_index = last_line_index_of(belongs ? run.set : identity_of(header), header.part);
    if (belongs && header.part != run.part_number) {
        say("\a'%s': File does not contain part %03d. It holds part %d; save it as '%s'.\n", run.display_name.c_str(),
            run.part_number, header.part, part_display_name(run.base_name, header.part, run.part_count).c_str());
        // Under -sysop the rest is decoded, and the slot counts as missing.
        if (run.sysop == sysop_state::off || first_part_processed(run)) {
            say("Break.\n");
            return abandon_decoding(run, result_code::wrong_part);
        }
        belongs = false;
        return result_code::ok;
    }
    if (!belongs) say_other_header(run, header);
    if (!first_part_processed(run)) return result_code::ok;
    // The job is set up: the parts that follow must fit it.
    if (run.sysop == sysop_state::asked) run.sysop = sysop_state::in_use;
    if (const result_code result = start_metafile(run); result != result_code::ok) return abandon_decoding(run, result);
    return result_code::ok;
}

// How a part's lines ended.
struct part_ending {
    bool footer_read = false;  // its footer was read whole (and repaired, perhaps)
    footer_fields footer;
    int other_part_from = -1;  // the line number with which another part's lines began
};

// The footer's fields; a damaged one is repaired once.
bool read_part_footer(decoding& run, char* line, footer_fields& footer) {
    const bool repairing = !header_check_holds(line);
    if (repairing)
        show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt,
                        "### rebuilding a line ###");
    const bool read = read_footer(line, footer);
    if (repairing)
        show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt, "decoding...");
    return read;
}

// data_line_intact for the line just read from the part, whose only line
// feed can be its last character: columns 0..68 are all there when the text
// before its first NUL is longer than 69 characters, or exactly 69 without
// ending in the line feed. The reader has measured the text already.
// `trailer` gets the line's trailer when its columns are all there.
bool intact_part_line(const char* line, std::size_t length, trailer_fields& trailer) {
    if (length < line_chars || (length == line_chars && line[line_chars - 1] == '\n')) return false;
    return both_checks_hold(line, trailer);
}

// Where line i of the part being read waits: in its place behind what is
// pending, so that a part of the set's version goes on without a copy.
std::uint8_t* staged_line(decoding& run, int i) { return pending_room(run) + static_cast<std::size_t>(i) * line_bytes; }

// A line whose number does not go on from the last one taken is the same
// line again (a frame the channel repeated), or the first of the next part,
// whose header was lost together with this part's footer.
bool repeats_a_staged_line(decoding& run, const char* line, int i) {
    if (i > run.last_line_index || run.staged[static_cast<std::size_t>(i)] == line_state::missing) return false;
    std::uint8_t bytes[line_bytes];
    unpack_bytes(line, bytes);
    return std::memcmp(bytes, staged_line(run, i), line_bytes) == 0;
}

// The order of the lines taken from the part being read.
struct line_order {
    int last_taken = -1;
    int went_back = -1;  // the number of a line passed over for going back
};

enum class placing { taken, passed_over, other_part };

// Puts a sound line in its place among the part's lines, unless its number
// shows it to be no line of this part, or of another part.
placing place_line(decoding& run, const char* line, trailer_fields trailer, line_state how, line_order& order) {
    const int i = static_cast<int>(trailer.line_number);
    if (i > run.last_line_index) return placing::passed_over;  // no line of this part has that number
    if (i <= order.last_taken) {
        if (repeats_a_staged_line(run, line, i)) return placing::passed_over;
        // One line out of its place is passed over; a second one that
        // goes on from it shows the lines of another part.
        if (order.went_back >= 0 && i > order.went_back) return placing::other_part;
        order.went_back = i;
        return placing::passed_over;
    }
    order.went_back = -1;
    unpack_bytes(line, staged_line(run, i));
    run.staged[static_cast<std::size_t>(i)] = how;
    order.last_taken = i;
    return placing::taken;
}

// Nearly every line of a part is a sound data line that goes on from the
// one before: as many of them as the reader's block holds are taken at
// once, in place, into their places among the part's lines, as
// look_at_next_line and place_line would take them one by one. The first
// line that is not one of them is left for those. False when not even one
// was taken.
bool take_sound_run(decoding& run, line_order& order) {
    if (run.line_held || run.part_read || !run.undoer.passes_whole_lines()) return false;
    const int first = order.last_taken + 1;
    if (first > run.last_line_index) return false;
    std::size_t stride = 0, count = 0;
    const char* text = peek_lines_of(run.part_lines, line_chars, stride, count);
    count = std::min(count, static_cast<std::size_t>(run.last_line_index - first + 1));
    if (count == 0) return false;
    std::size_t taken = take_sound_lines(text, stride, count, static_cast<unsigned>(first), staged_line(run, first));
    // The bytes of a line after one that ends otherwise wait in the place
    // of a line not taken, which its own line or zero bytes fill later.
    taken = lines_ending_alike(run.part_lines, line_chars, stride, taken);
    if (taken == 0) return false;
    pass_peeked_lines(run.part_lines, line_chars, stride, taken);
    run.undoer.pass_whole_line();
    const auto from = static_cast<std::size_t>(first);
    std::fill(run.staged.begin() + static_cast<std::ptrdiff_t>(from),
              run.staged.begin() + static_cast<std::ptrdiff_t>(from + taken), line_state::as_read);
    order.last_taken = first + static_cast<int>(taken) - 1;
    order.went_back = -1;
    return true;
}

// Where line after line arrived with one changed character, as many of
// them as the reader's block holds are repaired and taken at once, as
// look_at_next_line, rebuild_unsound_line and place_line would take them
// one by one; the status row shows the rebuilding once for them all. The
// first line that is not one of them is left for those.
void take_changed_run(decoding& run, line_order& order) {
    if (run.line_held || run.part_read || !run.undoer.passes_whole_lines()) return;
    const int first = order.last_taken + 1;
    if (first > run.last_line_index) return;
    std::size_t stride = 0, count = 0;
    const char* text = peek_lines_of(run.part_lines, line_chars, stride, count);
    count = std::min(count, static_cast<std::size_t>(run.last_line_index - first + 1));
    if (count == 0) return;
    std::size_t taken = take_changed_lines(text, stride, count, static_cast<unsigned>(first), staged_line(run, first));
    taken = lines_ending_alike(run.part_lines, line_chars, stride, taken);
    if (taken == 0) return;
    show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt,
                    run.rebuilt % 2 == 0 ? "### rebuilding a line ###" : "*** rebuilding a line ***");
    pass_peeked_lines(run.part_lines, line_chars, stride, taken);
    run.undoer.pass_whole_line();
    run.rebuilt += static_cast<long>(taken);
    show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt, "decoding...");
    const auto from = static_cast<std::size_t>(first);
    std::fill(run.staged.begin() + static_cast<std::ptrdiff_t>(from),
              run.staged.begin() + static_cast<std::ptrdiff_t>(from + taken), line_state::repaired);
    order.last_taken = first + static_cast<int>(taken) - 1;
    order.went_back = -1;
}

// What the part's next line is, seen in place in the reader's block.
enum class line_in_place {
    sound,    // a data line that arrived sound, taken in place
    unsound,  // a line of a data line's width whose checks fail, taken as read
    unseen,   // anything else, left for next_part_line
};

// Nearly every line of a part is a sound data line and is taken here, in
// place, without a copy: `line` points into the reader's block, and
// `trailer` holds its trailer. A line of that width whose checks fail is
// taken too, in place (its 69 columns), for repair.
line_in_place look_at_next_line(decoding& run, const char*& line, trailer_fields& trailer) {
    if (run.line_held || run.part_read || !run.undoer.passes_whole_lines()) return line_in_place::unseen;
    const char* in_place = peek_line_of(run.part_lines, line_chars);
    // A data line never begins with the footer's blank.
    if (!in_place || in_place[0] == footer_mark[0]) return line_in_place::unseen;
    const bool sound = both_checks_hold(in_place, trailer, run.unsound_checks);
    line = in_place;
    pass_peeked_line(run.part_lines, line_chars);
    run.undoer.pass_whole_line();
    return sound ? line_in_place::sound : line_in_place::unsound;
}

// A line as read that is not sound as it stands, made sound if it can be:
// a prompt a mailbox glued before it is cut off, else line repair tries
// it. `line` then points to the sound line and `trailer` holds its trailer;
// false for a line of no use.
bool make_line_sound(decoding& run, char*& line, std::size_t length, trailer_fields& trailer) {
    if (length > line_chars + 1) {
        // The line counts as rebuilt, as one that gained a character.
        if (const char* inside = find_coded_line(line, length)) {
            line = const_cast<char*>(inside);
            trailer = unpack_trailer(line);
            ++run.rebuilt;
            return true;
        }
    }
    show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt,
                    run.rebuilt % 2 == 0 ? "### rebuilding a line ###" : "*** rebuilding a line ***");
    if (!repair_line(line, repair_mode::data)) return false;
    ++run.rebuilt;
    show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt, "decoding...");
    trailer = unpack_trailer(line);
    return true;
}

// A line of a data line's width seen in place to fail its checks, repaired
// into the piece if it can be, as make_line_sound repairs the line as read:
// `line` then points to the piece and `trailer` holds its trailer.
bool rebuild_unsound_line(decoding& run, const char*& line, trailer_fields& trailer) {
    show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt,
                    run.rebuilt % 2 == 0 ? "### rebuilding a line ###" : "*** rebuilding a line ***");
    if (!repair_changed_data_line(line, run.unsound_checks, run.piece)) return false;
    ++run.rebuilt;
    show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt, "decoding...");
    line = run.piece;
    trailer = unpack_trailer(line);
    return true;
}

// The part's next line as read (not in place), and how it is taken: as
// read, repaired, or not at all (the part's footer or a line of no use).
enum class read_line_use { as_read, repaired, no_data_line, footer };

read_line_use take_read_line(decoding& run, char*& line, std::size_t length, trailer_fields& trailer) {
    // A data line never begins with the footer's blank, so most lines are
    // told apart by their first character.
    if (line[0] == footer_mark[0] && std::strncmp(line, footer_mark, 8) == 0) return read_line_use::footer;
    if (intact_part_line(line, length, trailer)) return read_line_use::as_read;
    return make_line_sound(run, line, length, trailer) ? read_line_use::repaired : read_line_use::no_data_line;
}

enum class line_step { place, skip, stop };

// A line that look_at_next_line did not take as sound: rebuilt, taken as
// read, or the part's footer (`ending` tells of it) or end; `sound`, its
// trailer and how it came are set for a line to place.
line_step take_other_line(decoding& run, line_in_place seen, const char*& sound, trailer_fields& trailer,
                          line_state& how, part_ending& ending) {
    if (seen == line_in_place::unsound) {
        if (!rebuild_unsound_line(run, sound, trailer)) return line_step::skip;
        how = line_state::repaired;
        return line_step::place;
    }
    char* line = run.piece;
    std::size_t length = 0;
    if (!next_part_line(run, line, length)) return line_step::stop;
    const read_line_use use = take_read_line(run, line, length, trailer);
    if (use == read_line_use::footer) {
        ending.footer_read = std::strchr(line, '[') && read_part_footer(run, line, ending.footer);
        return line_step::stop;
    }
    if (use == read_line_use::no_data_line) return line_step::skip;
    if (use == read_line_use::repaired) how = line_state::repaired;
    sound = line;
    return line_step::place;
}

// Gathers the part's data lines up to its footer, or up to the first line
// of another part.
part_ending read_data_lines(decoding& run) {
    part_ending ending;
    run.staged.fill(line_state::missing);
    line_order order;
    // Whether the next line is likely to begin a run of sound lines: where
    // line after line is damaged, the lines are looked at one by one only,
    // and not checked once more by a run that ends at once.
    bool run_likely = true;
    // Likewise whether it begins a run of lines with a changed character.
    bool damage_likely = false;
    for (;;) {
        if (run_likely) run_likely = take_sound_run(run, order);
        else if (damage_likely) take_changed_run(run, order);
        trailer_fields trailer{};
        const char* in_place = nullptr;
        const line_in_place seen = look_at_next_line(run, in_place, trailer);
        if (seen == line_in_place::sound) run_likely = true;
        const char* sound = in_place;
        line_state how = line_state::as_read;
        damage_likely = false;
        if (seen != line_in_place::sound) {
            const line_step step = take_other_line(run, seen, sound, trailer, how, ending);
            damage_likely = seen == line_in_place::unsound && step == line_step::place;
            if (step == line_step::stop) break;
            if (step == line_step::skip) continue;
        }
        if (place_line(run, sound, trailer, how, order) == placing::other_part) {
            ending.other_part_from = order.went_back;
            break;
        }
    }
    return ending;
}

// The part's lines go to the metafile in their order; those that did not
// arrive are zero bytes, marked missing.
void commit_part(decoding& run) {
    const std::uint32_t first = static_cast<std::uint32_t>(run.part_number - 1) * run.info.lines_per_part;
    std::size_t part_bytes = 0;
    for (int k = 0; k <= run.last_line_index; ++k) {
        const bool last_of_file = run.part_number == run.part_count && k == run.last_line_index;
        const std::size_t count = last_of_file ? run.last_line_bytes : line_bytes;
        const line_state state = run.staged[static_cast<std::size_t>(k)];
        if (state == line_state::missing) {
            std::memset(staged_line(run, k), 0, count);
            mark_line_missing(run, k);
        } else if (state == line_state::repaired) {
            run.repaired_lines.push_back(first + static_cast<std::uint32_t>(k));
        }
        part_bytes += count;
    }
    commit_pending(run, part_bytes);
}

// Whether the part's lines, ended as `ending` says, are the set's: their
// footer names this part of this file, of the set's version. The first
// part's footer tells the version, where its header is part 1's; a part 1
// whose footer was lost leaves it to most of the other parts.
bool part_is_the_sets(decoding& run, bool header_belongs, bool headerless, const part_ending& ending) {
    if (!header_belongs) return false;
    if (headerless && (!ending.footer_read || ending.footer.part != run.part_number || ending.other_part_from >= 0)) {
        say("'%s': no footer names the part: its lines are not used.\n",
            printable(run.input_dir + run.display_name).c_str());
        return false;
    }
    if (ending.other_part_from >= 0) {
        say("\a\n'%s': from a line %d on it holds the lines of another part (this part's footer and\n"
            "the next part's header were lost on the way). Those lines are not used.\n",
            printable(run.input_dir + run.display_name).c_str(), ending.other_part_from);
        return true;  // the lines before are this part's: its header and their order say so
    }
    if (!ending.footer_read) return true;
    const footer_fields& footer = ending.footer;
    if (footer.part != 0 && (footer.part != run.part_number || footer.parts != run.set.parts)) {
        say("\a\n'%s': its header names part %d of %d, its footer part %d of %d: its lines\n"
            "cannot be told apart and are not used.\n",
            printable(run.input_dir + run.display_name).c_str(), run.part_number, run.set.parts, footer.part,
            footer.parts);
        return false;
    }
    if (!run.set.has_footer && first_part_processed(run)) {
        take_footer_fields(run.set, footer);
        settle_version(run);
        return true;
    }
    if (!run.set.has_footer) {
        // Part 1 came without its footer: most parts tell the version.
        if (const std::optional<version_identity> most = survey_versions(run, &run.set)) {
            run.set.has_footer = true;
            run.set.timestamp = most->timestamp;
            run.set.file_crc = most->file_crc;
            run.set_by_part_one = false;
            settle_version(run);
        } else {
            take_footer_fields(run.set, footer);
            settle_version(run);
            return true;
        }
    }
    if (same_footer_fields(run.set, footer)) return true;
    say_other_footer(run, footer);
    return false;
}

// Settles the part just read: its lines to the metafile, or every line of
// it missing when it is not the set's.
void settle_part(decoding& run, bool header_belongs, bool headerless, const part_ending& ending) {
    if (part_is_the_sets(run, header_belongs, headerless, ending)) {
        commit_part(run);
        return;
    }
    run.other_version_parts.push_back(run.part_number);
    fill_missing_part(run);
}

// Lines still missing after line repair are rebuilt from the recovery
// files beside the parts before anything is reported: the report then asks
// only for what they could not rebuild. Nothing happens without them.
recovery_outcome rebuild_missing_lines(decoding& run) {
    if (!run.lines_missing || run.bytes_written != run.info.length ||
        !recovery_files_present(run.input_dir, run.base_name))
        return {};
    std::FILE* metafile = run.metafile.get();
    if (std::fseek(metafile, 0, SEEK_SET) != 0) return {};
    show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt,
                    "rebuilding from recovery lines");
    const recovery_outcome outcome = rebuild_from_recovery_files(metafile, run.input_dir, run.base_name, run.info);
    if (std::fflush(metafile) != 0) fatal_write_error();
    if (run.info.missing_count == 0) run.lines_missing = false;
    // Part 1 may have been missing: its long name came with the recovery files.
    run.output_name = transferred_file_name(run.info, run.base_name);
    return outcome;
}

// A complete file is checked against its recovery files, when there are
// any; one that differs is not passed off as the transferred file, and
// the lines that make it differ, where the recovery lines tell them, are
// asked for.
// The check of the bytes written, as they were written, serves while no
// later step has changed them (`rewritten`).
recovery_check check_finished_file(decoding& run, const recovery_outcome& recovered, bool rewritten) {
    if (!recovery_files_present(run.input_dir, run.base_name)) return recovery_check::no_recovery_files;
    std::FILE* file = run.metafile.get();
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return recovery_check::no_recovery_files;
    const std::optional<std::uint32_t> written_crc = rewritten ? std::nullopt
                                                               : std::optional<std::uint32_t>(
                                                                     file_crc_final(run.crc_register));
    return check_against_recovery_files(file, run.input_dir, run.base_name, run.info, run.output_name, recovered,
                                        nullptr, written_crc);
}

// The check of the metafile's bytes, which recovery lines may have changed
// since they were written.
std::optional<std::uint32_t> metafile_crc(decoding& run, bool rewritten) {
    if (!rewritten) return file_crc_final(run.crc_register);
    return whole_file_crc(run.metafile.get(), run.info.length);
}

// A complete file is held against the check of the whole file that the
// footers carry: one that differs is never passed off as the sender's. The
// lines taken after line repair are the ones that can be wrong, and are asked
// for again; when none was, nothing tells the wrong line, and every line is.
void check_whole_file(decoding& run, bool rewritten) {
    if (!run.set.file_crc || run.lines_missing || run.bytes_written != run.info.length) return;
    const std::optional<std::uint32_t> crc = metafile_crc(run, rewritten);
    if (crc && *crc == *run.set.file_crc) return;
    say("\a\nThe decoded bytes of '%s' do not match the sender's check of the whole file\n(CRC-32C %08lX",
        printable(run.output_name).c_str(), static_cast<unsigned long>(*run.set.file_crc));
    if (crc) say("; they give %08lX", static_cast<unsigned long>(*crc));
    say("): they are not the file that was sent.\n");
    const std::uint32_t total = static_cast<std::uint32_t>((static_cast<std::uint64_t>(run.info.length) + 61) /
                                                           line_bytes);
    if (!run.repaired_lines.empty()) {
        say("%zu line%s rebuilt by line repair may be wrong: the error report asks for %s again.\n",
            run.repaired_lines.size(), run.repaired_lines.size() == 1 ? "" : "s",
            run.repaired_lines.size() == 1 ? "it" : "them");
    } else {
        say("No line can be told from the others: the error report asks for all %lu lines again.\n",
            static_cast<unsigned long>(total));
    }
    mark_missing_again(run.info, run.repaired_lines);
    run.corrupted = run.info.missing_count;
    run.lines_missing = true;
}

// The group the parts of this set belong to among the files -k removes.
std::string parts_group(const decoding& run) { return run.part_count == 1 ? "xav" : "p"; }

// Every part has been read: the index info takes what the parts said, the
// last decoded bytes reach the metafile, the recovery files rebuild what
// they can, and the closing row says what came of it.
recovery_outcome finish_lines(decoding& run) {
    run.info.missing_count = static_cast<std::uint32_t>(run.corrupted);
    run.info.timestamp = run.set.timestamp;
    run.info.file_crc = run.set.file_crc;
    flush_pending(run);
    // Kept open: the recovery lines, the checks, the index info and the time
    // all go through this one handle, and only the last step is by name.
    if (std::fflush(run.metafile.get()) != 0 || std::ferror(run.metafile.get())) fatal_write_error();
    const recovery_outcome recovered = rebuild_missing_lines(run);
    if (recovered.usable) {
        char status[40];
        std::snprintf(status, sizeof status, "done, %lu from recovery", static_cast<unsigned long>(recovered.rebuilt));
        show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt, status);
    } else {
        show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt, "done...");
    }
    return recovered;
}

// A file with every line is held against its recovery files, or without
// them against the footers' check of the whole file; lines either finds
// wrong are missing again. invalid when the recovery files disagree with
// it without telling which lines: it is kept as the metafile, not taken.
std::optional<result_code> check_complete_file(decoding& run, const recovery_outcome& recovered, bool rewritten) {
    if (run.lines_missing || run.bytes_written != run.info.length) return std::nullopt;
    const recovery_check check = check_finished_file(run, recovered, rewritten);
    if (check == recovery_check::differs) {
        // With its index info, so that once the recovery files are gone
        // the next run takes it, as the message says.
        (void)store_and_name_metafile(run);
        return result_code::invalid;
    }
    if (check == recovery_check::lines_asked_again) run.lines_missing = true;
    // Recovery files check the whole file themselves, and tell which
    // lines disagree; without them the footers' check does.
    if (check == recovery_check::no_recovery_files) check_whole_file(run, rewritten);
    return std::nullopt;
}

// With -k, the files the decoded file makes obsolete go: the parts, any
// correction files and reports, and the recovery files.
void remove_obsolete_after_success(const decoding& run) {
    if (settings.kill_obsolete == kill_mode::off) return;
    const bool recovery_files = recovery_files_present(run.input_dir, run.base_name);
    delete_obsolete(run.base_name, run.input_dir, run.removable, {parts_group(run), "cor", "c", "err", "e"},
                    run.part_count,
                    recovery_files ? obsolete_layout::blank_line_before : obsolete_layout::blank_lines_around);
    if (recovery_files)
        delete_obsolete(run.base_name, run.input_dir, run.removable, {"f"}, 0, obsolete_layout::blank_line_after);
}

// The complete metafile becomes the transferred file, once the user agrees
// to replace a file of that name.
result_code place_decoded_file(decoding& run, const recovery_outcome& recovered) {
    std::string output_path = join_path(settings.output_dir, run.output_name);
    // A directory, pipe or device at the name cannot be replaced: the
    // decoded bytes stay in the metafile, with the index info that lets
    // the next run put them in place once the name is free.
    if (in_the_way(output_path)) {
        if (store_and_name_metafile(run) == result_code::ok)
            say("The decoded file is kept in '%s'. Once '%s' is out of the way,\n"
                "the same command puts it in place.\n",
                printable(run.metafile_path).c_str(), printable(output_path).c_str());
        return result_code::write_failed;
    }
    const overwrite_answer answer = ask_overwrite(run.queries, nullptr, output_path, new_name::offered, output_name_max,
                                                  overwrite_notice::when_replaced);
    if (answer == overwrite_answer::declined) {
        keep_metafile(run);
        return result_code::declined;
    }
    // Said once it is true: a replacement that fails ends the run with
    // its own message, and the older file is still there.
    if (!place_or_say(run.metafile, output_path, run.info.timestamp)) {
        // The decoded bytes stay, with the index info that lets the
        // next run put them in place.
        if (store_and_name_metafile(run) == result_code::ok)
            say("The decoded file is kept in '%s'; the same command puts it in place.\n",
                printable(run.metafile_path).c_str());
        return result_code::write_failed;
    }
    if (answer == overwrite_answer::assumed_yes) say_overwritten(output_path);
    if (!settings.console_redirected) say("\n");
    remove_obsolete_after_success(run);
    if (recovered.usable) say_rebuilt_from_recovery(recovered.rebuilt);
    say("\nDecoding successful! '%s', %ld bytes.\n", printable(output_path).c_str(),
        static_cast<long>(run.info.length));
    return result_code::ok;
}

// Stores the index info and gives the metafile its name, then writes the
// error report. False when either failed: that is no usual incomplete
// decoding, there is nothing to mail back.
bool store_metafile_and_report(decoding& run) {
    return store_and_name_metafile(run) == result_code::ok &&
           write_error_report(run.info, run.base_name) == result_code::ok;
}

// The closing words of a decoding that did not give the file, unless the
// correction that follows says them.
void say_not_successful(const decoding& run) {
    if (run.correction_follows && !settings.console_redirected) return;
    say("\nDecoding of '%s' not successful.\n", printable(run.output_name).c_str());
    if (settings.console_redirected)
        say("\n%ld line%s corrupted, %ld line%s rebuilt.\n", run.corrupted, run.corrupted == 1 ? "" : "s", run.rebuilt,
            run.rebuilt == 1 ? "" : "s");
    // Lines lost with a part that was not there have been named already.
    if (run.sysop == sysop_state::off && !run.parts_missing && run.info.missing_count > run.info.length / 620)
        say("\nWARNING:\n========\nMore than 10%% of all lines are corrupted! Are you sure, "
            "your communications\nprogramm is set correctly to handle XAVRO files (character "
            "conversion ect..)?\nMaybe you didn't get parts of the files because of link "
            "failures?\nOf course, the cause may lie with the originating source...\n\n");
}

// A decoding that ends with lines missing (`report_written` tells whether
// its report could be written), or with a metafile of the wrong length.
result_code finish_incomplete(decoding& run, const recovery_outcome& recovered, bool report_written) {
    if (!settings.console_redirected) say("\n");
    if (recovered.usable) say_rebuilt_from_recovery(recovered.rebuilt);
    say_not_successful(run);
    if (run.bytes_written != run.info.length) {
        if (!run.lines_missing) keep_metafile(run);
        say("\nDecoded file has wrong length! Disk full?\nThis error should never have "
            "occured.....I hoped...\n");
        return result_code::write_failed;
    }
    // The parts go only once the metafile, with its index info, holds what
    // they carried: a metafile still under its unfinished name has none.
    if (settings.kill_obsolete != kill_mode::off && file_missing(run.unfinished_path))
        delete_obsolete(run.base_name, run.input_dir, run.removable, {parts_group(run)}, run.part_count,
                        obsolete_layout::blank_lines_around);
    return report_written ? result_code::decoding_incomplete : result_code::write_failed;
}

// The parts have all been read: the transferred file, or the metafile and
// its error report.
result_code finish(decoding& run) {
    // Recovery lines can have rewritten the metafile only where lines were
    // missing before they came.
    const bool zeros_written = run.lines_missing;
    const recovery_outcome recovered = finish_lines(run);
    if (const std::optional<result_code> refused = check_complete_file(run, recovered, zeros_written)) return *refused;
    if (!run.lines_missing && run.bytes_written == run.info.length) return place_decoded_file(run, recovered);
    const bool report_written = !run.lines_missing || store_metafile_and_report(run);
    return finish_incomplete(run, recovered, report_written);
}

// Every part of the set from the one being read on that is not there,
// named at once, in runs, and how to get them again.
void say_missing_parts(const decoding& run) {
    std::vector<int> missing;
    for (int n = run.part_number; n <= run.part_count && n <= max_parts; ++n)
        if (!look_up_file(run.input_dir + part_display_name(run.base_name, n, run.part_count)).found)
            missing.push_back(n);
    if (missing.empty()) return;
    std::string list;
    for (std::size_t i = 0; i < missing.size();) {
        std::size_t end = i;
        while (end + 1 < missing.size() && missing[end + 1] == missing[end] + 1) ++end;
        if (!list.empty()) list += ", ";
        list += '\'';
        list += part_display_name(run.base_name, missing[i], run.part_count);
        list += '\'';
        if (end > i) {
            list += end == i + 1 ? ", '" : " ... '";
            list += part_display_name(run.base_name, missing[end], run.part_count);
            list += '\'';
        }
        i = end + 1;
    }
    say("Not here: %s (%zu of %d parts). Ask the sender for them: 'xavro %s -r %d' sends\n"
        "part %d again (-r a-b a range).\n",
        printable(list).c_str(), missing.size(), run.part_count, printable(run.info.long_name).c_str(), missing[0],
        missing[0]);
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
    if (!file_missing(joined)) return;
    // Part 1 lost on the way need not hold back the parts that arrived.
    for (int n = 2; n <= max_parts; ++n) {
        if (!look_up_file(run.input_dir + numbered_name(run.base_name, 'p', static_cast<unsigned>(n))).found) continue;
        say("Other parts are here: 'xavro %s -sysop' decodes what arrived and writes an error\n"
            "report that asks the sender for part 1.\n",
            printable(run.input_dir + run.base_name).c_str());
        return;
    }
}

// Chooses the first part's file. ok with `path` and the part number set, or
// the result that ends the job.
result_code choose_first_part(decoding& run, const std::string& reduced_ext, std::string& path, int& first_part) {
    const std::string stem = run.input_dir + run.base_name;
    if (run.sysop == sysop_state::asked && reduced_ext.size() > 1 && reduced_ext[0] == 'p') {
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
    if (run.sysop == sysop_state::asked && reduced_ext.empty()) {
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
    if (run.sysop == sysop_state::off && recovery_files_present(run.input_dir, run.base_name)) {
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

// The set's names from the name the user gave: its directory, the short
// name every file of the transfer has, and the metafile's names. ok with
// `reduced_ext` set, or cannot_open.
result_code take_set_names(decoding& run, const std::string& input_name, std::string& reduced_ext) {
    const path_parts parts = split_path(input_name);
    // A name that ends in its directory (as tab completion leaves it) names
    // no set of parts.
    if (parts.name.empty() && parts.ext.empty()) {
        if (!refuse_directory(input_name)) say("\a\n'%s': Can't open. Break.\n", input_name.c_str());
        return result_code::cannot_open;
    }
    run.input_dir = parts.drive + parts.dir;
    run.typed_name = parts.name;
    std::string name = parts.name;
    reduced_ext = parts.ext;
    reduce_short_name(name, reduced_ext);
    run.base_name = name;
    run.metafile_path = join_path(settings.output_dir, run.base_name + ".xmf");
    run.unfinished_path = join_path(settings.output_dir, run.base_name + unfinished_metafile_ext);
    return result_code::ok;
}

// A metafile of an earlier run is corrected, never decoded over, even one
// saved as README.XMF; with two such variants neither is chosen, nor is
// a third one made beside them. ok when there is none.
result_code look_for_earlier_metafile(const decoding& run) {
    const file_lookup earlier = look_up_file(run.metafile_path);
    if (earlier.ambiguous) return result_code::cannot_open;
    if (!file_missing(earlier.path)) return result_code::metafile_exists;
    // A placement record without its metafile is of a step that was done.
    if (const std::string record = join_path(settings.output_dir, run.base_name + placement_ext);
        probe_path(record) == path_kind::regular)
        (void)remove_file(record);
    return result_code::ok;
}

// The index info starts empty: the first part read tells the file.
void clear_index_info(index_info& info) {
    info.name.clear();
    info.long_name.clear();
    info.length = 0;
    info.timestamp = 0;
    info.lines_per_part = 0;
    info.missing_lines.fill(0);
}

// Opens the first part's file, chosen as choose_first_part does. ok with
// `first_part` set, or the result that ends the job.
result_code open_first_part(decoding& run, const std::string& reduced_ext, int& first_part) {
    std::string first_path;
    if (const result_code result = choose_first_part(run, reduced_ext, first_path, first_part);
        result != result_code::ok)
        return result;
    if (!run.part.adopt(open_for_reading(first_path))) {
        say("\a\n'%s': Can't open. Break.\n", first_path.c_str());
        return result_code::cannot_open;
    }
    if (settings.kill_obsolete != kill_mode::off) run.removable.note_read(first_path, run.part.get());
    start_part_lines(run);
    return result_code::ok;
}

// What became of the file of a part after the first.
enum class next_part_file {
    opened,
    not_there,     // its lines are missing, and the run goes on
    ends_the_job,  // said so
};

next_part_file open_next_part(decoding& run) {
    std::string path;
    if (run.part.adopt(open_any_case_for_reading(run.input_dir + run.display_name, path))) {
        if (settings.kill_obsolete != kill_mode::off) run.removable.note_read(path, run.part.get());
        start_part_lines(run);
        return next_part_file::opened;
    }
    if (run.sysop == sysop_state::off && !recovery_stands_in(run, path)) {
        say("\a\n'%s': Not found. Break.\n\nYou must have all parts to be able to "
            "decode!\n              ===\nGet the missing files and try again.\n",
            path.c_str());
        say_missing_parts(run);
        // Waiting for a lost part is not the only way: with -sysop
        // the sender need only send the lines that are missing.
        say("Or keep what arrived: 'xavro %s -sysop' writes the metafile and an error\n"
            "report that asks the sender for the missing parts.\n",
            (run.input_dir + run.typed_name).c_str());
        return next_part_file::ends_the_job;
    }
    fill_missing_part(run);
    return next_part_file::not_there;
}

// Known once the first part read has been read to its footer (which gave
// the time): whether the file's recovery files stand in for every part
// before it.
bool recovery_stands_in_before(decoding& run, int first_part) {
    bool stands_in = true;
    for (int missing = 1; stands_in && missing < first_part; ++missing)
        stands_in = recovery_stands_in(run, run.input_dir + part_display_name(run.base_name, missing, run.part_count));
    return stands_in;
}

// Reads part run.part_number, header, lines and footer, into the metafile.
// ok to go on with the next part, or the result that ends the job.
result_code decode_part(decoding& run, int first_part) {
    if (run.part_number == 256) {
        say("\a\nMore than 255 parts not allowed. Break.\n");
        return abandon_decoding(run, result_code::too_many_parts);
    }
    run.display_name = part_display_name(run.base_name, run.part_number, run.part_count);
    if (run.part_number != first_part) {
        const next_part_file file = open_next_part(run);
        if (file == next_part_file::ends_the_job) return abandon_decoding(run, result_code::cannot_open);
        if (file == next_part_file::not_there) return result_code::ok;
    }
    bool belongs = false, headerless = false;
    if (const result_code result = read_header(run, belongs, headerless); result != result_code::ok) return result;
    settle_part(run, belongs, headerless, read_data_lines(run));
    if (run.starts_without_part_one && run.part_number == first_part && !recovery_stands_in_before(run, first_part)) {
        say_no_first_part(run);
        return abandon_decoding(run, result_code::cannot_open);
    }
    show_status_row(run.display_name, run.part_number, run.part_count, run.corrupted, run.rebuilt, "decoding...");
    run.part.close();
    return result_code::ok;
}

}  // namespace

result_code decode_parts(const std::string& input_name, bool correction_follows, index_info& info,
                         overwrite_queries& queries) {
    decoding run(info, queries);
    run.correction_follows = correction_follows;
    run.sysop = settings.sysop;
    std::string reduced_ext;
    if (const result_code result = take_set_names(run, input_name, reduced_ext); result != result_code::ok)
        return result;
    if (const result_code result = look_for_earlier_metafile(run); result != result_code::ok) return result;
    clear_index_info(info);
    // Taken before any part is read: whatever takes one of these names
    // later is not this run's to remove.
    if (settings.kill_obsolete != kill_mode::off) run.removable.note_present(run.input_dir, run.base_name);
    int first_part = 1;
    if (const result_code result = open_first_part(run, reduced_ext, first_part); result != result_code::ok)
        return result;
    say("\n-----------\nDecoding...\n-----------\n\n");
    for (run.part_number = first_part; run.part_number <= run.part_count; ++run.part_number)
        if (const result_code result = decode_part(run, first_part); result != result_code::ok) return result;
    --run.part_number;  // the last part, for the closing row
    return finish(run);
}

}  // namespace xavro
