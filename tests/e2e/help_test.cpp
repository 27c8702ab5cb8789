// The help text: its exact bytes, its pages on a terminal, and its copy in
// the message file under -q.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// The example of a source directory and the manual are the system's own.
std::string in_this_systems_paths(std::string text) {
    // Elsewhere the text stays as written in the literal below; the two replacements are for
    // Windows alone.
    if (!XAVRO_TEST_ON_WINDOWS) return text;
    // Each pass searches from the start again, and the loop ends because the replacement does not
    // contain "~/pr/". The 5 is the length of that path, so "'~/pr/'" becomes "'c:\pr\'" with its
    // quotes kept.
    for (std::size_t at; (at = text.find("~/pr/")) != std::string::npos;) text.replace(at, 5, "c:\\pr\\");
    const std::string manual_page = "the manual page (man xavro)";
    // The sentence has to occur in the help text word for word: if find gave npos, replace would
    // throw while the constant below is being initialised, before a test could run. Whoever
    // rewords the last line of the help must change manual_page too.
    text.replace(text.find(manual_page), manual_page.size(), "the manual (xavro.txt)");
    return text;
}

// The raw string starts right after the parenthesis, so the text begins with a line feed, which
// gives the empty line above "Commands", and it ends with an empty line. Blanks at line ends count
// as well, such as the one after "manual:", since the tests compare this text byte for byte.
const std::string help_text = in_this_systems_paths(R"(
Commands (more exact descriptions, see manual): 

xavro file   <-- 'file' must not carry an extension (.xav/.p01/.cor etc.)
  Automagic mode. XAVRO will look for the right files and try to decode
  and correct, if possible. If a non-XAVRO file named 'file' exists, XAVRO
  will encode it.

xavro file.txt
  Encode 'file.txt' (automatically split into 10K chunks).

  Valid options for encoding:

  -s 30      30 lines/part (max 512 lines/part).
  -sp 3      3 parts of roughly equal size (max 255 parts).
  -sb 3000   No file over 3000 bytes: parts, recovery files, and the
             correction files of 'xavro file.err -sb 3000' (max 36000).
  -r 5-10    When encoding, only create part 5 through 10. Be sure to split
             the same way as for the first upload!
  -t /ex     Append string '/ex' to encoded files (BBS file termination).
  -j         Join all parts into a single output file 'file.upl'.
  -tb file   Get head and footlines from format file 'file' when encoding.
             Produces ready-for-upload files. See manual.

xavro file.err ~/pr/
  Create correction file. Look for original unencoded file in '~/pr/'.
  Omit path of original unencoded file, if it's in the current directory.

xavro file.cor
  Apply correction file 'file.cor' to the metafile 'file.xmf' (what
  'xavro file' does by itself when 'file.cor' is there).

xavro file.err file2.err -j
  Add contents of error report 'file2.err' to error report 'file.err'.
  If second filename is omitted, XAVRO will look for 'file.e01', 'file.e02'
  etc and add their contents to 'file.err' (automatic multiple join).
  Joining of err-files is necessary for producing collective cor-files.

xavro file.xmf
  Create new error report from metafile, if it's been accidentally erased.

xavro logfile -x text
  Extract XAVRO files from 'logfile'. Only extract a file, if its name
  contains 'text'. Omit 'text' to extract all files in 'logfile'.

Other Options:

-k    Automatically kill all obsolete files.
-p    Use Packet line separator CR for encoded files. Should be used,
      when uploading files to the BBS in binary mode! See manual.
-y    Assume YES on all queries.
-ka   As -k, but try every number up to ff, whatever the gaps.
-c    'xavro file.p03 -c': apply an encoded file as a correction.
-f    Force a correction without CRC line or with another timestamp.
-g    Write output into the input file's directory.
-q    All console output into 'xavro.out'; every query counts as YES.
-x    'xavro logfile -x': extract from a log (as above).
-#    Encoding: also write the file list 'xavro.fls'.
-sysop  Decode single parts and incomplete sets, keeping what arrived.
-fec 10   Encoding: also write recovery files name.f01 ... (10 recovery
          lines per 100 lines); missing lines are rebuilt from them.
-fo 10    Encoding: write the recovery files alone, without the parts.
-h, --help     Show this help.
-V, --version  Show name and version.

Please read the manual page (man xavro) for all commands and options.

)");

