// The log extractor: a user captures a whole mailbox session into one text
// file; every encoded part, error report, correction file and info file in it
// is written out again under its own name, ready for decoding or correction.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/settings.h"
#include "base/console.h"
#include "base/text_io.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "code/undo_conversion.h"
#include "extract/extract.h"
#include "extract/mime_reader.h"
#include "files/files.h"

namespace xavro {
namespace {

constexpr int max_log_line = 80;
constexpr char table_head[] = "File         Length Lines\n------------ ------ -----\n";

enum class start_kind { part, text, info, other };

// What a start line tells: its kind and the name of the file it starts
// (empty when it yields none).
struct start_line {
    start_kind kind = start_kind::other;
    std::string name;
    bool refused = false;  // a name the log must not give a file of its kind
};

// A part may carry only a part's name, a report or correction file only
// its own kind's, and an info file none of the program's own names: a log
// must never replace a metafile, the format file or the message file, nor
// slip in a hidden file.
bool name_fits_kind(const std::string& name, start_kind kind) {
    const path_parts parts = split_path(name);
    if (parts.name == "xavro" || name[0] == '.') return false;
    if (kind == start_kind::part) return true;  // its extension is the part's own
    if (kind == start_kind::text) return parts.ext == ".err" || parts.ext == ".cor";
    return !names_own_file(name);
}

// The prefix of a start line: 4 for " go_", 3 for "go_" (a capture may lose
// the leading blank), 0 for any other line.
std::size_t start_prefix_length(const char* line) {
    if (std::strncmp(line, " go_", 4) == 0) return 4;
    if (std::strncmp(line, "go_", 3) == 0) return 3;
    return 0;
}

// Reads a decimal word the way a header's part number is read, without the
// overflow a plain conversion would risk on a garbled line.
bool read_part_number(const char* word, int& number) {
    char* end = nullptr;
    const long value = std::strtol(word, &end, 10);
    if (end == word) return false;
    number = value > 0xFFFF ? 0xFFFF : value < -0xFFFF ? -0xFFFF : static_cast<int>(value);
    return true;
}

// The header of a part: part number, "of", number of parts, file name. The
// name loses its extension and is cut to 8 characters; the extension tells
// a single-part file from a numbered part.
std::string part_file_name(const char* line, const char* words) {
    char number_word[max_log_line + 1], of_word[max_log_line + 1], parts_word[max_log_line + 1],
        name_word[max_log_line + 1];
    if (std::sscanf(words, "%80s %80s %80s %80s", number_word, of_word, parts_word, name_word) != 4)
        return {};
    int part = 0;
    if (!read_part_number(number_word, part)) return {};
    std::string name = name_word;
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    if (name.size() > 8) name.resize(8);
    char extension[16];
    if (std::strstr(line, "of 001"))
        std::snprintf(extension, sizeof extension, ".XAV");
    else
        std::snprintf(extension, sizeof extension, ".P%02x", static_cast<unsigned>(part) & 0xFFFF);
    return name + extension;
}

// A recovery file's start line reads like a part's header: its number,
// "of", the number of files and the file name, which gives name.fNN.
std::string recovery_file_name(const char* words) {
    char number_word[max_log_line + 1], of_word[max_log_line + 1], files_word[max_log_line + 1],
        name_word[max_log_line + 1];
    if (std::sscanf(words, "%80s %80s %80s %80s", number_word, of_word, files_word, name_word) != 4) return {};
    int file = 0;
    if (!read_part_number(number_word, file)) return {};
    std::string name = name_word;
    if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos) name.resize(dot);
    if (name.size() > 8) name.resize(8);
    char extension[16];
    std::snprintf(extension, sizeof extension, ".F%02x", static_cast<unsigned>(file) & 0xFFFF);
    return name + extension;
}

// Reports, corrections and info files name themselves in the word after
// their kind word and one more character.
std::string text_file_name(const char* line, std::size_t prefix) {
    if (std::strlen(line) < prefix + 6) return {};
    char word[13];
    if (std::sscanf(line + prefix + 6, "%12s", word) != 1) return {};
    return word;
}

// A name from the log is outside input: it must end up as one plain file
// name inside the output directory, whatever the reduction left of it, and
// not one this system keeps for a device (CON, NUL, COM1 ... on Windows).
bool usable_name(const std::string& name, const std::string& ext) {
    if (name.empty() || name == "." || name == ".." || is_reserved_file_name(name + "." + ext)) return false;
    return name.find_first_of("/\\") == std::string::npos && ext.find_first_of("/\\") == std::string::npos;
}

start_line read_start_line(const char* line, std::size_t prefix) {
    start_line start;
    const char* kind_word = line + prefix;
    std::string raw;
    if (std::strncmp(kind_word, "XQ.", 3) == 0) {
        start.kind = start_kind::part;
        raw = part_file_name(line, kind_word + 3);
    } else if (std::strncmp(kind_word, "text.", 5) == 0) {
        if (!std::strstr(line, ".ERR") && !std::strstr(line, ".COR")) return start;
        start.kind = start_kind::text;
        raw = text_file_name(line, prefix);
    } else if (std::strncmp(kind_word, "fec.", 4) == 0) {
        start.kind = start_kind::part;
        raw = recovery_file_name(kind_word + 4);
    } else if (std::strncmp(kind_word, "info.", 5) == 0) {
        start.kind = start_kind::info;
        raw = text_file_name(line, prefix);
    } else {
        return start;
    }
    if (raw.empty()) return start;
    path_parts parts = split_path(to_lower(raw));
    reduce_short_name(parts.name, parts.ext);
    if (!usable_name(parts.name, parts.ext)) return start;
    start.name = parts.name + "." + parts.ext;
    start.refused = !name_fits_kind(start.name, start.kind);
    return start;
}

std::string output_path(const std::string& name) { return join_path(settings.output_dir, name); }

// Other receivers' reports and the continuation files of a correction carry
// the same name in their start lines: later ones get the next free number.
// A name held in another case (PHOTO.ERR saved by a mailbox) is not free.
// The search for each name goes on from the number the last one took, so
// that a log with many reports of one name takes no longer per report.
std::string numbered_name(const std::string& name, const char* letter,
                          std::map<std::string, unsigned long>& last_numbers) {
    const std::string stem = name.substr(0, name.find_last_of('.'));
    unsigned long& n = last_numbers[stem + letter];
    for (++n;; ++n) {
        char extension[32];
        std::snprintf(extension, sizeof extension, ".%s%02lx", letter, n);
        const std::string path = output_path(stem + extension);
        if (probe_path(path) == path_kind::missing && !case_variant_exists(path)) return stem + extension;
    }
}

[[noreturn]] void write_failed() {
    say("\a\nWrite error. Can't continue. Break.\n");
    throw write_failure{};
}

struct extraction {
    file_handle output;
    unsigned long bytes = 0;
    int lines = 0;
    unsigned long total = 0;
    int started = 0;
    int passed_over = 0;                              // files that could not be written
    std::map<std::string, unsigned long> last_numbers;  // per name and letter

