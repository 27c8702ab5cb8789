// The log extractor: a user captures a whole mailbox session into one text
// file; every encoded part, error report, correction file and info file in it
// is written out again under its own name, ready for decoding or correction.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <set>
#include <tuple>
#include <vector>
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/settings.h"
#include "base/console.h"
#include "base/text_io.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "charset/undo_conversion.h"
#include "code/code.h"
#include "extract/extract.h"
#include "extract/log_lines.h"
#include "extract/mime_reader.h"
#include "files/files.h"
#include "report/correction_format.h"
#include "report/report.h"

namespace xavro {
namespace {

constexpr int max_log_line = 80;
constexpr char table_head[] = "File         Length Lines\n------------ ------ -----\n";

enum class start_kind { part, text, info, other, unchecked };

// What a start line tells: its kind and the name of the file it starts
// (empty when it yields none).
struct start_line {
    start_kind kind = start_kind::other;
    std::string name;
    bool refused = false;               // a name the log must not give a file of its kind
    bool hidden = false;                // a name beginning with "."
    std::optional<int> unnumbered;      // a recovery file's number that no name carries
    std::optional<part_identity> part;  // a part's header that holds its checks
};

// A part may carry only a part's name, a report or correction file only
// its own kind's, and an info file none of the program's own names: a log
// must never replace a metafile, the format file or the message file.
bool name_fits_kind(const std::string& name, start_kind kind) {
    const path_parts parts = split_path(name);
    if (parts.name == "xavro") return false;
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

// The header of a part: its name loses the extension and is cut to 8
// characters; the extension tells a single-part file from a numbered part.
std::string part_file_name(const part_identity& id) {
    std::string name = id.stem;
    if (name.size() > 8) name.resize(8);
    if (id.parts == 1) return name + ".XAV";
    return numbered_name(name, 'P', static_cast<unsigned>(id.part));
}

// A recovery file's start line reads like a part's header: its number,
// "of", the number of files and the file name, which give name.fNN.
struct recovery_start {
    std::string stem;  // cut to 8 characters
    int number = 0;
};
std::optional<recovery_start> read_recovery_start(const char* words) {
    char number_word[max_log_line + 1], of_word[max_log_line + 1], files_word[max_log_line + 1],
        name_word[max_log_line + 1];
    if (std::sscanf(words, "%80s %80s %80s %80s", number_word, of_word, files_word, name_word) != 4) return {};
    recovery_start start;
    if (!read_part_number(number_word, start.number)) return {};
    start.stem = name_word;
    if (const std::size_t dot = start.stem.find_last_of('.'); dot != std::string::npos) start.stem.resize(dot);
    if (start.stem.size() > 8) start.stem.resize(8);
    return start;
}

// Info files name themselves in the word after their kind word and one more
// character.
std::string info_file_name(const char* line, std::size_t prefix) {
    if (std::strlen(line) < prefix + 6) return {};
    char word[13];
    if (std::sscanf(line + prefix + 6, "%12s", word) != 1) return {};
    return word;
}

// A report's or correction file's start line as its writers make it: one
// blank after the kind word, then the name (at most 12 characters, blanks
// allowed) ending in ".ERR" or ".COR", then the line end. It carries no
// check of its own, so nothing else passes: a garbled one names no file.
std::string checked_text_file_name(const char* line, std::size_t prefix) {
    const char* name = line + prefix + 5;
    if (*name++ != ' ') return {};
    std::string text = name;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.size() < 4 || text.size() > 12 || text[0] == ' ') return {};
    const std::string kind = text.substr(text.size() - 4);
    if (kind != ".ERR" && kind != ".COR") return {};
    for (const char c : text)
        if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) >= 0x7F) return {};
    return text;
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
        start.part = checked_part_header(line);
        if (!start.part) {
            start.kind = start_kind::unchecked;
            return start;
        }
        start.kind = start_kind::part;
        raw = part_file_name(*start.part);
    } else if (std::strncmp(kind_word, "text.", 5) == 0) {
        if (!std::strstr(line, ".ERR") && !std::strstr(line, ".COR")) return start;
        raw = checked_text_file_name(line, prefix);
        if (raw.empty()) {
            start.kind = start_kind::unchecked;
            return start;
        }
        start.kind = start_kind::text;
    } else if (std::strncmp(kind_word, "fec.", 4) == 0) {
        start.kind = start_kind::part;
        const std::optional<recovery_start> recovery = read_recovery_start(kind_word + 4);
        if (!recovery) return start;
        raw = numbered_name(recovery->stem, 'F', static_cast<unsigned>(recovery->number));
        if (raw.empty()) {
            // No name holds that number: a name cut to three characters
            // would be another recovery file's.
            start.name = safe_received_name(to_lower(recovery->stem));
            start.unnumbered = recovery->number;
            start.refused = true;
            return start;
        }
    } else if (std::strncmp(kind_word, "info.", 5) == 0) {
        start.kind = start_kind::info;
        raw = info_file_name(line, prefix);
    } else {
        return start;
    }
    if (raw.empty()) return start;
    const std::size_t slash = raw.find_last_of("/\\");
    const std::string last_component = slash == std::string::npos ? raw : raw.substr(slash + 1);
    if (!last_component.empty() && last_component[0] == '.' && start.kind != start_kind::part) {
        // A name taken as the log gives it: passed over, and said so.
        start.name = safe_received_name(to_lower(raw));
        start.hidden = start.refused = true;
        return start;
    }
    path_parts parts = split_path(to_lower(raw));
    reduce_short_name(parts.name, parts.ext);
    if (!usable_name(parts.name, parts.ext)) return start;
    start.name = parts.name + "." + parts.ext;
    start.refused = !name_fits_kind(start.name, start.kind);
    return start;
}

