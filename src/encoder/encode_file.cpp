// Encoding a file: choosing the part size, naming the parts, and writing each
// part with its head lines, header, extended name, data lines, footer, foot
// lines and termination line; ranges, the joined form and the file list.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <utility>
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

// ---- shared with correction-file creation -----------------------------------

bool open_source(buffered_file& source, const std::string& path, stream_buffering buffering) {
    // Only a regular file holds something to send: a directory holds
    // nothing, and a named pipe or device would keep the run waiting.
    return source.adopt(open_regular_for_reading(path), buffering);
}

result_code source_not_found(const std::string& path) {
    if (refuse_directory(path)) return result_code::cannot_open;
    if (probe_target(path) == path_kind::other) {
        say_not_regular(path);
        return result_code::cannot_open;
    }
    say("\a'%s' not found. Break.\n", path.c_str());
    return result_code::cannot_open;
}

namespace {

// The file at `path` when it may be written again in place: the user's own,
// that one name, and no file this run reads.
std::FILE* own_earlier_file(const std::string& path, const file_identity& source, std::uint64_t& size,
                            file_identity& found) {
    std::FILE* own = reopen_own_file_in_place(path, size, found);
    if (!own) return nullptr;
    const auto same = [&found](const file_identity& other) {
        return other.known && other.device == found.device && other.index == found.index;
    };
    if (same(source) || (settings.console_is_file && same(identity_of_open_file(settings.console)))) {
        std::fclose(own);
        return nullptr;
    }
    return own;
}

}  // namespace

result_code open_output_file(output_file& output, std::string& path, const file_identity& source,
                             overwrite_queries& queries, stream_buffering buffering) {
    output.earlier_size = 0;
    if (output.file.create(path, name_in_use::fails, new_file_use::write, buffering)) return result_code::ok;
    std::uint64_t earlier_size = 0;
    file_identity own_identity;
    std::FILE* own = own_earlier_file(path, source, earlier_size, own_identity);
    // A source that carries the name ("xavro data.p02") must not be written
    // over while it is being read; the user is not asked about a file that
    // cannot be written anyway.
    if (!own && (names_file(path, source) || (settings.console_is_file && same_file(settings.console, path)))) {
        say("\a\n'%s' is being read. Break.\n", path.c_str());
        return result_code::cannot_open;
    }
    const overwrite_answer answer = ask_overwrite(queries, own, path, new_name::not_offered, 12,
                                                  overwrite_notice::when_replaced);
    if (answer == overwrite_answer::declined) return result_code::declined;
    if (own && answer == overwrite_answer::go_ahead) {
        // The name went while it was asked about: the file open is no
        // longer the part's.
        std::fclose(own);
        own = nullptr;
    }
    if (own) {
        output.file.adopt_in_place(own, path, own_identity, buffering);
        output.earlier_size = earlier_size;
    } else if (!output.file.create(path, name_in_use::replaced, new_file_use::write, buffering)) {
        // Anything else is created anew rather than written through: a link
        // at the name is replaced, and another name of the file keeps its
        // bytes; the file can always be made again from its source.
        say("\a\n'%s': Can't open. Break.\n", path.c_str());
        return result_code::cannot_open;
    }
    if (answer == overwrite_answer::assumed_yes) say_overwritten(path);
    return result_code::ok;
}

bool finish_output_file(output_file& output) {
    if (output.get() && output.earlier_size != 0) {
        // What the earlier file held past the new end would be read as
        // lines after the footer.
        std::FILE* file = output.get();
        const std::int64_t written = std::fflush(file) == 0 ? std::ftell(file) : -1;
        const auto end = static_cast<std::uint64_t>(written);
        const std::uint64_t earlier = std::exchange(output.earlier_size, 0);
        if (written < 0 || (end < earlier && set_file_size(file, end) != 0)) return false;
    }
    return finish_output_file(output.file);
}

bool finish_output_file(created_file& output) {
    return output.place(output.path(), 0) == placing::placed && output.close();
}

long source_length(std::FILE* source) {
    if (std::fseek(source, 0, SEEK_END) != 0) return -1;
    const long length = std::ftell(source);
    if (length < 0 || std::fseek(source, 0, SEEK_SET) != 0) return -1;
    return length;
}

int take_line_bytes(std::FILE* source, std::uint8_t* bytes) {
    const std::size_t got = std::fread(bytes, 1, line_bytes, source);
    std::memset(bytes + got, 0, static_cast<std::size_t>(line_bytes) - got);
    return static_cast<int>(got);
}

