// The command line: file names and options into the run settings and the
// parameters of the run's one job.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/console.h"
#include "base/paths.h"
#include "cli/cli.h"

namespace xavro {
namespace {

constexpr std::int32_t lines_512_block = 512 * 62;  // -s without a usable value
constexpr std::int32_t parts_request_base = 50000;  // block sizes above it ask for parts
constexpr long last_possible_part = 256;

// The arguments with a cursor: value options step it past their value.
struct argument_cursor {
    int count;
    const char* const* values;
    int index;

    const char* current() const { return values[index]; }
    bool has_next() const { return index + 1 < count; }
    const char* take_next() { return values[++index]; }
};

// Characters after the number are ignored; nullopt when no digit starts it.
std::optional<long> read_long(const char* text, int base, const char** rest = nullptr) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, base);
    if (end == text) return std::nullopt;
    if (rest) *rest = end;
    return value;
}

// Huge counts saturate instead of wrapping round into a small, plausible
// block size; the encoder then refuses them as too many parts.
std::int32_t saturate(std::int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

std::int64_t bounded(long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < -INT32_MAX) return -INT32_MAX;
    return value;
}

// Sizes above this number ask for a number of parts; a size request must
// never turn into one: it is capped here and limited to 512 lines later.
constexpr std::int64_t largest_size_request = 50000;

std::int32_t size_request(std::int64_t bytes) { return saturate(std::min(bytes, largest_size_request)); }

// Option values that are no values are said after the banner, one line
// each: the option, the value, and what is used instead.
template <typename... Args>
void note(job_parameters& job, const char* format, Args... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    job.value_notes.emplace_back(text);
}

// A word that is no number but went as an option's value may have been
// meant as the file ("xavro -s photo.jpg").
void took_word(job_parameters& job, const char* option, const char* value) {
    if (value[0] == '-') return;
    std::string said = "'";
    said.append(printable(value)).append("' went as the value of ").append(option);
    job.word_taken_as_value = said;
}

// The part size in force at this point of the command line, as a note names it.
std::string size_in_force(const job_parameters& job) {
    char text[64];
    if (job.size_ceiling > 0) std::snprintf(text, sizeof text, "files of at most %ld bytes", job.size_ceiling);
    else if (job.block_size == 0) std::snprintf(text, sizeof text, "one part");
    else if (job.block_size > parts_request_base)
        std::snprintf(text, sizeof text, "%ld parts", static_cast<long>(job.block_size - parts_request_base));
    else std::snprintf(text, sizeof text, "%ld lines per part", static_cast<long>((job.block_size + 61) / 62));
    return text;
}

void lines_per_part(argument_cursor& args, job_parameters& job) {
    job.block_size = lines_512_block;
    job.size_ceiling = 0;
    if (!args.has_next()) {
        note(job, "\a-s without a number of lines: 512 lines per part are used.\n");
        return;
    }
    const char* value = args.take_next();
    const std::optional<long> lines = read_long(value, 10);
    if (!lines && value[0] == '-') {
        // Another option ("-s -y"): it still counts as one.
        note(job, "\a-s without a number of lines: 512 lines per part are used.\n");
    } else if (!lines || *lines < 1) {
        if (!lines) took_word(job, "-s", value);
        note(job, "\a-s '%s' is no number of lines (1 to 512): 512 lines per part are used.\n",
             printable(value).c_str());
    } else if (*lines > 512) {
        note(job, "\a-s %ld: a part holds at most 512 lines; 512 lines per part are used.\n", *lines);
    } else {
        job.block_size = size_request(bounded(*lines) * 62);
    }
}

void number_of_parts(argument_cursor& args, job_parameters& job) {
    if (!args.has_next()) {
        job.block_size = 0;
        job.size_ceiling = 0;
        return;
    }
    const char* value = args.take_next();
    const std::optional<long> parts = read_long(value, 10);
    if (!parts || *parts < 1) {
        if (!parts) took_word(job, "-sp", value);
        note(job, "\a-sp '%s' is no number of parts (1 to 255): %s are used.\n", printable(value).c_str(),
             size_in_force(job).c_str());
        return;
    }
    job.block_size = saturate(bounded(*parts) + parts_request_base);
    job.size_ceiling = 0;
}