    void finish(bool stop_line_seen) {
        if (stop_line_seen) say("%6lu %5d\n", bytes, lines);
        else say("%6lu %5d -\n", bytes, lines);
        total += bytes;
        std::FILE* file = output.release();
        if (std::ferror(file)) {
            std::fclose(file);
            write_failed();
        }
        if (std::fclose(file) != 0) write_failed();
    }

    void write_line(const char* line, bool restore_blank) {
        if (restore_blank) {
            put_text(output.get(), " ");
            ++bytes;
        }
        put_text(output.get(), line);
        if (std::ferror(output.get())) write_failed();
        const std::size_t length = std::strlen(line);
        bytes += length;
        if (length > 0 && line[length - 1] == '\n') ++bytes;  // the CR of the text file's CR LF
        ++lines;
    }
};

// A log may carry a file under the log's own name (or that of the message
// file of -q): writing it would destroy what is being read.
bool would_overwrite_input(std::FILE* log, const std::string& path) {
    return same_file(log, path) || (settings.console_is_file && same_file(settings.console, path));
}

// Opens the file that a start line names, after the overwrite query. Returns
// 0, or 10 when the user broke off (the query has closed the log then).
result_code start_file(extraction& job, std::FILE* log, const char* line, const start_line& start) {
    std::string name = start.name;
    if (start.kind != start_kind::part &&
        (!file_missing(output_path(name)) || case_variant_exists(output_path(name)))) {
        if (std::strstr(line, ".ERR")) name = numbered_name(name, "e", job.last_numbers);
        else if (std::strstr(line, ".COR")) name = numbered_name(name, "c", job.last_numbers);
    }
    std::string path = output_path(name);
    ++job.started;
    // A directory, pipe or device at the name: this file is passed over,
    // the rest of the log is still extracted.
    if (in_the_way(path)) {
        say("%-12s passed over.\n", name.c_str());
        ++job.passed_over;
        return result_code::ok;
    }
    // The log itself is never offered for overwriting: no query, and no
    // word of it being overwritten.
    const bool names_the_log = would_overwrite_input(log, path);
    const overwrite_answer answer =
        names_the_log ? overwrite_answer::go_ahead : ask_overwrite(log, path, new_name::offered, 12);
    if (answer == overwrite_answer::declined) return result_code::declined;
    if (answer == overwrite_answer::confirmed) say("%s", table_head);  // the query broke into the table
    say("%-12s ", name.c_str());
    if (names_the_log || would_overwrite_input(log, path)) {
        say("\a\n'%s' is being read. Lines passed over.\n", path.c_str());
        ++job.passed_over;
        return result_code::ok;
    }
    // Created new: a link left at the name is replaced, never written through.
    job.output.reset(replace_with_new_file(path));
    if (!job.output) {
        say("\a\n'%s': Can't create. Lines passed over.\n", path.c_str());
        ++job.passed_over;
        return result_code::ok;
    }
    std::setvbuf(job.output.get(), nullptr, _IOFBF, settings.io_buffer_size);
    job.bytes = 0;
    job.lines = 0;
    return result_code::ok;
}

enum class line_mode { write, skip, last };

// The scan of one log: every line the mail reader and the undoer hand on
// goes through take_line.
struct log_scan {
    extraction& job;
    std::FILE* log;
    const std::optional<std::string>& wanted;
    line_mode mode = line_mode::write;
    conversion_undoer undoer;  // the lines of the file being written, as sent
};

// One line (or piece of a longer one) of the log. ok, or declined when the
// user broke off at an overwrite query (which has closed the log).
result_code take_line(log_scan& scan, char* line, std::size_t prefix) {
    extraction& job = scan.job;
    if (prefix > 0) {
        // Every start line ends the file before it, even one that names none.
        if (job.output) job.finish(false);
        const start_line start = read_start_line(line, prefix);
        if (start.kind == start_kind::info) scan.mode = line_mode::skip;
        if (!start.name.empty()) {
            if (start.refused) {
                say("%-12s passed over: the name of one of XAVRO's own files.\n", start.name.c_str());
                ++job.passed_over;
            } else if (scan.wanted && start.name.find(*scan.wanted) == std::string::npos) {
                say("%-12s ------ -----\n", start.name.c_str());
            } else if (start_file(job, scan.log, line, start) == result_code::declined) {
                return result_code::declined;
            }
        }
    }
    if (job.output) {
        bool to_write = true;
        if (std::strncmp(line, " stop_", 6) == 0) {
            scan.mode = line_mode::last;
            if (std::strncmp(line + 6, "info.", 5) == 0) to_write = false;
        }
        if (scan.mode != line_mode::skip && to_write) job.write_line(line, prefix == 3);
        if (scan.mode == line_mode::last) job.finish(true);
    }
    scan.mode = line_mode::write;
    return result_code::ok;
}

result_code take_undone_lines(log_scan& scan) {
    char* form = nullptr;
    std::size_t length = 0;
    while (scan.undoer.next(form, length))
        if (take_line(scan, form, start_prefix_length(form)) == result_code::declined) return result_code::declined;
    return result_code::ok;
}

// A piece of body text as the mail reader hands it on (a NUL follows it).
// The lines of the file being written are handed on as they were sent when
// a gateway converted them, so that the extracted file is the one that was
// mailed.
result_code take_piece(log_scan& scan, std::string_view piece) {
    // A start line that lost its leading blank gets it back here already,
    // so that its checks hold when it is undone; it is written the same.
    char restored[conversion_undoer::piece_max + 8];
    char* text = const_cast<char*>(piece.data());
    std::size_t length = piece.size();
    std::size_t prefix = start_prefix_length(text);
    if (prefix == 3 && length + 2 <= sizeof restored) {
        restored[0] = ' ';
        std::memcpy(restored + 1, text, length + 1);
        text = restored;
        ++length;
        prefix = 4;
    }
    if (!scan.undoer.holding()) {
        if (prefix > 0) scan.undoer.start_file();
        else if (!scan.job.output) return take_line(scan, text, prefix);
    }
    switch (scan.undoer.add(text, length)) {
    case conversion_undoer::step::as_read: return take_line(scan, text, prefix);
    case conversion_undoer::step::held: return result_code::ok;
    case conversion_undoer::step::ready: break;
    }
    return take_undone_lines(scan);
}

}  // namespace