bool refuse_block_size(std::int32_t block_size) {
    if (block_size >= 0) return false;
    say("\aBlocksize too small: a part must hold at least one line.\nChoose different blocksize. Break.\n");
    return true;
}

bool refuse_range(long range_first, long parts) {
    if (range_first == 0) return false;
    if (range_first > 0 && range_first <= parts) return false;
    say("\aCan't encode part %d of %d... You're pulling my leg!\n", static_cast<int>(range_first),
        static_cast<int>(parts));
    return true;
}

part_plan plan_parts(long length, std::int32_t block_size) {
    part_plan plan;
    long block = block_size;
    if (block_size > 50000) {
        // A request for n parts spreads the lines as evenly as whole lines allow.
        const long wanted = block_size - 50000L;
        const long lines = (length + 61) / line_bytes;
        block = ((lines + wanted - 1) / wanted) * line_bytes;
    }
    if (block == 0 || block > length) block = length;
    if (block > max_block) {
        plan.limited = true;
        block = max_block;
    } else if (block < length && block % line_bytes != 0) {
        // Parts hold whole lines; only an odd request gets here.
        block = (block / line_bytes + 1) * line_bytes;
        if (block > length) block = length;
    }
    plan.block = block;
    plan.lines_per_part = static_cast<unsigned>((block + 61) / line_bytes);
    plan.parts = (length + block - 1) / block;
    return plan;
}

// ---- plain encoding --------------------------------------------------------------