std::string output_path(const std::string& name) { return join_path(settings.output_dir, name); }

// A run of data lines that came without a header of its own: held until
// the end of the log, when the other parts' headers may tell what it is.
struct headerless_run {
    std::vector<std::string> lines;  // as received, line ends included
    line_sequence numbers;
    std::optional<footer_identity> footer;
};

// Where a set's parts agree: the timestamp of their footers, the number of
// parts and the short name name one set, whose headers give the length and
// the lines per part.
struct set_key {
    std::string stem;
    int parts = 0;
    std::uint32_t timestamp = 0;
    bool operator<(const set_key& other) const {
        return std::tie(stem, parts, timestamp) < std::tie(other.stem, other.parts, other.timestamp);
    }
};
struct set_record {
    part_identity id;
    bool conflicting = false;  // two headers of the set disagree: nothing is taken from it
};

// The file being written goes with its owner as the failure ends the run.
[[noreturn]] void write_failed() {
    say("\a\nWrite error. Can't continue. Break.\n");
    throw write_failure{};
}

// The names of the output directory, in lower case, listed once per run
// and kept up to date with the files the run places: numbering a hundred
// reports of one name looks at no directory again.
struct directory_names {
    bool listed = false;
    std::set<std::string> lower_names;

    bool taken(const std::string& name) {
        if (!listed) {
            listed = true;
            std::vector<std::string> names;
            const path_parts dir = split_path(output_path("x"));
            if (list_directory(dir.drive + dir.dir, names))
                for (const std::string& entry : names) lower_names.insert(to_lower(entry));
        }
        return lower_names.count(to_lower(name)) > 0;
    }
    void add(const std::string& name) {
        if (listed) lower_names.insert(to_lower(name));
    }
};

// What a report or correction file in the log is made of, taken as its
// lines are written: whether its CRC line holds, and its sound lines (the
// lines of its format, each with the part it stands under, and the coded
// lines whose checks hold). A channel that hands a frame on twice, once
// damaged, gives two copies of one file; their sound lines tell a copy of
// the same file from another receiver's report of the same name.
struct text_watch {
    bool report = true;  // an error report; else a correction file
    bool inside = false, ended = false, intact = false, done = false;
    std::uint16_t reg = 0;
    std::string under;  // the part line the lines that follow stand under
    std::set<std::string> sound;
    std::string own_line;   // the report's or correction's own line, as it came
    std::string first_row;  // the first row of a report's coded copy, whose checks hold
    bool named_by_own_line = false;

    // Whether the line is to be written: among a correction's records (from
    // its own line to " P00:") what the channel put between its lines that
    // is none of its lines and no damaged part line either is left out, so
    // that trash after a line marker never stands in for its coded line, nor
    // an empty line for a damaged part line. What stands behind the records
    // is the reader's to judge.
    bool take(const char* written) {
        std::string line = written;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const std::size_t at = report ? report_format_part(line) : correction_format_part(line);
        const data_line coded = read_data_line(written);
        if (coded.plausible) {
            sound.insert("#" + std::string(coded.text.data(), coded.text.size()));
            if (report && coded.number == 0) {
                std::uint8_t bytes[line_bytes];
                unpack_bytes(coded.text.data(), bytes);
                first_row.assign(reinterpret_cast<const char*>(bytes), line_bytes);
            }
        }
        if (at == std::string::npos || at > line.size())
            return report || !inside || ended || coded.plausible || could_be_part_line(line);
        if (own_line.empty() && line.substr(at).starts_with(report ? report_line_prefix : correction_line_prefix))
            own_line = line.substr(at);
        const std::string_view part = std::string_view(line).substr(at);
        check(part);
        if (coded.plausible || part.starts_with(" go_text.") || part.starts_with(" stop_text.") ||
            part.starts_with(report ? report_line_prefix : correction_line_prefix))
            return true;
        if (report ? part.size() == 2 : part.starts_with(" P")) under = part;
        if (report || part.size() < line_chars - 1) sound.insert(under + "|" + std::string(part));
        return true;
    }