// Puts a CR before each line feed, so "a\nb" becomes "a\r\nb". The input must have bare line
// feeds: a CR LF already in it would come out as CR CR LF.
std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The one-line banner of a redirected console: an empty line, then the
// version notice in brackets; then `warnings`, then the help.
void expect_short_banner_then_help(const std::string& console, const std::string& line_end,
                                   const std::string& warnings = "") {
    // Compares the line end and the bracket together, two characters for "\n[" and three for
    // "\r\n[". A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(console.compare(0, line_end.size() + 1, line_end + "["), 0) << console;
    const std::size_t notice_end = console.find("]" + line_end);
    ASSERT_NE(notice_end, std::string::npos) << console;
    // The search starts behind the leading empty line, so the next line end found must be the one
    // right after the bracket. In "\n[abc]\n" the bracket is at 5 and that line end at 6; a notice
    // broken over two lines would give a smaller position.
    EXPECT_EQ(console.find(line_end, line_end.size()), notice_end + 1) << "the notice is one line";
    EXPECT_NE(console.find("2.1"), std::string::npos) << "the notice names the version";
    // Takes everything up to the end of the output, so stray bytes after the help fail too.
    // Callers give `warnings` with bare line feeds, and they are converted along with the help.
    EXPECT_EQ(console.substr(notice_end + 1 + line_end.size()),
              line_end == "\n" ? warnings + help_text : with_crlf(warnings + help_text));
}

// Without an input file, and with -h or --help whatever else the command
// line names: the help, unpaged, and nothing written.
TEST(Help, BannerAndHelpUnpagedWithoutInputFileOrWhenAsked) {
    struct help_case {
        std::vector<std::string> args;
        // What must stand between the banner and the help, including the bell character that opens
        // a warning.
        std::string warnings;
    };
    // The capital spellings check that case does not matter. In the second case only the unknown
    // option may warn: "-k" is known, and "-t" without its string passes silently.
    const help_case cases[] = {
        {{}, ""},
        {{"-k", "-unknown", "-t"}, "\aUnknown option '-unknown' ignored.\n"},
        // No word went as a value: the help as without the option.
        {{"-s"}, "\a-s without a number of lines: 512 lines per part are used.\n"},
        {{"--help"}, ""},
        {{"-h"}, ""},
        {{"photo.jpg", "-H", "-y"}, ""},
        {{"photo", "--HELP"}, ""},
    };
    for (const help_case& c : cases) {
        scratch_dir dir;
        // The size is tested first because the first case has no arguments, and there args[0] must
        // not be read.
        const bool with_file = c.args.size() > 1 && c.args[0] == "photo.jpg";
        if (with_file) write_file(dir / "photo.jpg", "not encoded when help is asked for\n");
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, 0);
        expect_short_banner_then_help(run.console, "\n", c.warnings);
        // An exact listing: an encoded file beside photo.jpg would fail here, and so would a
        // missing photo.jpg.
        EXPECT_EQ(list_dir(dir.path()), with_file ? std::vector<std::string>{"photo.jpg"} : std::vector<std::string>{})
            << "the help writes no file";
    }
}

TEST(Help, QuietGoesToMessageFileWithCrLf) {
    scratch_dir dir;
    const run_output run = run_xavro({"-q"}, dir.path());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console, "");
    // Stops the test here if the file is missing, before it is read.
    ASSERT_TRUE(file_exists(dir / "xavro.out"));
    expect_short_banner_then_help(read_file(dir / "xavro.out"), "\r\n");
}

TEST(Help, QuietEmptiesAnOldMessageFile) {
    scratch_dir dir;
    // Far longer than the help, so a program that wrote over the old file without emptying it
    // would leave some of these bytes at the end.
    write_file(dir / "xavro.out", std::string(20000, '\x01'));
    EXPECT_EQ(run_xavro({"-Q"}, dir.path()).exit_code, 0);
    EXPECT_EQ(read_file(dir / "xavro.out").find('\x01'), std::string::npos);
}

// A terminal turns each line feed into CR LF on the way out.
const std::string prompt = "Press RETURN to continue, q to quit....\r";
// The prompt has 39 visible characters and ends in CR without a line feed. Forty blanks cover it,
// and the last CR puts the cursor back at the start of the same row.
const std::string wipe = std::string(40, ' ') + "\r";