namespace {

constexpr char file_list_name[] = "xavro.fls";

// ---- files of this system are not encoded again ----------------------------------

// How far into a file its framing is looked for: head lines of a format
// file may stand before an encoded file's header line.
constexpr int own_file_pieces = 64;

enum class own_file_kind { none, encoded, correction, error_report };

struct own_file {
    own_file_kind kind = own_file_kind::none;
    header_fields header;  // of an encoded file
};

// What the first lines of the file say it is. Only a header line whose
// check holds counts, so that a letter quoting a header is still encoded.
own_file recognise_own_file(const std::string& path) {
    own_file found;
    // Never waits on a named pipe or device: opening the source says why
    // it is refused.
    file_handle file(open_regular_for_reading(path));
    if (!file) return found;
    char line[line_chars + 16];
    for (int piece = 0; piece < own_file_pieces; ++piece) {
        if (!read_text_line(line, 80, file.get()) || (line[0] == '\0' && std::feof(file.get()))) break;
        if (std::strncmp(line, header_mark, std::strlen(header_mark)) == 0 &&
            read_checked_header(line, found.header) == header_state::sound) {
            found.kind = own_file_kind::encoded;
            break;
        }
        if (std::strncmp(line, correction_line_prefix, std::strlen(correction_line_prefix)) == 0) {
            found.kind = own_file_kind::correction;
            break;
        }
        if (std::strncmp(line, report_line_prefix, std::strlen(report_line_prefix)) == 0) {
            found.kind = own_file_kind::error_report;
            break;
        }
    }
    return found;
}

// The name the sender gave the part's file: the short name of its header
// (the stem of the transferred file's 8.3 name) with the part's extension.
// Empty when the header names nothing usable.
std::string own_part_name(const header_fields& header) {
    std::string name = to_lower(header.name);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    std::string no_ext;
    reduce_short_name(name, no_ext);
    if (name.empty() || header.part < 1 || header.part > header.parts) return {};
    if (header.parts == 1) return name + ".xav";
    return numbered_name(name, 'p', static_cast<unsigned>(header.part));
}

// A received part given to the encoder ("xavro photo.p02") would be
// encoded into parts that write over the other received parts: it is
// refused, with what the user most likely meant, unless -f asks for it.
bool refuse_own_file(const std::string& input_name) {
    if (settings.force) return false;
    const own_file found = recognise_own_file(input_name);
    if (found.kind == own_file_kind::none) return false;
    const path_parts input = split_path(input_name);
    const std::string stem = input.drive + input.dir + input.name;
    const char* what = found.kind == own_file_kind::encoded      ? "an encoded file"
                       : found.kind == own_file_kind::correction ? "a correction file"
                                                                 : "an error report";
    say("\a\n'%s' is %s of this program, not a file to encode.\n", input_name.c_str(), what);
    const std::string part_name = found.kind == own_file_kind::encoded ? own_part_name(found.header) : "";
    if (found.kind == own_file_kind::encoded && equals_ignoring_case(input.ext, ".upl")) {
        // The joined form (-j): the decoder reads parts, so they are cut out first.
        const std::string set_stem = part_name.empty() ? stem : input.drive + input.dir + split_path(part_name).name;
        say("It holds the parts of '%s' joined in one file. To decode them, run\n"
            "'xavro %s -x%s' (it saves them as parts), then 'xavro %s'.\n",
            printable(split_path(set_stem).name).c_str(), printable(input_name).c_str(),
            (input.drive + input.dir).empty() ? "" : " -g", printable(set_stem).c_str());
    } else if (!part_name.empty() && !equals_ignoring_case(part_name, input.name + input.ext)) {
        // A part saved under a name of its own (a mail saved as msg1.txt)
        // is found by the decoder only under the name its set gives it.
        const std::string set_stem = input.drive + input.dir + split_path(part_name).name;
        const std::string saved_as = input.drive + input.dir + part_name;
        if (found.header.parts == 1) say("It holds the one part of '%s'.", split_path(part_name).name.c_str());
        else
            say("It holds part %d of %d of '%s'.", found.header.part, found.header.parts,
                split_path(part_name).name.c_str());
        say(" To decode it, save it as '%s'\nbeside the other parts and run 'xavro %s'; to mend a metafile with it,\n"
            "run 'xavro %s -c' once it has that name.\n",
            saved_as.c_str(), set_stem.c_str(), saved_as.c_str());
    } else if (found.kind == own_file_kind::encoded) {
        say("To decode it with the other parts, run 'xavro %s'; to mend a metafile with it,\n"
            "run 'xavro %s -c'.\n",
            stem.c_str(), input_name.c_str());
    } else if (found.kind == own_file_kind::correction) {
        say("To apply it to its metafile, name it '%s.cor' and run 'xavro %s.cor'.\n", stem.c_str(), stem.c_str());
    } else {
        say("To answer it with a correction file, name it '%s.err' and run 'xavro %s.err';\n"
            "to join it to another report, run 'xavro other.err %s -j'.\n",
            stem.c_str(), stem.c_str(), input_name.c_str());
    }
    say("To encode it all the same, add -f. Break.\n");
    return true;
}

// A part's source bytes and coded lines pass through buffers of their own:
// the source is read in one piece per part instead of 62 bytes at a time
// (straight into the byte buffer, with no stream buffer in between), and
// the part's coded lines (header, extended name, data lines, footer)
// gather in one text that goes to the file in one piece. Without head or
// foot lines, termination line or joining, that text is the whole part and
// the part file needs no buffer of its own: the text goes straight to the
// file in a single write. Otherwise the part file gets a buffer that holds a
// whole part, at most 512 data lines of 71 characters and a few more lines.
constexpr std::size_t part_stream_buffer = 65536;
constexpr std::size_t coded_line_room = line_chars + 2;  // with CR LF

struct part_text {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(max_block + line_bytes);
    std::vector<char> text = std::vector<char>((max_lines_per_part + 3) * coded_line_room);
    std::size_t used = 0;  // characters of `text` not yet written
};

// Everything the parts of one source share.
struct encoding {
    std::string out_dir;
    std::string short_name;   // lower case, at most 8 characters
    std::string header_name;  // upper case 8.3, as the header line carries it
    std::string name_upper;   // short name without extension, upper case
    std::string long_name;    // as typed, without drive and directory
    std::string head, foot;
    long length = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t file_crc = 0;  // of the whole source, in every footer
    part_plan plan;
    bool whole_parts = false;  // every part is its coded lines alone
    part_text lines;
    recovery_fold* fold = nullptr;         // when the parts are written from the source's start
    overwrite_queries* queries = nullptr;  // the run's
    // The names in the parts' directory, before the first part is written,
    // that begin as the parts' names do, whatever their case; `listed` is
    // false when the directory could not be read.
    std::vector<std::string> names_before;
    bool listed = false;
};

// Unbuffered, or with a buffer that holds a whole part.
stream_buffering part_buffering(bool buffered) {
    return buffered ? stream_buffering{true, part_stream_buffer} : unbuffered;
}

// The directory named for the parts must be one: otherwise every part would
// fail to open with a message that names a part, not the directory.
bool refuse_output_directory(const std::string& directory) {
    const path_kind kind = probe_target(directory);
    if (kind == path_kind::directory) return false;
    // "afile/" is missing to the system when afile is a file: the name
    // without its trailing slashes tells which.
    std::string named = directory;
    while (named.size() > 1 && (named.back() == '/' || (system_name[0] == 'W' && named.back() == '\\')))
        named.pop_back();
    if (kind == path_kind::missing && probe_target(named) == path_kind::missing)
        say("\aOutput directory '%s' not found. Break.\n", printable(directory).c_str());
    else say("\a'%s' is not a directory. Break.\n", printable(directory).c_str());
    return true;
}

// The file part `part` is written to: name.xav for a single part, name.pNN
// for each of several, and name.upl for all of them joined.
std::string part_path(const encoding& e, long part, bool joined) {
    const std::string stem = e.out_dir + e.short_name;
    if (joined) return stem + ".upl";
    if (e.plan.parts == 1) return stem + ".xav";
    return numbered_name(stem, 'p', static_cast<unsigned>(part));
}

// One listing of the parts' directory serves both the look for the source
// at the parts' names and the look for an earlier encoding's files.
void list_part_names(encoding& e) {
    std::vector<std::string> names;
    e.listed = list_directory(e.out_dir, names);
    const std::string prefix = e.short_name + ".";  // the short name is in lower case
    for (std::string& name : names)
        if (to_lower(name).compare(0, prefix.size(), prefix) == 0) e.names_before.push_back(std::move(name));
}

// A source that carries the name of one of its own parts ("xavro data.p02")
// would be written over while it is read. Found before any part is written,
// so that no part of an encoding that cannot finish is left behind.
bool refuse_source_in_the_way(std::FILE* source, const encoding& e, const job_parameters& job, long first) {
    // -r 0 names no last part, and a range may run past the last one.
    const long last = job.range_last == 0 ? e.plan.parts : std::min(job.range_last, e.plan.parts);
    // The source is looked at once, and each name once. Only a name the
    // directory holds can lead to the source, whatever its case: the
    // listing spares a look at every free name of a set written anew.
    const file_identity read = identity_of_open_file(source);
    std::unordered_set<std::string> taken;
    for (const std::string& name : e.names_before) taken.insert(to_lower(name));
    for (long part = first; part <= last; ++part) {
        const std::string path = part_path(e, part, job.join_parts);
        if (e.listed && taken.count(to_lower(path.substr(e.out_dir.size()))) == 0) continue;
        if (!names_file(path, read)) continue;
        say("\a\n'%s' is being read: its parts would be written over it. Nothing was written.\n"
            "Name a directory for the parts (xavro %s <directory>) or rename the file. Break.\n",
            printable(path).c_str(), printable(job.input_name).c_str());
        return true;
    }
    return false;
}

void flush_part_text(std::FILE* out, part_text& lines) {
    if (lines.used > 0) fwrite_unlocked(lines.text.data(), 1, lines.used, out);
    lines.used = 0;
}

// A header-type line and its line end, as write_coded_line writes it.
void add_coded_line(part_text& lines, const char* line) {
    char* end = lines.text.data() + lines.used;
    std::memcpy(end, line, line_chars);
    end[line_chars] = '\r';
    lines.used += line_chars + 1;
    if (settings.line_end == line_end_style::cr_lf) lines.text[lines.used++] = '\n';
}

// The data lines of a part: every line that the rest of the part's block
// holds (a part always holds whole lines, so the block ends on a line), or
// with `to_the_end` every line up to the end of the source. A line that the
// source's end cuts short is completed with zero bytes. Returns the bytes
// taken from the source.
long add_data_lines(std::FILE* out, std::FILE* source, long part_block, bool to_the_end, part_text& lines,
                    recovery_fold* fold) {
    unsigned number = 0;
    long taken = 0;
    while (to_the_end || taken < part_block) {
        const std::size_t wanted = to_the_end ? static_cast<std::size_t>(max_block)
                                              : static_cast<std::size_t>(part_block - taken);
        const std::size_t got = fread_unlocked(lines.bytes.data(), 1, wanted, source);
        if (got == 0) break;
        const std::size_t count = (got + line_bytes - 1) / line_bytes;
        // A source that grows while it is read can fill more than one part's
        // lines; what is gathered then goes out first.
        if (lines.used + (count + 1) * coded_line_room > lines.text.size()) flush_part_text(out, lines);
        std::memset(lines.bytes.data() + got, 0, count * line_bytes - got);
        if (fold) fold_source_bytes(*fold, lines.bytes.data(), got);
        lines.used += pack_lines(lines.bytes.data(), count, number, lines.text.data() + lines.used, settings.line_end);
        number += static_cast<unsigned>(count);
        taken += static_cast<long>(got);
        if (got < wanted) break;
    }
    return taken;
}

void write_termination_line(std::FILE* out) {
    if (!settings.termination_string) return;
    put_text(out, *settings.termination_string);
    put_line_end(out);
}

// Writes part `part` from the source's current position; the caller
// positions the source for the first part of a range. False when the source
// gave another count of bytes than the header announces for the part (it
// shrank or grew while it was read): such a part cannot be decoded.
bool write_part(std::FILE* out, std::FILE* source, encoding& e, long part) {
    const long parts = e.plan.parts;
    long part_block = e.plan.block;
    if (part == parts && parts > 1) {
        part_block = e.length % e.plan.block;
        if (part_block == 0) part_block = e.plan.block;
        part_block = (part_block + 61) / line_bytes * line_bytes;
    }

    write_format_text(out, e.head, e.header_name, static_cast<int>(part), static_cast<int>(parts));

    char line[line_chars + 8];
    const auto lines_field = static_cast<unsigned>((part_block + 61) / line_bytes * 64);
    format_header_line(line, static_cast<int>(part), static_cast<int>(parts), e.header_name, e.length, lines_field,
                       e.plan.lines_per_part);
    add_coded_line(e.lines, line);
    if (part == 1) {
        format_extended_name_line(line, e.long_name);
        add_coded_line(e.lines, line);
    }

    const long taken = add_data_lines(out, source, part_block, parts == 1, e.lines, e.fold);
    const long expected = part < parts ? e.plan.block : e.length - (parts - 1) * e.plan.block;

    format_footer_line(line, e.name_upper, static_cast<int>(part), static_cast<int>(parts), e.timestamp, e.file_crc);
    add_coded_line(e.lines, line);
    flush_part_text(out, e.lines);
    write_format_text(out, e.foot, e.header_name, static_cast<int>(part), static_cast<int>(parts));
    write_termination_line(out);
    return taken == expected;
}

// The check of the whole source, which every footer carries and so must be
// known before the first one: the source is read through once before its
// parts are written, and left at its start. False when it does not hold
// `length` bytes (it changed since its length was taken). Read in blocks of
// four parts: the bytes are only looked at, and each read costs a call.
bool whole_source_crc(std::FILE* source, long length, std::uint32_t& crc) {
    constexpr long crc_block = 4 * max_block;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(length, crc_block)));
    std::uint32_t reg = file_crc_start;
    long taken = 0;
    for (;;) {
        const std::size_t got = fread_unlocked(block.data(), 1, block.size(), source);
        if (got == 0) break;
        reg = file_crc_update(reg, block.data(), got);
        taken += static_cast<long>(got);
    }
    crc = file_crc_final(reg);
    return taken == length && std::fseek(source, 0, SEEK_SET) == 0;
}