    // A correction's part line " P1A:" with one character changed, lost or
    // added: the correction's reader trusts no line after it to the part
    // before, so it stays.
    static bool could_be_part_line(std::string_view line) {
        static constexpr char shape[] = " Px:";  // x: two hex digits
        const auto fits = [](char c, std::size_t at) {
            return at == 2 || at == 3 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c == shape[at < 2 ? at : 3];
        };
        // Matches line[i..] against the shape from `at` with `edits` left.
        const auto match = [&](const auto& self, std::size_t i, std::size_t at, int edits) -> bool {
            if (at == 5) return line.size() - i <= static_cast<std::size_t>(edits);
            if (i < line.size() && fits(line[i], at) && self(self, i + 1, at + 1, edits)) return true;
            if (edits == 0) return false;
            return (i < line.size() && self(self, i + 1, at + 1, edits - 1)) ||  // changed
                   self(self, i, at + 1, edits - 1) ||                           // lost
                   (i < line.size() && self(self, i + 1, at, edits - 1));        // added
        };
        return line.size() >= 4 && line.size() <= 6 && match(match, 0, 0, 1);
    }

    // A file whose start line was lost is named by its own line, which has
    // no check of its own: the name holds when the CRC line holds, or when
    // the report's coded copy begins with that line.
    bool name_confirmed() const {
        if (!named_by_own_line || intact) return true;
        const std::string text = own_line + "\n";
        return !first_row.empty() && first_row.compare(0, std::min(text.size(), first_row.size()), text, 0,
                                                       std::min(text.size(), first_row.size())) == 0;
    }

    // The CRC line's check, as the answering job makes it on the lines of
    // the format: from the own line through the list's end ("00") or the
    // correction's " P00:".
    void check(std::string_view part) {
        if (done || (!inside && !part.starts_with(report ? "XAVRO error" : correction_region_start))) return;
        if (ended) {
            done = true;
            intact = part.size() == 8 && part.starts_with("CRC ") &&
                     std::strtoul(std::string(part.substr(4)).c_str(), nullptr, 16) == reg;
            return;
        }
        inside = true;
        reg = protected_line_crc(reg, part);
        ended = part == (report ? std::string_view("00") : std::string_view(" P00:"));
    }

    // One copy holds no sound line the other lacks: the same file, one of
    // them damaged or cut short (or both the same).
    bool same_file_as(const text_watch& other) const {
        const auto within = [](const std::set<std::string>& a, const std::set<std::string>& b) {
            return std::includes(b.begin(), b.end(), a.begin(), a.end());
        };
        return within(sound, other.sound) || within(other.sound, sound);
    }
    bool better_than(const text_watch& other) const {
        if (intact != other.intact) return intact;
        return sound.size() > other.sound.size();
    }
};

// A report or correction file of this log, whole, held until the end of the
// log: only then is it known which copies are one file, and which copy
// takes the name its start line gives.
struct text_copy {
    created_file file;
    std::string main_name;  // as its start line names it
    std::string path;       // the free name it was written under
    text_watch watch;
};

struct extraction {
    overwrite_queries& queries;
    // Written beside its name (path + "$") and put in place once whole.
    created_file output;
    std::string path;  // where the file being written goes once it is whole
    std::string name;
    std::optional<part_identity> part;  // the header of the part being written
    line_sequence numbers;
    unsigned long bytes = 0;
    int lines = 0;
    unsigned long total = 0;
    int started = 0;
    int passed_over = 0;                                // files that could not be written
    std::map<std::string, unsigned long> last_numbers;  // per name and letter
    // The parts this run put in place, with their intact lines: a later
    // copy of one fills what it lacks.
    struct placed_part {
        line_sequence numbers;
        std::string header, name_line, footer;  // as written
    };
    std::map<std::string, placed_part> placed;
    placed_part writing;  // the lines of the part being written that are no data lines
    std::map<set_key, set_record> sets;
    std::optional<headerless_run> run;
    std::vector<headerless_run> pending;
    // From a part's checked header up to the next start line: the lines
    // after a part's end may be the next part's, which lost its header, and
    // are read as the part's own (undone when a gateway converted them).
    bool in_part_lines = false;
    std::string name_line;  // an extended-name line outside any file, as received
    directory_names names;
    // The locks of the transfers this run writes files of, held to its end:
    // no decoding or correction of one of them runs while its parts and
    // reports are written.
    std::map<std::string, std::unique_ptr<file_lock>> locks;
    std::set<std::string> locks_refused;  // waited for once, in vain
    std::optional<text_watch> watch;      // of the report or correction file being written
    std::string text_name;                // the name its start line gives
    std::vector<text_copy> texts;         // whole, in the order of the log
    bool start_line_made = false;         // the next start line was made from a file's own line