// Counts line feeds from `from` up to but not including `to`, which must not exceed the length of
// `out`. Prompt and wipe contain none and so add no row.
std::size_t rows_in(const std::string& out, std::size_t from, std::size_t to) {
    std::size_t rows = 0;
    for (std::size_t at = from; at < to; ++at) rows += out[at] == '\n' ? 1 : 0;
    return rows;
}

// Every page fills the terminal, whatever its height, less the row of the
// prompt (an entry of two lines may leave one row free); the banner and
// the whole help are shown, and the help text is as without pages.
TEST(Help, PagesFillTheTerminalsRows) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    for (const unsigned short rows : {25, 40, 80}) {
        SCOPED_TRACE(rows);
        scratch_dir dir;
        std::vector<typed_key> keys;
        // Enough answers for the largest number of prompts expected, three at 25 rows.
        for (int page = 0; page < 4; ++page) keys.push_back({prompt, "\r"});
        const run_output run = run_xavro_on_terminal({}, dir.path(), keys, rows);
        EXPECT_EQ(run.exit_code, 0);
        const std::string& out = run.console;
        // The frame is 54 characters wide: 52 bars between two corners, matching the 52 characters
        // between the side bars of the title row.
        const std::string top = "\xC9" + std::string(52, '\xCD') + "\xBB";
        EXPECT_EQ(out.find("\r\n" + top + "\r\n\xBA     XAVRO - file converter for store & forward     \xBA\r\n"), 0u)
            << out;
        std::size_t page_start = 0;
        std::string text;
        int pages = 0;
        for (std::size_t at; (at = out.find(prompt, page_start)) != std::string::npos; ++pages) {
            // The first page holds the banner's six rows besides the help.
            EXPECT_LE(rows_in(out, page_start, at), rows - 1u) << "page " << pages;
            // Together with the check above, a page on a 25-row terminal must have 23 or 24 line
            // feeds.
            EXPECT_GE(rows_in(out, page_start, at), rows - 2u) << "page " << pages;
            // Collects the pages without prompts and wipes, so that the help can be looked up in
            // one piece after the loop.
            text += out.substr(page_start, at - page_start);
            ASSERT_EQ(out.compare(at + prompt.size(), wipe.size(), wipe), 0);
            page_start = at + prompt.size() + wipe.size();
        }
        text += out.substr(page_start);
        EXPECT_LE(rows_in(out, page_start, out.size()), rows - 1u);
        // Six banner rows and 67 help rows make 73. Pages of 24 rows need four, so three prompts;
        // pages of 39 need two, so one prompt; 79 rows hold it all. Adding or removing help lines
        // can change these numbers.
        EXPECT_EQ(pages, rows == 25 ? 3 : rows == 40 ? 1 : 0) << "prompts";
        EXPECT_NE(text.find(with_crlf(help_text)), std::string::npos) << text;
    }
}

// q at a prompt ends the help there, as a pager does.
TEST(Help, QAtThePromptEndsTheHelp) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    for (const char* key : {"q", "Q"}) {
        scratch_dir dir;
        const run_output run = run_xavro_on_terminal({}, dir.path(), {{prompt, key}});
        EXPECT_EQ(run.exit_code, 0);
        // Must hold before the next line, where substr would throw on npos.
        ASSERT_NE(run.console.find(prompt), std::string::npos);
        // The tail is taken from the first prompt on, so a further page or a second prompt would
        // fail; only the wiping of the prompt may follow.
        EXPECT_EQ(run.console.substr(run.console.find(prompt)), prompt + wipe) << "nothing after the prompt";
    }
}

TEST(Help, AssumeYesNeverPauses) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    scratch_dir dir;
    // No keys are supplied, so nothing would answer a prompt.
    const run_output run = run_xavro_on_terminal({"-y"}, dir.path(), {});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console.find("Press RETURN"), std::string::npos);
    // This frame corner tells the banners apart, as the one for a redirected console starts with a
    // bracket.
    EXPECT_NE(run.console.find("\xC9"), std::string::npos) << "still the full banner on a terminal";
    // This line stands well down in the help, so finding it shows that the output went on past the
    // beginning.
    EXPECT_NE(run.console.find("-y    Assume YES on all queries.\r\n"), std::string::npos);
}

}  // namespace
}  // namespace xavro::testing