result_code write_file_list(const encoding& e) {
    const std::string path = e.out_dir + file_list_name;
    // Created new: a link left at the name is replaced, never written
    // through. An empty or cut list would tell a script of fewer parts, or
    // none: it goes with its owner.
    created_file list;
    if (!list.create(path, name_in_use::replaced)) return result_code::file_list_failed;
    put_text_format(list.get(), "%d %s\n", static_cast<int>(e.plan.parts), e.short_name.c_str());
    return finish_output_file(list) ? result_code::ok : result_code::file_list_failed;
}

// Recovery files always cover the whole source, whatever range of parts
// was written; with -fo they are files of their own, also with -j.
recovery_target recovery_target_of(const encoding& e, const job_parameters& job) {
    return {e.out_dir,   e.short_name,          e.header_name,        e.long_name,       e.head,   e.foot, e.length,
            e.timestamp, e.plan.lines_per_part, job.recovery_percent, job.recovery_only, e.queries};
}

// The bytes a format-file text takes at most in a file: every code at its
// widest (a name with its part's extension is 12 characters).
long format_text_bound(const std::string& text) {
    const long line_end = settings.line_end == line_end_style::lone_cr ? 1 : 2;
    long bytes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            bytes += 12;
            ++i;
        } else {
            bytes += text[i] == '\n' ? line_end : 1;
        }
    }
    return bytes;
}