    explicit extraction(overwrite_queries& asked) : queries(asked) {}

    // A file is whole: it takes its name, unless a copy of the same part
    // that this run put there before holds at least as many intact lines.
    void finish(bool stop_line_seen) {
        if (stop_line_seen) say("%6lu %5d\n", bytes, lines);
        else say("%6lu %5d -\n", bytes, lines);
        total += bytes;
        if (std::fflush(output.get()) != 0 || std::ferror(output.get())) write_failed();
        if (watch) {
            keep_text();
            return;
        }
        if (part) {
            if (const auto before = placed.find(path); before != placed.end()) {
                const std::size_t earlier = before->second.numbers.count;
                const std::optional<line_sequence> both = joined(before->second.numbers, numbers);
                if (both ? both->count == earlier : numbers.count <= earlier) {
                    say("%-12s not used: the copy before it holds as many intact lines or more.\n", name.c_str());
                    output.discard();
                    writing = {};
                    return;
                }
                if (both && both->count > numbers.count) write_joined(before->second, *both);
            }
        }
        const placing put = output.place(path, 0);
        if (put == placing::write_failed) write_failed();
        if (put != placing::placed) {
            say("\a\n'%s': Can't create. Lines passed over.\n", path.c_str());
            output.discard();
            ++passed_over;
        } else {
            if (!output.close()) write_failed();
            if (part) {
                writing.numbers = std::move(numbers);
                placed[path] = std::move(writing);
            }
            names.add(split_path(path).name + split_path(path).ext);
        }
        part.reset();
        numbers = {};
        writing = {};
    }

    // The intact lines of two copies of one part, together; none when the
    // copies hold different lines under one number (they are not of one
    // version).
    static std::optional<line_sequence> joined(const line_sequence& a, const line_sequence& b) {
        const bool a_longer = a.taken.size() >= b.taken.size();
        line_sequence both = a_longer ? a : b;
        const line_sequence& other = a_longer ? b : a;
        for (std::size_t n = 0; n < other.taken.size(); ++n) {
            if (!other.held[n]) continue;
            if (both.held[n]) {
                if (both.taken[n] != other.taken[n]) return std::nullopt;
                continue;
            }
            both.taken[n] = other.taken[n];
            both.held[n] = true;
            ++both.count;
        }
        both.last = std::max(a.last, b.last);
        return both;
    }

    // The copy being finished is written again with the lines of the copy
    // before it that it lacks, in the order of their numbers.
    void write_joined(const placed_part& before, const line_sequence& both) {
        const placed_part now = std::move(writing);
        if (!output.create(path + "$", name_in_use::replaced)) return;  // the copy as it came stays lost
        bytes = 0;
        lines = 0;
        writing = {};
        write_line(!before.header.empty() ? before.header.c_str() : now.header.c_str(), false);
        const std::string& extended_name = !before.name_line.empty() ? before.name_line : now.name_line;
        if (!extended_name.empty()) write_line(extended_name.c_str(), false);
        for (std::size_t n = 0; n < both.taken.size(); ++n)
            if (both.held[n])
                write_line((std::string(both.taken[n].data(), both.taken[n].size()) + "\n").c_str(), false);
        const std::string& footer = !now.footer.empty() ? now.footer : before.footer;
        if (!footer.empty()) write_line(footer.c_str(), false);
        numbers = both;
        say("%-12s joined with the copy before it: %lu intact lines.\n", name.c_str(),
            static_cast<unsigned long>(both.count));
    }

    void keep_text() {
        if (watch->named_by_own_line) {
            // A correction for a transfer in this directory names itself too.
            const bool confirmed = watch->name_confirmed() ||
                                   (!watch->report && names.taken(split_path(path).name + ".xmf"));
            if (!confirmed) {
                say("%-12s not used: its start line was lost, and its own line, which names it, is damaged.\n",
                    name.c_str());
                output.discard();
                watch.reset();
                return;
            }
            say("%-12s its start line was lost; named by its own line.\n", name.c_str());
        }
        texts.push_back(text_copy{std::move(output), text_name, path, std::move(*watch)});
        watch.reset();
        part.reset();
        numbers = {};
    }