void bytes_per_part(argument_cursor& args, job_parameters& job) {
    if (!args.has_next()) {
        note(job, "\a-sb without a number of bytes: %s are used.\n", size_in_force(job).c_str());
        return;
    }
    const char* value = args.take_next();
    const std::optional<long> bytes = read_long(value, 10);
    if (!bytes) {
        took_word(job, "-sb", value);
        note(job, "\a-sb '%s' is no number of bytes: %s are used.\n", printable(value).c_str(),
             size_in_force(job).c_str());
        return;
    }
    // The lines that fit are known once the line end and the termination
    // line are: after the whole command line.
    job.size_ceiling = std::max(*bytes, 0L);
    if (job.size_ceiling == 0) {
        note(job, "\a-sb '%s': no file can be that small. Break.\n", printable(value).c_str());
        job.value_refused = true;
    }
}

// A file of the largest size -sb allows holds its framing (the header,
// extended-name and footer lines of a part, the four framing lines of a
// recovery file) and its termination line besides its data lines. Parts
// and recovery files are cut alike, with or without -fec, so that parts
// sent again with -r and the same -sb fit the set.
void fit_size_ceiling(job_parameters& job) {
    if (job.size_ceiling <= 0) return;
    const long line = 69 + (settings.line_end == line_end_style::lone_cr ? 1 : 2);
    long framing = 4 * line;
    if (settings.termination_string) framing += static_cast<long>(settings.termination_string->size()) + line - 69;
    const long lines = (job.size_ceiling - framing) / line;
    if (lines < 1) {
        note(job, "\a-sb %ld: a file of at most %ld bytes holds no line (it takes at least %ld). Break.\n",
             job.size_ceiling, job.size_ceiling, framing + line);
        job.value_refused = true;
        return;
    }
    job.block_size = size_request(bounded(lines) * 62);
}

// "5-10", "5", "5-" and "-10"; numbers may be written in hexadecimal or octal.
void part_range(argument_cursor& args, job_parameters& job) {
    if (!args.has_next()) return;
    const char* value = args.take_next();
    job.range_first = 1;
    if (value[0] != '-' && !read_long(value, 0)) {
        took_word(job, "-r", value);
        if (job.range_last >= last_possible_part)
            note(job, "\a-r '%s' is no range of parts: every part is written.\n", printable(value).c_str());
        else if (job.range_last <= 1)
            note(job, "\a-r '%s' is no range of parts: part 1 is written.\n", printable(value).c_str());
        else
            note(job, "\a-r '%s' is no range of parts: parts 1 through %ld are written.\n", printable(value).c_str(),
                 job.range_last);
    }
    if (value[0] == '-') {
        job.range_last = read_long(value + 1, 0).value_or(job.range_first);
    } else {
        const char* rest = nullptr;
        if (const std::optional<long> first = read_long(value, 0, &rest)) {
            job.range_first = *first;
            if (*rest == '-') {
                while (*rest == '-') ++rest;
                job.range_last = read_long(rest, 0).value_or(last_possible_part);
            } else {
                job.range_last = job.range_first;
            }
        }
    }
    if (job.range_last < job.range_first) job.range_last = job.range_first;
    // The first part needs no positioning in the source: "from the start".
    if (job.range_first == 1) job.range_first = 0;
}

// "-fec" alone asks for 10 %; a number that follows is the percentage
// (the encoder refuses one outside 1 … 100).
void recovery_percent(argument_cursor& args, job_parameters& job) {
    if (job.recovery_percent == 0) job.recovery_percent = 10;
    if (!args.has_next()) return;
    const char* value = args.values[args.index + 1];
    if (value[0] == '-') return;
    if (const std::optional<long> percent = read_long(value, 10)) {
        args.take_next();
        // 0 is no percentage either: refused, not taken for "none".
        job.recovery_percent = *percent == 0 ? -1 : static_cast<int>(std::clamp(*percent, -1L, 1000L));
    }
}

void recovery_only(argument_cursor& args, job_parameters& job) {
    job.recovery_only = true;
    recovery_percent(args, job);
}

void format_file(argument_cursor& args, job_parameters& job) {
    const char* value = args.has_next() ? args.take_next() : nullptr;
    job.format_file = (value && value[0] != '-') ? value : "format.def";
}

