// The command line: what each form of argument list leaves in the run
// settings and the job parameters, and which job a run then chooses.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "cli/cli.h"
#include "cli/dispatch.h"

namespace xavro {
namespace {

// Everything the parser may touch, so that a case also catches side effects
// it does not mention.
struct parsed {
    std::string input_name;
    std::optional<std::string> second_name;
    // Sizes are counted as 62 per line, so this default is 138 lines and the 31744 in the cases is
    // 512. Above 50000 the number means something else: 50003 asks for three parts, and 0 asks for
    // one.
    std::int32_t block_size = 8556;
    long range_first = 0;
    long range_last = 256;
    bool join_parts = false;
    std::optional<std::string> format_file;
    bool correct_from_parts = false;
    bool extract_mode = false;
    bool output_dir_from_input = false;
    bool quiet_to_file = false;
    bool assume_yes = false;
    bool force = false;
    int kill_obsolete = 0;
    bool file_list = false;
    int sysop_mode = 0;
    std::optional<std::string> termination_string;
    std::string line_end = "\n";
    bool help_asked = false;
    bool version_asked = false;
    std::vector<std::string> unknown_options;

    // Compares each member, so a field added here is checked in each case without further code
    // once parse() fills it.
    bool operator==(const parsed&) const = default;
};

// GoogleTest finds this through the argument's namespace and calls it when a comparison fails;
// without it the struct would be shown as raw bytes.
void PrintTo(const parsed& p, std::ostream* os) {
    auto text = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("none"); };
    *os << "{input \"" << p.input_name << "\" second " << text(p.second_name) << " block " << p.block_size << " range "
        << p.range_first << ".." << p.range_last << " join " << p.join_parts << " format " << text(p.format_file)
        << " c " << p.correct_from_parts << " x " << p.extract_mode << " g " << p.output_dir_from_input << " q "
        << p.quiet_to_file << " y " << p.assume_yes << " f " << p.force << " k " << p.kill_obsolete << " # "
        << p.file_list << " sysop " << p.sysop_mode << " t " << text(p.termination_string) << " line_end "
        << (p.line_end == "\r" ? "CR" : "LF") << " help " << p.help_asked << " version " << p.version_asked
        << " unknown";
    for (const std::string& word : p.unknown_options) *os << " \"" << word << "\"";
    *os << "}";
}

parsed parse(const std::vector<std::string>& args) {
    // parse_options() leaves part of its result in the global settings, so they go back to their
    // defaults before each case, and again below once they have been copied.
    reset_settings();
    std::vector<const char*> argv{"xavro"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    // The list ends with a null pointer like the one main() gets, and the count passed below
    // leaves it out.
    argv.push_back(nullptr);
    const job_parameters job = parse_options(static_cast<int>(args.size() + 1), argv.data());
    // Filled by position, in the order the members are declared. Several neighbours are bool, so
    // two swapped entries would compile and show up only as wrong results.
    parsed p{job.input_name,
             job.second_name,
             job.block_size,
             job.range_first,
             job.range_last,
             job.join_parts,
             job.format_file,
             job.correct_from_parts,
             job.extract_mode,
             job.output_dir_from_input,
             job.quiet_to_file,
             settings.assume_yes,
             settings.force,
             static_cast<int>(settings.kill_obsolete),
             settings.file_list,
             static_cast<int>(settings.sysop),
             settings.termination_string,
             settings.line_end == line_end_style::lone_cr ? "\r" : "\n",
             job.help_asked,
             job.version_asked,
             job.unknown_options};
    reset_settings();
    return p;
}

struct option_case {
    std::vector<std::string> args;
    void (*expect)(parsed&);  // turns the defaults into what the arguments give
};

TEST(Options, CommandLinesGiveTheirSettings) {
    const option_case cases[] = {
        {{}, [](parsed&) {}},
        {{"a.txt", "out/", "surplus", "more"},
         [](parsed& p) {
             // The first two words that are no options become the names; further ones are dropped
             // and not listed as unknown.
             p.input_name = "a.txt";
             p.second_name = "out/";
         }},
        // Words the table does not know are listed, once each, to be warned
        // about; values taken by an option are no option words.
        {{"-y", "a.txt", "-zz", "-s30", "--"},
         [](parsed& p) {
             p.input_name = "a.txt";
             p.assume_yes = true;
             // Words match whole: -s30 is not read as -s with the value 30.
             p.unknown_options = {"-zz", "-s30", "--"};
         }},
        {{"-r5", "--force", "-r5", "-", "-R5"},
         [](parsed& p) {
             // Known options match in either case, but the list of unknown words does not fold
             // case: the second -r5 is left out and -R5 is kept. A lone dash is not taken as an
             // input name either.
             p.unknown_options = {"-r5", "--force", "-", "-R5"};
         }},
        {{"-t", "-zz", "-s", "-zz"},
         [](parsed& p) {
             // -t and -s each take the -zz behind them, so neither is reported. For -s it is no
             // number, which gives 512 lines.
             p.termination_string = "-zz";
             p.block_size = 31744;
         }},
        // Help and version, in either case.
        {{"-h"}, [](parsed& p) { p.help_asked = true; }},
        {{"a.txt", "--HELP"},
         [](parsed& p) {
             p.input_name = "a.txt";
             p.help_asked = true;
         }},
        {{"-V"}, [](parsed& p) { p.version_asked = true; }},
        {{"--version", "-v"}, [](parsed& p) { p.version_asked = true; }},
        // -s: lines per part, or 512 lines when no usable number follows.
        {{"a", "-s"},
         [](parsed& p) {
             p.input_name = "a";
             p.block_size = 31744;
         }},
        {{"-s", "-y"},
         [](parsed& p) {
             p.block_size = 31744;
             p.assume_yes = true;
         }},
        {{"-s", "abc"}, [](parsed& p) { p.block_size = 31744; }},
        {{"-s", "30"}, [](parsed& p) { p.block_size = 30 * 62; }},
        {{"-S", "30lines", "x"},
         [](parsed& p) {
             // Digits at the front of the word are enough, giving 30 * 62 = 1860, and the word is
             // used up, so x becomes the input.
             p.block_size = 30 * 62;
             p.input_name = "x";
         }},
        {{"-s", "-5"}, [](parsed& p) { p.block_size = 31744; }},
        {{"-s", "0"}, [](parsed& p) { p.block_size = 31744; }},
        // A large size is 512 lines; it never turns into a request for a
        // number of parts.
        {{"-s", "600"}, [](parsed& p) { p.block_size = 31744; }},
        {{"-s", "99999999999999"}, [](parsed& p) { p.block_size = 31744; }},
        // -sp: a number of parts; alone it means one part.
        {{"-sp"}, [](parsed& p) { p.block_size = 0; }},
        {{"-sp", "3"}, [](parsed& p) { p.block_size = 50003; }},
        {{"-s", "30", "-sp", "x"}, [](parsed& p) { p.block_size = 30 * 62; }},
        {{"-s", "30", "-sp", "0"}, [](parsed& p) { p.block_size = 30 * 62; }},
        // -sb: the largest file, in lines of 71 bytes less the four framing
        // lines and the termination line.
        {{"-sb", "3000"}, [](parsed& p) { p.block_size = 38 * 62; }},
        {{"-sb", "3000", "-t", "/ex"},
         [](parsed& p) {
             // 3000 / 71 is 42 lines, less four is 38; the 18 bytes left over hold the termination
             // line.
             p.block_size = 38 * 62;
             p.termination_string = "/ex";
         }},
        {{"-sb", "2986", "-t", "/ex"},
         [](parsed& p) {
             // 42 lines take 2982 of the 2986 bytes, and the four left over are too few for the
             // termination line, so one data line goes: 41 - 4 = 37. -t stands after -sb, so the
             // size cannot be final before the later words are read.
             p.block_size = 37 * 62;
             p.termination_string = "/ex";
         }},
        {{"-sb", "3000", "-p"},
         [](parsed& p) {
             p.block_size = 38 * 62;
             p.line_end = "\r";
         }},
        {{"-sb", "2900", "-p"},
         [](parsed& p) {
             // With a lone CR a line counts 70 bytes: 2900 / 70 gives 41 lines, less four is 37.
             // At 71 bytes it would be 40 and 36.
             p.block_size = 37 * 62;
             p.line_end = "\r";
         }},
        {{"-sb", "60000"}, [](parsed& p) { p.block_size = 50000; }},
        {{"-sb", "3000", "-s", "10"}, [](parsed& p) { p.block_size = 620; }},
        {{"-sb"}, [](parsed&) {}},
        {{"-sb", "-y"}, [](parsed& p) { p.assume_yes = true; }},
        // -r: the part range.
        {{"-r", "5-10"},
         [](parsed& p) {
             p.range_first = 5;
             p.range_last = 10;
         }},
        {{"-r", "3-2"},
         [](parsed& p) {
             // A last part below the first is raised to it.
             p.range_first = 3;
             p.range_last = 3;
         }},
        {{"-r", "1-4"},
         [](parsed& p) {
             // A first part of 1 is stored as 0, the same as the default start.
             p.range_first = 0;
             p.range_last = 4;
         }},
        {{"-r", "5"},
         [](parsed& p) {
             p.range_first = 5;
             p.range_last = 5;
         }},
        {{"-r", "5-"},
         [](parsed& p) {
             // With nothing after the dash the end stays at 256.
             p.range_first = 5;
             p.range_last = 256;
         }},
        {{"-r", "5---7"},
         [](parsed& p) {
             // A run of dashes counts as one.
             p.range_first = 5;
             p.range_last = 7;
         }},
        {{"-r", "-10"},
         [](parsed& p) {
             p.range_first = 0;
             p.range_last = 10;
         }},
        {{"-r", "-"},
         [](parsed& p) {
             // A dash alone is not an open range: it ends at 1.
             p.range_first = 0;
             p.range_last = 1;
         }},
        {{"-r", "0x10"},
         [](parsed& p) {
             p.range_first = 16;
             p.range_last = 16;
         }},
        {{"-r", "010-0x1F"},
         [](parsed& p) {
             // Numbers follow the C prefixes: 010 is octal for 8, and 0x1F is 31.
             p.range_first = 8;
             p.range_last = 31;
         }},
        {{"-r", "2-4", "-r", "abc"},
         [](parsed& p) {
             // A word with neither number nor dash sets the start to 0 but keeps the end from the
             // earlier -r, so part of a range can carry over.
             p.range_first = 0;
             p.range_last = 4;
         }},
        {{"-r", "-y"},
         [](parsed& p) {
             // The same word serves twice: -r reads it as a dash without numbers, 0 to 1, and it
             // then takes effect as an option.
             p.range_first = 0;
             p.range_last = 1;
             p.assume_yes = true;
         }},
        // -tb and -t.
        {{"-tb"}, [](parsed& p) { p.format_file = "format.def"; }},
        {{"-tb", "head.fmt"}, [](parsed& p) { p.format_file = "head.fmt"; }},
        {{"-tb", "-s"}, [](parsed& p) { p.format_file = "format.def"; }},
        {{"-tb", "-y"},
         [](parsed& p) {
             // -tb takes no word that starts with a dash as its file name, so the default name is
             // used and -y still counts.
             p.format_file = "format.def";
             p.assume_yes = true;
         }},
        {{"-tb", "-t", "/ex"},
         [](parsed& p) {
             p.format_file = "format.def";
             p.termination_string = "/ex";
         }},
        {{"-t", "/ex", "a"},
         [](parsed& p) {
             p.termination_string = "/ex";
             p.input_name = "a";
         }},
        {{"-T", "/EX"}, [](parsed& p) { p.termination_string = "/EX"; }},
        {{"-t", "-y"},
         [](parsed& p) {
             // -t takes the next word even when it is a known option, which then also takes
             // effect.
             p.termination_string = "-y";
             p.assume_yes = true;
         }},
        {{"-t"}, [](parsed&) {}},
        // The flags, in either case; -KA is not -K, -ka comes after -k.
        {{"-#", "-C", "-k", "-F", "-g", "-J", "-p", "-X", "-sysop"},
         [](parsed& p) {
             p.file_list = p.correct_from_parts = p.force = p.output_dir_from_input = true;
             p.join_parts = p.extract_mode = true;
             // -k gives 1 and -ka gives 2; with -ka before -k the result is 1, so the two are not
             // added up.
             p.kill_obsolete = 1;
             p.line_end = "\r";
             p.sysop_mode = 1;
         }},
        {{"-KA"}, [](parsed& p) { p.kill_obsolete = 2; }},
        {{"-ka", "-k"}, [](parsed& p) { p.kill_obsolete = 1; }},
        {{"-q"},
         [](parsed& p) {
             // -q sets assume_yes as well, without a -y.
             p.quiet_to_file = true;
             p.assume_yes = true;
         }},
        {{"-SYSOP", "log", "-x", "text"},
         [](parsed& p) {
             p.sysop_mode = 1;
             p.extract_mode = true;
             p.input_name = "log";
             p.second_name = "text";
         }},
    };
    for (const option_case& c : cases) {
        parsed expected;
        c.expect(expected);
        std::string line;
        for (const std::string& arg : c.args) line += " " + arg;
        EXPECT_EQ(parse(c.args), expected) << "xavro" << line;
    }
}

bool always_missing(const std::string&) { return true; }
bool never_missing(const std::string&) { return false; }
// ADD_FAILURE() records the failure and goes on, so the chosen job is still compared after a
// forbidden question.
bool must_not_ask(const std::string&) {
    ADD_FAILURE() << "the input's existence matters only without extension";
    return true;
}

struct dispatch_case {
    std::vector<std::string> args;
    bool (*missing)(const std::string&);
    job_kind expected;
};

TEST(Dispatch, OptionsAndExtensionChooseTheJob) {
    // Extensions must fit as a whole: -j joins .err and .e with two hex digits, so .eg3 and .er
    // fall through to encode. -x wins over -c, and -c over -j. A name without extension is decided
    // by whether the file is missing, even with -c. Here .P01 goes to automagic by itself, while
    // .p02 needs -sysop, which does not change what .C01 gives. `file.` counts as having an
    // extension, so existence is not asked.
    const dispatch_case cases[] = {
        {{"report.err"}, must_not_ask, job_kind::encode},  // correction files from a report
        {{"REPORT.ERRX"}, must_not_ask, job_kind::encode},
        {{"report.err", "-j"}, must_not_ask, job_kind::join_reports},
        {{"report.ERR", "second.err", "-j"}, must_not_ask, job_kind::join_reports},
        {{"report.e03", "-j"}, must_not_ask, job_kind::join_reports},
        {{"report.E1F", "-j"}, must_not_ask, job_kind::join_reports},
        {{"report.e03"}, must_not_ask, job_kind::encode},
        {{"report.eg3", "-j"}, must_not_ask, job_kind::encode},
        {{"report.er", "-j"}, must_not_ask, job_kind::encode},
        {{"file.x"}, must_not_ask, job_kind::extract},
        {{"file.X"}, must_not_ask, job_kind::extract},
        {{"file.xy"}, must_not_ask, job_kind::encode},
        {{"log.txt", "-x"}, must_not_ask, job_kind::extract},
        {{"log", "-x", "-c"}, must_not_ask, job_kind::extract},
        {{"file"}, always_missing, job_kind::automagic},
        {{"file"}, never_missing, job_kind::encode},
        {{"dir.d/file"}, never_missing, job_kind::encode},
        {{"file", "-c"}, always_missing, job_kind::automagic},
        {{"file.xmf"}, must_not_ask, job_kind::recreate_report},
        {{"FILE.XMF"}, must_not_ask, job_kind::recreate_report},
        {{"file.cor"}, must_not_ask, job_kind::apply_correction},
        {{"file.c1f"}, must_not_ask, job_kind::apply_correction},
        {{"file.C01", "-sysop"}, must_not_ask, job_kind::apply_correction},
        {{"file.p03", "-c"}, must_not_ask, job_kind::apply_encoded},
        {{"file.err", "-c", "-j"}, must_not_ask, job_kind::apply_encoded},
        {{"file.xav"}, must_not_ask, job_kind::automagic},
        {{"file.P01"}, must_not_ask, job_kind::automagic},
        {{"file.p02"}, must_not_ask, job_kind::encode},
        {{"file.p02", "-sysop"}, must_not_ask, job_kind::automagic},
        {{"file.txt", "-sysop"}, must_not_ask, job_kind::automagic},
        {{"file.", "-j"}, must_not_ask, job_kind::encode},
    };
    for (const dispatch_case& c : cases) {
        std::vector<const char*> argv{"xavro"};
        for (const std::string& arg : c.args) argv.push_back(arg.c_str());
        reset_settings();
        const job_parameters job = parse_options(static_cast<int>(argv.size()), argv.data());
        // Copied out before the reset, which would otherwise clear the value choose_job() is to be
        // given.
        const sysop_state sysop = settings.sysop;
        reset_settings();
        std::string line;
        for (const std::string& arg : c.args) line += " " + arg;
        EXPECT_EQ(choose_job(job, sysop, c.missing), c.expected) << "xavro" << line;
    }
}

}  // namespace
}  // namespace xavro