    // The reports and correction files of the log take their names: of the
    // copies of one file the best one alone, the intact one before any
    // damaged one; the reports of other receivers under the same name take
    // the names after it, in the order of the log.
    void place_texts() {
        std::vector<text_copy*> kept;
        std::vector<std::string> free_names;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            text_copy& copy = texts[i];
            if (!copy.file.get()) continue;  // taken into a group already
            kept.clear();
            free_names.clear();
            for (std::size_t j = i; j < texts.size(); ++j) {
                text_copy& other = texts[j];
                if (!other.file.get() || other.main_name != copy.main_name) continue;
                free_names.push_back(other.path);
                take_into(kept, other);
            }
            // A correction's files keep their order; of reports the intact
            // one goes first.
            if (copy.watch.report)
                std::stable_sort(kept.begin(), kept.end(), [](const text_copy* a, const text_copy* b) {
                    return a->watch.intact && !b->watch.intact;
                });
            for (std::size_t k = 0; k < kept.size(); ++k) place_text(*kept[k], free_names[k]);
        }
    }

    static void take_into(std::vector<text_copy*>& kept, text_copy& copy) {
        for (text_copy*& before : kept) {
            if (!before->watch.same_file_as(copy.watch)) continue;
            text_copy& worse = copy.watch.better_than(before->watch) ? *before : copy;
            const text_copy& better = &worse == before ? copy : *before;
            say("%-12s not used: a copy of the same file as '%s'%s.\n", split_name(worse.path).c_str(),
                split_name(better.path).c_str(), better.watch.intact ? ", which is intact" : " with more of it sound");
            worse.file.discard();
            if (&worse == before) before = &copy;
            return;
        }
        kept.push_back(&copy);
    }

    static std::string split_name(const std::string& path) { return split_path(path).name + split_path(path).ext; }

    void place_text(text_copy& copy, const std::string& to) {
        if (to != copy.path) say("%-12s placed as '%s'.\n", split_name(copy.path).c_str(), split_name(to).c_str());
        const placing put = copy.file.place(to, 0);
        if (put == placing::write_failed) write_failed();
        if (put != placing::placed) {
            say("\a\n'%s': Can't create. Lines passed over.\n", to.c_str());
            copy.file.discard();
            ++passed_over;
            return;
        }
        if (!copy.file.close()) write_failed();
        names.add(split_name(to));
    }

    void write_line(const char* line, bool restore_blank) {
        if (watch && !watch->take(line)) return;
        if (part) {
            const std::string text = restore_blank ? std::string(" ") + line : std::string(line);
            if (lines == 0) writing.header = text;
            else if (text.starts_with(" stop_")) writing.footer = text;
            else if (lines == 1 && part->part == 1 && line[0] == '/') writing.name_line = text;
        }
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

    // The footer of a part with its header: the set it belongs to is known
    // from now on, for the parts of it that lost their headers.
    void note_set(const footer_identity& footer) {
        if (!part || footer.stem != part->stem || footer.part != part->part || footer.parts != part->parts) return;
        const set_key key{footer.stem, footer.parts, footer.timestamp};
        const auto [record, added] = sets.try_emplace(key, set_record{*part});
        if (!added &&
            (record->second.id.length != part->length || record->second.id.lines_per_part != part->lines_per_part ||
             record->second.id.header_name != part->header_name))
            record->second.conflicting = true;
    }

    void end_run() {
        if (!run) return;
        if (run->footer) pending.push_back(std::move(*run));
        else left_out(*run);
        run.reset();
    }

    static void left_out(const headerless_run& r) {
        say("\a%lu data line%s without a header %s left out: which part %s to is not certain.\n",
            static_cast<unsigned long>(r.numbers.count), r.numbers.count == 1 ? "" : "s",
            r.numbers.count == 1 ? "is" : "are", r.numbers.count == 1 ? "it belongs" : "they belong");
    }
};

// A log may carry a file under the log's own name (or that of the message
// file of -q): writing it would destroy what is being read.
bool would_overwrite_input(std::FILE* log, const std::string& path) {
    return same_file(log, path) || (settings.console_is_file && same_file(settings.console, path));
}

// Other receivers' reports and the continuation files of a correction carry
// the same name in their start lines: later ones get the next free number,
// up to the last one a join or a correction looks for. A name held in
// another case (PHOTO.ERR saved by a mailbox) is not free. Empty when no
// number is left.
std::string next_numbered_name(extraction& job, const std::string& name, char letter) {
    const std::string stem = name.substr(0, name.find_last_of('.'));
    unsigned long& n = job.last_numbers[stem + letter];
    while (n < last_file_number) {
        std::string numbered = numbered_name(stem, letter, static_cast<unsigned>(++n));
        if (!job.names.taken(numbered)) return numbered;
    }
    return {};
}

// Opens the file that a start line names, after the overwrite query: it is
// written aside and takes its name once whole, so that what stood there
// stays until then. Returns 0, or 10 when the user broke off (the query has
// closed the log then).