void termination(argument_cursor& args, job_parameters&) {
    if (args.has_next()) start_up_settings().termination_string = args.take_next();
}

void write_file_list(argument_cursor&, job_parameters&) { start_up_settings().file_list = true; }
void correct_from_parts(argument_cursor&, job_parameters& job) { job.correct_from_parts = true; }
void kill_obsolete(argument_cursor&, job_parameters&) { start_up_settings().kill_obsolete = kill_mode::known; }
void kill_all_obsolete(argument_cursor&, job_parameters&) {
    start_up_settings().kill_obsolete = kill_mode::all_numbers;
}
void force(argument_cursor&, job_parameters&) { start_up_settings().force = true; }
void output_dir_from_input(argument_cursor&, job_parameters& job) { job.output_dir_from_input = true; }
void join_parts(argument_cursor&, job_parameters& job) { job.join_parts = true; }
void packet_line_end(argument_cursor&, job_parameters&) { start_up_settings().line_end = line_end_style::lone_cr; }

void quiet_to_file(argument_cursor&, job_parameters& job) {
    job.quiet_to_file = true;
    start_up_settings().assume_yes = true;  // nobody watches a message file to answer queries
}

void sysop_mode(argument_cursor&, job_parameters&) { start_up_settings().sysop = sysop_state::asked; }
void extract_mode(argument_cursor&, job_parameters& job) { job.extract_mode = true; }
void assume_yes(argument_cursor&, job_parameters&) { start_up_settings().assume_yes = true; }
void help(argument_cursor&, job_parameters& job) { job.help_asked = true; }
void version(argument_cursor&, job_parameters& job) { job.version_asked = true; }

struct option_entry {
    const char* name;
    void (*apply)(argument_cursor&, job_parameters&);
};

// The order matters: an argument eaten as a value is still compared with the
// options after the one that ate it, so "-t -y" also means -y.
constexpr option_entry option_table[] = {
    {"-s", lines_per_part},
    {"-sp", number_of_parts},
    {"-sb", bytes_per_part},
    {"-r", part_range},
    {"-tb", format_file},
    {"-t", termination},
    {"-#", write_file_list},
    {"-c", correct_from_parts},
    {"-k", kill_obsolete},
    {"-ka", kill_all_obsolete},
    {"-f", force},
    {"-g", output_dir_from_input},
    {"-j", join_parts},
    {"-p", packet_line_end},
    {"-q", quiet_to_file},
    {"-sysop", sysop_mode},
    {"-x", extract_mode},
    {"-y", assume_yes},
    {"-fec", recovery_percent},
    {"-fo", recovery_only},
    {"-h", help},
    {"--help", help},
    {"-v", version},
    {"--version", version},
};

void take_file_name(const char* argument, job_parameters& job) {
    if (argument[0] == '\0') return;
    if (job.input_name.empty()) job.input_name = argument;
    else if (!job.second_name || job.second_name->empty()) job.second_name = argument;
    // Further names are ignored.
}

}  // namespace

job_parameters parse_options(int argc, const char* const* argv) {
    job_parameters job;
    argument_cursor args{argc, argv, 1};
    for (; args.index < args.count; ++args.index) {
        if (args.current()[0] != '-') {
            take_file_name(args.current(), job);
            continue;
        }
        // Only a word that matched can have moved the cursor on, so a word
        // that matched nothing is still current: an unknown option.
        bool known = false;
        for (const option_entry& option : option_table)
            if (equals_ignoring_case(args.current(), option.name)) {
                option.apply(args, job);
                known = true;
            }
        if (!known && std::find(job.unknown_options.begin(), job.unknown_options.end(), args.current()) ==
                          job.unknown_options.end())
            job.unknown_options.emplace_back(args.current());
    }
    fit_size_ceiling(job);
    // "xavro -s photo.jpg": the name went as the option's value, and the
    // help would hide that nothing was done.
    if (job.input_name.empty() && !job.word_taken_as_value.empty() && !job.help_asked && !job.version_asked &&
        !job.value_refused) {
        note(job, "\aNo file named: %s. Break.\n", job.word_taken_as_value.c_str());
        job.value_refused = true;
    }
    return job;
}

}  // namespace xavro