// -sb names the largest file of the run: head and foot lines of a format
// file take their room from the data lines, like the framing lines the
// block size already leaves out. -1 when no data line is left.
std::int32_t block_within_ceiling(const job_parameters& job, const std::string& head, const std::string& foot) {
    if (job.size_ceiling <= 0 || (head.empty() && foot.empty())) return job.block_size;
    const long line = line_chars + (settings.line_end == line_end_style::lone_cr ? 1 : 2);
    const long room = format_text_bound(head) + format_text_bound(foot);
    const long lines = job.block_size / line_bytes - (room + line - 1) / line;
    return lines < 1 ? -1 : static_cast<std::int32_t>(lines * line_bytes);
}

// Parts of an earlier encoding with another split (name.p0b when this set
// ends at name.p0a, name.xav beside a set of parts, parts beside one .xav)
// would go out with "name.p*" and make the set look like another one: they
// are named, and removed with -k. Regular files alone, found in any case.
// The part number an earlier encoding's file of the name has, when it is no
// part of this set (0 for a .xav beside a set of parts); -1 for any other
// file. `ext` is in lower case.
int stale_part_number(const encoding& e, const std::string& ext) {
    if (ext == "xav") return e.plan.parts > 1 ? 0 : -1;
    if (ext[0] != 'p' || !std::isxdigit(static_cast<unsigned char>(ext[1])) ||
        !std::isxdigit(static_cast<unsigned char>(ext[2])))
        return -1;
    const int part = static_cast<int>(std::strtol(ext.c_str() + 1, nullptr, 16));
    return part >= 1 && (e.plan.parts == 1 || part > e.plan.parts) ? part : -1;
}