// Takes the lock of the transfer `path` belongs to (name.lk$ beside it),
// once per run, waiting a little for a run that holds it. False when it
// cannot be had.
bool lock_transfer_of(extraction& job, const std::string& path) {
    const path_parts parts = split_path(path);
    const std::string lock_path = parts.drive + parts.dir + to_lower(parts.name) + transfer_lock_ext;
    if (job.locks.count(lock_path) > 0) return true;
    if (job.locks_refused.count(lock_path) > 0) return false;
    auto lock = std::make_unique<file_lock>();
    lock_status status = take_file_lock(*lock, lock_path, 0);
    if (status == lock_status::busy) status = take_file_lock(*lock, lock_path, transfer_lock_wait_ms);
    if (status != lock_status::taken) {
        job.locks_refused.insert(lock_path);
        return false;
    }
    job.locks.emplace(lock_path, std::move(lock));
    return true;
}
result_code start_file(extraction& job, std::FILE* log, const start_line& start) {
    std::string name = start.name;
    ++job.started;
    if (start.kind == start_kind::text && job.names.taken(name)) {
        name = next_numbered_name(job, name, split_path(name).ext == ".err" ? 'e' : 'c');
        if (name.empty()) {
            say("%-12s passed over: its numbers are all taken.\n", start.name.c_str());
            ++job.passed_over;
            return result_code::ok;
        }
    }
    std::string path = output_path(name);
    // A directory, pipe or device at the name: this file is passed over,
    // the rest of the log is still extracted.
    if (in_the_way(path)) {
        say("%-12s passed over.\n", name.c_str());
        ++job.passed_over;
        return result_code::ok;
    }
    // The log itself is never offered for overwriting: no query, and no
    // word of it being overwritten. Nor is a part this run wrote: which of
    // two copies stays is decided by their lines.
    const bool names_the_log = would_overwrite_input(log, path);
    const bool written_by_this_run = job.placed.count(path) > 0;
    const overwrite_answer answer = names_the_log || written_by_this_run
                                        ? overwrite_answer::go_ahead
                                        : ask_overwrite(job.queries, log, path, new_name::offered, 12);
    if (answer == overwrite_answer::declined) return result_code::declined;
    if (answer == overwrite_answer::confirmed) say("%s", table_head);  // the query broke into the table
    say("%-12s ", name.c_str());
    if (names_the_log || would_overwrite_input(log, path)) {
        say("\a\n'%s' is being read. Lines passed over.\n", path.c_str());
        ++job.passed_over;
        return result_code::ok;
    }
    if (!lock_transfer_of(job, path)) {
        say("\a\n'%s' is in use by another run of XAVRO. Lines passed over.\n", path.c_str());
        ++job.passed_over;
        return result_code::ok;
    }
    // Created new: a link left at the draft's name is replaced, never
    // written through; the rename puts the whole file in place in one step.
    if (!job.output.create(path + "$", name_in_use::replaced)) {
        say("\a\n'%s': Can't create. Lines passed over.\n", path.c_str());
        ++job.passed_over;
        return result_code::ok;
    }
    job.path = path;
    job.name = split_path(path).name + split_path(path).ext;
    job.bytes = 0;
    job.lines = 0;
    job.writing = {};
    if (start.kind == start_kind::text) {
        // The name is held for this copy until the log's end decides.
        job.names.add(name);
        job.watch.emplace();
        job.watch->report = split_path(start.name).ext == ".err";
        job.watch->named_by_own_line = job.start_line_made;
        job.text_name = start.name;
    }
    return result_code::ok;
}

