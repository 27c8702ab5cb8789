// The run settings every job reads, and the parameters of the run's one job.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace xavro {

// How the lines of written text files end on disk.
enum class line_end_style {
    cr_lf,    // the usual text line end
    lone_cr,  // -p: the packet line separator alone
};

enum class kill_mode { off, known, all_numbers };  // -k, -ka

// -sysop. The run settings hold off or asked; a decoding moves its own copy
// on to in_use once its first part has set up the job.
enum class sysop_state { off, asked, in_use };

// Program-wide values, written during start-up only, read everywhere. What a
// job learns as it runs (the answer "always", the sysop step) is its own.
struct run_settings {
    std::FILE* console = stdout;      // every message, progress line and query
    bool console_is_file = false;     // -q: the console is "xavro.out"
    bool assume_yes = false;          // every query counts as answered yes
    bool console_redirected = false;  // no progress lines, summaries instead
    bool force = false;               // -f
    kill_mode kill_obsolete = kill_mode::off;
    bool file_list = false;  // -#
    sysop_state sysop = sysop_state::off;
    std::optional<std::string> termination_string;  // -t
    line_end_style line_end = line_end_style::cr_lf;
    std::string output_dir;  // -g: the input file's directory
    std::size_t io_buffer_size = 16384;
    // On a console whose code page is not UTF-8 (Windows): turns the UTF-8
    // names in what is said into that code page. Unset elsewhere.
    std::string (*console_text)(const std::string& utf8) = nullptr;
};

// The run settings as every job reads them. Only cli/ writes them, while the
// run starts up (and closes the message file at its end), through
// start_up_settings(); tests set up their cases through it too.
extern const run_settings& settings;
run_settings& start_up_settings();

// Restores every run setting to its default (tests use it between cases).
void reset_settings();

// What the option parser collects for the one job of the run.
struct job_parameters {
    std::string input_name;
    std::optional<std::string> second_name;
    std::int32_t block_size = 8556;  // 138 lines of 62 bytes
    long range_first = 0;            // 0: from part 1, no positioning
    long range_last = 256;
    bool join_parts = false;
    std::optional<std::string> format_file;
    bool correct_from_parts = false;
    bool extract_mode = false;
    bool output_dir_from_input = false;        // -g
    bool quiet_to_file = false;                // -q
    int recovery_percent = 0;                  // -fec: recovery lines per 100 data lines; 0 none
    bool recovery_only = false;                // -fo: the recovery files alone, no parts
    bool help_asked = false;                   // -h, --help
    bool version_asked = false;                // -V, --version
    std::vector<std::string> unknown_options;  // option words the table does not know, once each
    // -sb: no file the run writes (part, recovery or correction file) is
    // larger than this many bytes; 0 when no such limit was given.
    long size_ceiling = 0;
    // What became of option values that are no values ("-s abc"), one
    // message each, said after the banner.
    std::vector<std::string> value_notes;
    bool value_refused = false;  // a value that leaves nothing sensible to use: the run stops
    // A word that is no number, taken as the value of a number option
    // ("xavro -s photo.jpg"): "'photo.jpg' went as the value of -s".
    std::string word_taken_as_value;
};

}  // namespace xavro