// The earlier encoding's files, by part number (0 for .xav), and their
// names, from the listing taken before this set was written: they were
// there already, and this set's own numbers are never counted.
std::vector<std::pair<int, std::string>> stale_parts(const encoding& e) {
    std::vector<std::pair<int, std::string>> stale;
    const std::string prefix = e.short_name + ".";
    for (const std::string& name : e.names_before) {
        const std::string lower = to_lower(name);
        if (lower.size() != prefix.size() + 3 || lower.compare(0, prefix.size(), prefix) != 0) continue;
        const int number = stale_part_number(e, lower.substr(prefix.size()));
        if (number >= 0 && probe_path(e.out_dir + name) == path_kind::regular)
            stale.emplace_back(number, e.out_dir + name);
    }
    std::sort(stale.begin(), stale.end());
    return stale;
}

void deal_with_stale_parts(const encoding& e) {
    const std::vector<std::pair<int, std::string>> stale = stale_parts(e);
    if (stale.empty()) return;
    const std::string first = printable(stale.front().second), last = printable(stale.back().second);
    std::string named = "'" + first + "'";
    if (stale.size() == 2) named += " and '" + last + "'";
    if (stale.size() > 2) named += " ... '" + last + "'";
    const bool one = stale.size() == 1;
    if (settings.kill_obsolete == kill_mode::off) {
        say("\a%s %s from an earlier encoding and not part of this set; -k removes %s.\n", named.c_str(),
            one ? "is" : "are", one ? "it" : "them");
        return;
    }
    int removed = 0;
    for (const auto& part : stale) removed += remove_file(part.second) == 0 ? 1 : 0;
    if (removed == static_cast<int>(stale.size()))
        say("%s, from an earlier encoding and not part of this set, %s removed.\n", named.c_str(),
            one ? "was" : "were");
    else
        say("\a%s %s from an earlier encoding and not part of this set; %d of %d could not be removed.\n",
            named.c_str(), one ? "is" : "are", static_cast<int>(stale.size()) - removed,
            static_cast<int>(stale.size()));
}

// Refusals that need no source: the block size, the recovery percentage and
// the directory named for the parts. The file list of an earlier run goes
// first, before anything can fail, so that a script never takes it for
// this run's.
result_code check_request(const job_parameters& job, const encoding& e) {
    if (settings.file_list && !file_missing(e.out_dir + file_list_name)) remove_file(e.out_dir + file_list_name);
    if (refuse_block_size(job.block_size)) return result_code::write_failed;
    if (job.recovery_percent != 0 && refuse_recovery_percent(job.recovery_percent)) return result_code::write_failed;
    if (job.second_name && refuse_output_directory(*job.second_name)) return result_code::cannot_open;
    return result_code::ok;
}