// Whether a file of this name is to be written at all: the filter first, so
// that what the user did not ask for is neither written nor passed over.
enum class wanted_verdict { write, filtered, refused };
wanted_verdict judge_name(extraction& job, const start_line& start, const std::optional<std::string>& wanted) {
    if (wanted && start.name.find(*wanted) == std::string::npos) {
        say("%-12s ------ -----\n", start.name.c_str());
        return wanted_verdict::filtered;
    }
    if (!start.refused) return wanted_verdict::write;
    if (start.hidden) say("%-12s passed over: a name beginning with \".\".\n", start.name.c_str());
    else if (start.unnumbered)
        say("%-12s passed over: recovery file %d; names are numbered 1 to ff only.\n", start.name.c_str(),
            *start.unnumbered);
    else say("%-12s passed over: the name of one of XAVRO's own files.\n", start.name.c_str());
    ++job.passed_over;
    return wanted_verdict::refused;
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

// A data line of the part being read (written, or left out by the filter)
// goes on with it; one whose number goes back ends it and begins a part
// without its header.
bool ends_the_part(extraction& job, const char* line) {
    const data_line d = read_data_line(line);
    if (!d.plausible || d.number >= job.part->lines()) return false;  // noise, or no line of this part
    if (job.numbers.take(d) != line_sequence::verdict::goes_back) return false;
    if (job.output.get()) {
        job.finish(false);
    } else {
        job.part.reset();
        job.numbers = {};
    }
    job.run.emplace();
    job.run->numbers.take(d);
    job.run->lines.emplace_back(line);
    return true;
}

// A line outside any file: data lines after a part's end (a footer, or
// numbers that went back) are held as a part that lost its header.
void take_outside_line(extraction& job, const char* line) {
    if (job.run) {
        if (std::strncmp(line, " stop_", 6) == 0) {
            job.run->lines.emplace_back(line);
            job.run->footer = checked_footer(line);
            job.end_run();
            return;
        }
        const data_line d = read_data_line(line);
        if (d.plausible && job.run->numbers.take(d) == line_sequence::verdict::goes_back) {
            job.end_run();
            job.run.emplace();
            job.run->numbers.take(d);
        }
        job.run->lines.emplace_back(line);
        // No part runs this long, noise and all: what follows a stray line
        // is not held without end.
        if (job.run->lines.size() > 4 * static_cast<std::size_t>(max_lines_per_part)) job.end_run();
        return;
    }
    const data_line d = read_data_line(line);
    if (!d.plausible) {
        // Part 1's extended-name line, its header lost before it: it goes
        // with the data lines that follow.
        char copy[conversion_undoer::form_room];
        std::string name;
        if (line[0] == '/' && std::strlen(line) < sizeof copy - 2 &&
            take_extended_name_line(std::strcpy(copy, line), name))
            job.name_line = line;
        return;
    }
    job.run.emplace();
    if (d.number == 0 && !job.name_line.empty()) job.run->lines.push_back(job.name_line);
    job.name_line.clear();
    job.run->numbers.take(d);
    job.run->lines.emplace_back(line);
}

// One line (or piece of a longer one) of the log. ok, or declined when the
// user broke off at an overwrite query (which has closed the log).
// NOLINTNEXTLINE(readability-function-cognitive-complexity): a log line's cases in the order they are tried
result_code take_line(log_scan& scan, char* line, std::size_t prefix) {
    extraction& job = scan.job;
    if (prefix > 0) {
        const start_line start = read_start_line(line, prefix);
        // A start line that fails its check starts nothing and ends
        // nothing: the lines after it show where they belong.
        if (start.kind == start_kind::unchecked) return result_code::ok;
        // Nor does one of no known kind inside a part: "go_on" from a
        // mailbox or a garbled frame is noise there.
        if (start.kind == start_kind::other && job.part) return result_code::ok;
        // Every other start line ends the file before it, even one that
        // names none.
        if (job.output.get()) job.finish(false);
        job.part.reset();
        job.numbers = {};
        job.end_run();
        job.name_line.clear();
        if (start.kind == start_kind::info) scan.mode = line_mode::skip;
        if (!start.name.empty() && judge_name(job, start, scan.wanted) == wanted_verdict::write &&
            start_file(job, scan.log, start) == result_code::declined)
            return result_code::declined;
        job.start_line_made = false;
        if (start.part) job.part = start.part;
        job.in_part_lines = start.part.has_value();
    } else if (job.part && std::strncmp(line, " stop_", 6) != 0 && ends_the_part(job, line)) {
        return result_code::ok;
    }
    if (job.output.get()) {
        bool to_write = true;
        if (std::strncmp(line, " stop_", 6) == 0) {
            scan.mode = line_mode::last;
            if (std::strncmp(line + 6, "info.", 5) == 0) to_write = false;
            if (job.part)
                if (const std::optional<footer_identity> footer = checked_footer(line)) job.note_set(*footer);
        }
        if (scan.mode != line_mode::skip && to_write) job.write_line(line, prefix == 3);
        if (scan.mode == line_mode::last) job.finish(true);
    } else if (job.part) {
        // A part that is not written: its lines are passed over up to its end.
        if (std::strncmp(line, " stop_", 6) == 0) {
            job.part.reset();
            job.numbers = {};
        }
    } else if (prefix == 0) {
        take_outside_line(job, line);
    }
    scan.mode = line_mode::write;
    return result_code::ok;
}

// At the end of the log every part that lost its header is written when
// its footer and a header of another part of its set say beyond doubt what
// it is: the header is made anew as the sender made it, the lines follow
// as received. Any other is left out, and said so.
result_code place_headerless_runs(log_scan& scan) {
    extraction& job = scan.job;
    for (const headerless_run& r : job.pending) {
        const footer_identity& footer = *r.footer;
        const auto record = job.sets.find(set_key{footer.stem, footer.parts, footer.timestamp});
        if (record == job.sets.end() || record->second.conflicting || footer.part < 1 || footer.part > footer.parts) {
            extraction::left_out(r);
            continue;
        }
        part_identity id = record->second.id;
        id.part = footer.part;
        if (id.lines() < 1 || id.lines() > id.lines_per_part || static_cast<unsigned>(r.numbers.last) >= id.lines()) {
            extraction::left_out(r);
            continue;
        }
        start_line start;
        start.kind = start_kind::part;
        start.part = id;
        path_parts parts = split_path(to_lower(part_file_name(id)));
        reduce_short_name(parts.name, parts.ext);
        if (!usable_name(parts.name, parts.ext)) continue;
        start.name = parts.name + "." + parts.ext;
        if (judge_name(job, start, scan.wanted) != wanted_verdict::write) continue;
        if (start_file(job, scan.log, start) == result_code::declined) return result_code::declined;
        if (!job.output.get()) continue;
        char header[conversion_undoer::form_room];
        format_header_line(header, id.part, id.parts, id.header_name, id.length, id.lines() * 64, id.lines_per_part);
        std::strcat(header, "\n");
        job.write_line(header, false);
        for (const std::string& line : r.lines) job.write_line(line.c_str(), false);
        job.part = id;
        job.numbers = r.numbers;
        job.finish(true);
        say("%-12s its header was lost; made anew from its footer and the other parts.\n", start.name.c_str());
    }
    job.pending.clear();
    return result_code::ok;
}

// A report or correction file whose start line was lost or damaged on the
// way begins, outside any file, with its own line: the start line its
// writer made is made anew from the short name the own line gives.
std::string start_line_of_own_line(const char* line) {
    const bool report = std::strncmp(line, report_line_prefix, std::strlen(report_line_prefix)) == 0;
    const char* prefix = report ? report_line_prefix : correction_line_prefix;
    if (!report && std::strncmp(line, prefix, std::strlen(prefix)) != 0) return {};
    char name[13];
    if (std::sscanf(line + std::strlen(prefix), "%12s", name) != 1) return {};
    std::string stem = name;
    if (const std::size_t dot = stem.find_last_of('.'); dot != std::string::npos) stem.resize(dot);
    if (stem.size() > 8) stem.resize(8);
    if (stem.empty()) return {};
    return " go_text. " + stem + (report ? ".ERR\n" : ".COR\n");
}

result_code take_piece(log_scan& scan, std::string_view piece);

// The own line of a report or correction file outside any file: its start
// line, made anew, goes first.
result_code take_own_line_start(log_scan& scan, const char* text) {
    const std::string made = start_line_of_own_line(text);
    if (made.empty()) return result_code::ok;
    char start[conversion_undoer::piece_max + 8];
    if (made.size() + 1 > sizeof start) return result_code::ok;
    std::memcpy(start, made.c_str(), made.size() + 1);
    scan.job.start_line_made = true;
    const result_code result = take_piece(scan, std::string_view(start, made.size()));
    scan.job.start_line_made = false;
    return result;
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
    if (!scan.undoer.holding() && prefix == 0 && !scan.job.output.get() && !scan.job.part &&
        take_own_line_start(scan, text) == result_code::declined)
        return result_code::declined;
    if (!scan.undoer.holding()) {
        if (prefix > 0) scan.undoer.start_file();
        else if (!scan.job.output.get() && !scan.job.in_part_lines) return take_line(scan, text, prefix);
    }
    switch (scan.undoer.add(text, length)) {
    case conversion_undoer::step::as_read:
        return take_line(scan, text, prefix);
    case conversion_undoer::step::held:
        return result_code::ok;
    case conversion_undoer::step::ready:
        break;
    }
    return take_undone_lines(scan);
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the job from log to summary; its steps share the scan
result_code extract_files(const std::string& log_path, const std::optional<std::string>& filter,
                          overwrite_queries& queries) {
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

    extraction job(queries);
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
        std::size_t length = lines.text_length;
        // A piece that a NUL cuts short ends its line there: noise in a
        // frame never glues the next line to it.
        if (lines.cut_by_nul && length > 0 && line[length - 1] != '\n') {
            line[length++] = '\n';
            line[length] = '\0';
        }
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
    if (!declined) {
        if (job.output.get()) job.finish(false);
        job.end_run();
        declined = place_headerless_runs(scan) == result_code::declined;
    }
    // What the log gave before the user broke off is kept, as the parts are.
    job.place_texts();
    if (declined) {
        (void)log.release();  // the query has closed it
        return result_code::declined;
    }

    if (job.started > 0)
        say("------------ ====== -----\n      Total: %6lu\n\n%s\n", job.total,
            job.passed_over > 0 ? "Done, but not every file could be written." : "All done!");
    else say("No %sfiles found....\n", wanted ? "matching " : "");
    return job.passed_over > 0 ? result_code::cannot_open : result_code::ok;
}

}  // namespace xavro