result_code extract_files(const std::string& log_path, const std::optional<std::string>& filter) {
    const std::optional<std::string> wanted = filter ? std::optional(to_lower(*filter)) : std::nullopt;

    say("\n--------------------\nXAVRO file extractor\n--------------------\n");
    if (refuse_directory(log_path)) return result_code::cannot_open;
    file_handle log(open_for_reading(log_path));
    if (!log) {
        say("\a\n'%s': Can't open. Break.\n", log_path.c_str());
        return result_code::cannot_open;
    }
    std::setvbuf(log.get(), nullptr, _IOFBF, settings.io_buffer_size);
    say("\nScanning '%s' for XAVRO-files.\n\n%s", log_path.c_str(), table_head);

    extraction job;
    log_scan scan{job, log.get(), wanted, line_mode::write, {}};
    // Stored mail gives the lines of its bodies, decoded; any other log
    // passes through the mail reader unchanged.
    mime_reader mail(max_log_line);
    char line[max_log_line + 1];
    bool declined = false;
    const auto take_mail_lines = [&]() {
        std::string_view piece;
        while (!declined && mail.next(piece)) declined = take_piece(scan, piece) == result_code::declined;
    };
    // The log is read in large blocks, in the pieces read_text_line gives.
    block_line_reader lines;
    start_block_reading(lines, log.get());
    while (!declined && read_block_line(lines, line, max_log_line)) {
        // The empty text that marks the end of the log is no line of it.
        if (lines.ended) break;
        const std::size_t length = lines.text_length;
        // A line that begins with a NUL byte is no text to the mail reader;
        // a plain log has it counted as it always had.
        if (length == 0) {
            if (mail.kind() == mail_kind::plain) declined = take_piece(scan, line) == result_code::declined;
            continue;
        }
        mail.feed(line, length);
        take_mail_lines();
    }
    if (!declined) {
        mail.finish();
        take_mail_lines();
    }
    if (!declined && scan.undoer.finish() == conversion_undoer::step::ready)
        declined = take_undone_lines(scan) == result_code::declined;
    if (declined) {
        (void)log.release();  // the query has closed it
        return result_code::declined;
    }
    if (job.output) job.finish(false);

    if (job.started > 0)
        say("------------ ====== -----\n      Total: %6lu\n\n%s\n", job.total,
            job.passed_over > 0 ? "Done, but not every file could be written." : "All done!");
    else
        say("No %sfiles found....\n", wanted ? "matching " : "");
    return job.passed_over > 0 ? result_code::cannot_open : result_code::ok;
}

}  // namespace xavro