// Opens the source and takes what every part carries of it: its time, its
// length and the check of the whole file; the format file's head and foot
// lines too. The source is left at its start.
result_code read_source_facts(buffered_file& source, const job_parameters& job, encoding& e) {
    // Unbuffered: the source is read a part's block at a time straight into
    // the part's byte buffer.
    if (!open_source(source, job.input_name, unbuffered)) return source_not_found(job.input_name);
    if (refuse_own_file(job.input_name)) return result_code::write_failed;

    if (job.format_file) {
        const path_parts format = split_path(*job.format_file);
        if (read_format_file(e.out_dir + format.name + format.ext, e.head, e.foot) != result_code::ok)
            return result_code::cannot_open;
    }

    e.timestamp = get_file_timestamp(source.get());
    e.length = source_length(source.get());
    if (e.length < 0) return source_not_found(job.input_name);
    if (e.length == 0) {
        source.close();
        return source_is_empty();
    }

    // No block size helps a file beyond the largest set: say so, rather
    // than send the user trying other sizes.
    constexpr std::int64_t largest_encodable = std::int64_t{max_parts} * max_lines_per_part * line_bytes;
    if (e.length > largest_encodable) {
        say("\a'%s' is %lld bytes long: too large for any block size. The largest file that\n"
            "fits is %lld bytes (255 parts of 512 lines). Break.\n",
            job.input_name.c_str(), static_cast<long long>(e.length), static_cast<long long>(largest_encodable));
        return result_code::too_many_parts;
    }
    // -fo writes no part: its recovery files take the check as they read.
    if (!job.recovery_only && !whole_source_crc(source.get(), e.length, e.file_crc)) {
        say("\a\n'%s' changed while it was read: its length is no longer %ld bytes. Break.\n",
            printable(job.input_name).c_str(), e.length);
        return result_code::write_failed;
    }
    return result_code::ok;
}

// How the source is cut into parts, within -sb's ceiling and the 255 parts
// a set may have.
result_code plan_encoding(const job_parameters& job, encoding& e) {
    const std::int32_t block_size = block_within_ceiling(job, e.head, e.foot);
    if (refuse_block_size(block_size)) return result_code::write_failed;
    e.plan = plan_parts(e.length, block_size);
    if (e.plan.limited) say("Blocksize limited to 512 lines per file.\n");
    if (e.plan.parts > max_parts) {
        say("\aNot more than 255 parts allowed.\nChoose different blocksize. Break.\n");
        return result_code::too_many_parts;
    }
    e.whole_parts = e.head.empty() && e.foot.empty() && !settings.termination_string && !job.join_parts;
    return result_code::ok;
}

// The names the parts are written under and carry in their lines.
void name_parts(const job_parameters& job, encoding& e) {
    const path_parts input = split_path(job.input_name);
    e.long_name = input.name + input.ext;
    e.short_name = input.name;
    std::string short_ext = input.ext;
    reduce_short_name(e.short_name, short_ext);
    // Parts named con.xav or aux.p01 cannot be opened on Windows, wherever
    // they were made: the sender's short name gets a "_" (device names are
    // at most seven characters long, so it still fits). Receivers take the
    // name from the header as always.
    if (is_device_stem(e.short_name)) e.short_name += '_';
    e.header_name = to_upper(short_ext.empty() ? e.short_name : e.short_name + "." + short_ext);
    e.name_upper = to_upper(e.short_name);
}

// The row a terminal shows while part `part` is written.
void show_part_row(const encoding& e, const job_parameters& job, long part, const std::string& path) {
    if (settings.console_redirected) return;
    // Named as the part would be alone, also when it goes into the .upl.
    const std::string shown = job.join_parts ? part_path(e, part, false) : path;
    if (e.plan.parts == 1) say("'%s': Writing.\r", shown.c_str());
    else
        say("'%s': Writing part %03d of %03d.\r", shown.c_str(), static_cast<int>(part),
            static_cast<int>(e.plan.parts));
}

// Writes the parts `first` … (to -r's last part, or the set's). With -j all
// go into `output`, which is left open for the recovery files; otherwise
// each part is placed and closed as it is done. Until then `output` holds
// the part being written, and removes it on every way out.
result_code write_parts(std::FILE* source, encoding& e, const job_parameters& job, long first, output_file& output) {
    const file_identity read = identity_of_open_file(source);
    for (long part = first; part <= e.plan.parts; ++part) {
        std::string path = part_path(e, part, job.join_parts);
        show_part_row(e, job, part, path);
        flush_console();

        if (!output.get()) {
            const result_code opened = open_output_file(output, path, read, *e.queries, part_buffering(!e.whole_parts));
            if (opened != result_code::ok) return opened;
        }

        if (part == first && job.range_first != 0) std::fseek(source, (job.range_first - 1) * e.plan.block, SEEK_SET);
        if (!write_part(output.get(), source, e, part)) {
            say("\a\n'%s' changed while it was read: its length is no longer %ld bytes. Break.\n",
                printable(job.input_name).c_str(), e.length);
            return result_code::write_failed;
        }

        if (std::ferror(output.get())) return write_failed();
        if (job.join_parts) {
            if (e.foot.empty()) {
                put_line_end(output.get());
                put_line_end(output.get());
            }
        } else if (!finish_output_file(output)) {
            return write_failed();
        }
        // -r 0 names no last part: every part is written.
        if (part == job.range_last) break;
    }
    return result_code::ok;
}

// What a log or a pipe gets instead of the rows: the parts written.
void say_encoded(const encoding& e) {
    if (!settings.console_redirected) return;
    const long parts = e.plan.parts;
    say("Encoded '%s%s.%s'", e.out_dir.c_str(), e.short_name.c_str(), parts == 1 ? "xav" : "p01");
    if (parts > 1)
        say(" through '%s' (%ld parts)",
            numbered_name(e.out_dir + e.short_name, 'p', static_cast<unsigned>(parts)).c_str(), parts);
    say(".\n");
}

result_code encode_plain_file(const job_parameters& job, overwrite_queries& queries) {
    encoding e;
    e.queries = &queries;
    e.out_dir = directory_prefix(job.second_name.value_or(""));
    if (const result_code refused = check_request(job, e); refused != result_code::ok) return refused;

    buffered_file source;
    if (const result_code read = read_source_facts(source, job, e); read != result_code::ok) return read;
    if (const result_code planned = plan_encoding(job, e); planned != result_code::ok) return planned;
    name_parts(job, e);

    say("\n-----------\nEncoding...\n-----------\n\n");
    if (refuse_range(job.range_first, e.plan.parts)) return result_code::write_failed;
    const long first = job.range_first == 0 ? 1 : job.range_first;

    // Parts written from the start fold the source into its recovery rows
    // as they read it; a range leaves the rest to be read again.
    recovery_fold fold;
    if (job.recovery_percent != 0 && !job.recovery_only && job.range_first == 0 &&
        start_recovery_fold(fold, recovery_target_of(e, job)))
        e.fold = &fold;

    if (!job.recovery_only) list_part_names(e);
    if (!job.recovery_only && refuse_source_in_the_way(source.get(), e, job, first)) return result_code::cannot_open;

    // The encoded file being written goes on every way out until it is
    // whole: a part cut short by a full disk would be sent as it is.
    output_file output;
    if (!job.recovery_only) {
        const result_code written = write_parts(source.get(), e, job, first, output);
        if (written != result_code::ok) return written;
    }
    if (job.recovery_percent != 0) {
        const result_code written = write_recovery_files(source.get(), recovery_target_of(e, job), output.get(),
                                                         e.fold);
        if (written != result_code::ok) return written;
    }
    if (output.get() && !finish_output_file(output)) return write_failed();

    if (!job.recovery_only) say_encoded(e);
    // Only a whole set written anew makes the others stale.
    if (!job.join_parts && !job.recovery_only && job.range_first == 0 && job.range_last >= e.plan.parts)
        deal_with_stale_parts(e);
    if (job.join_parts && !job.recovery_only)
        say("\n\nCombined output written to '%s%s%s'\n", e.out_dir.c_str(), e.short_name.c_str(), ".upl");
    say("\n\nEncoding successful!\n");

    if (settings.file_list) return write_file_list(e);
    return result_code::ok;
}

}  // namespace

result_code encode_file(const job_parameters& job, overwrite_queries& queries) {
    if (starts_with_ignoring_case(split_path(job.input_name).ext, ".err")) return create_correction_files(job);
    return encode_plain_file(job, queries);
}

}  // namespace xavro
