// Decoding damaged sets: lines rebuilt, dropped or filled as missing, and what
// an incomplete decoding leaves behind (metafile with index info, error report).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "e2e/decoder_sets.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

using runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// 3000 bytes in parts of 20 lines: 20, 20 and 9 lines (global lines 0 … 48).
constexpr std::size_t sample_size = 3000;
constexpr unsigned sample_lines_per_part = 20;

// The tests call this once to write a set and again to compare the result, so they rely on the
// same size and seed giving the same bytes.
std::string sample_bytes() { return random_bytes(sample_size, 77); }

// Takes names and the like from base but overrides its lines per part, because the expected runs
// are worked out for 20 lines to a part.
std::vector<part_lines> sample_set(const set_options& base = {}) {
    set_options options = base;
    options.lines_per_part = sample_lines_per_part;
    return encode_set(sample_bytes(), options);
}

// Data line i of part p (from 1) in a set written by encode_set.
std::string& data_line_of(std::vector<part_lines>& set, int part, std::size_t i) {
    // Asks first_data_line with default options, so part 1 must have its extended-name line;
    // without it the result would be one line too far. The reference is good until lines are
    // inserted into or erased from that part.
    return set[part - 1][first_data_line(part) + i];
}

// The index counts the header and the extended-name line too, so callers add first_data_line.
// Later lines move up by one: erasing at the same index again takes the next line.
void erase_line(std::vector<part_lines>& set, int part, std::size_t index) {
    set[part - 1].erase(set[part - 1].begin() + static_cast<long>(index));
}

// Turns the character in `column` into another code character.
void change(std::string& line, std::size_t column) {
    // An 'A' becomes 'B' and anything else becomes 'A', so the character differs from before in
    // either case. A column past the end of the line makes at() throw.
    char& c = line.at(column);
    c = c == 'A' ? 'B' : 'A';
}

// Each row damages a fresh set and states what the decoder must make of it. Without missing lines
// the exact file has to appear with its time; with missing lines the metafile, the error report
// and the printed counts are compared instead.
TEST(DecoderDamage, LinesAreRebuiltDroppedOrFilledAsMissing) {
    struct damage_case {
        const char* what;
        std::function<void(std::vector<part_lines>&)> damage;
        runs missing;  // global lines that stay missing
        // Compared just for rows with missing lines, since the loop goes on to the next row before
        // the summary is looked at when the set decodes completely.
        long rebuilt;
    };
    const damage_case cases[] = {
        {"one changed character", [](auto& s) { change(data_line_of(s, 1, 5), 10); }, {}, 1},
        {"one lost character", [](auto& s) { data_line_of(s, 2, 0).erase(0, 1); }, {}, 1},
        {"one added character", [](auto& s) { data_line_of(s, 3, 8).insert(40, "x"); }, {}, 1},
        {"damage in the line check only", [](auto& s) { change(data_line_of(s, 2, 3), 68); }, {}, 0},
        {"a line dropped", [](auto& s) { erase_line(s, 2, first_data_line(2) + 5); }, {{25, 26}}, 0},
        {"a line repeated", [](auto& s) { s[0].insert(s[0].begin() + 6, data_line_of(s, 1, 3)); }, {}, 0},
        {"two lines swapped", [](auto& s) { std::swap(data_line_of(s, 1, 7), data_line_of(s, 1, 8)); }, {{7, 8}}, 0},
        {"blank, garbage and signature lines between data lines",
         [](auto& s) {
             auto& part = s[1];
             // A data line one character short or long can be rebuilt, as the rows above show.
             // Noise of 69, 70 and 71 characters therefore checks that the decoder does not take a
             // line for data by its length.
             const std::vector<std::string> noise = {"",
                                                     "73 de DL1XYZ",
                                                     "-- ",
                                                     std::string(70, 'A'),
                                                     std::string(69, '!'),
                                                     std::string(71, '#'),
                                                     std::string(200, 'z')};
             part.insert(part.begin() + 4, noise.begin(), noise.end());
         },
         {},
         0},
        {"a line with two changed characters",
         [](auto& s) {
             change(data_line_of(s, 1, 0), 3);
             change(data_line_of(s, 1, 0), 30);
         },
         {{0, 1}},
         0},
        {"a header with one wrong character", [](auto& s) { s[1][0][25] = 'Z'; }, {}, 0},
        {"a footer with one wrong character",
         [](auto& s) {
             // Later footers carry no time: only a rebuilt first footer gives it.
             s[1].back() = header_type_line(" stop_XQ. (TEST.P02/03)", '\xDB');
             s[2].back() = header_type_line(" stop_XQ. (TEST.P03/03)", '\xDB');
             std::string& footer = s[0].back();
             // With the time gone from the other footers, a footer that is not rebuilt would show
             // up as a wrong time on the decoded file, which dos_mtime compares below.
             footer[footer.find('[') + 2] = 'F';
         },
         {},
         0},
        {"a footer beyond repair gives way to the next one",
         [](auto& s) {
             // Two wrong characters put the first footer beyond rebuilding. The footer of part 2
             // is left whole and carries the same timestamp, so the file's time still has to come
             // out right.
             std::string& footer = s[0].back();
             footer[footer.find('[') + 2] = 'F';
             footer[footer.find('[') + 4] = 'F';
         },
         {},
         0},
        {"a last part without footer that lacks its last three lines",
         [](auto& s) { s[2].resize(s[2].size() - 4); },
         {{46, 49}},
         0},
        {"a line number beyond the last part's last line is passed over",
         [](auto& s) {
             std::uint8_t bytes[62] = {};
             char line[72];
             pack_line(bytes, 15, line);
             s[2].insert(s[2].begin() + static_cast<long>(first_data_line(3) + 5), line);
         },
         {},
         0},
        {"the rebuilt count runs on across parts",
         [](auto& s) {
             // One line in each part is damaged in a different way: a character changed, lost or
             // added. That makes 3 rebuilt lines in total, where a count restarted for each part
             // would end at 1.
             change(data_line_of(s, 1, 1), 0);
             data_line_of(s, 2, 1).erase(66, 1);
             data_line_of(s, 3, 1).insert(0, "!");
             erase_line(s, 3, first_data_line(3) + 4);
         },
         {{44, 45}},
         3},
    };
    const std::string bytes = sample_bytes();
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each row matters: a metafile left by an incomplete row would make
        // the next run fill that metafile instead of decoding from the start.
        scratch_dir dir;
        auto set = sample_set();
        c.damage(set);
        write_set(dir.path(), "test", set);
        const run_output out = run_xavro({"test"}, dir.path());
        if (c.missing.empty()) {
            EXPECT_EQ(out.exit_code, 0) << out.console;
            EXPECT_EQ(read_file(dir / "test.txt"), bytes);
            // The DOS format counts seconds in twos. The sample time has an even second, so it
            // survives the trip through the file system unchanged.
            EXPECT_EQ(dos_mtime(dir / "test.txt"), sample_timestamp);
            EXPECT_FALSE(file_exists(dir / "test.xmf"));
            continue;
        }
        EXPECT_EQ(out.exit_code, 11) << out.console;
        EXPECT_FALSE(file_exists(dir / "test.txt"));
        EXPECT_EQ(read_file(dir / "test.xmf"),
                  expected_metafile(bytes, "test.txt", "test.txt", sample_timestamp, sample_lines_per_part, c.missing));
        // Adds up the lengths of the runs, not their number: {46, 49} counts as 3 corrupted lines.
        // The word "line" stands in the singular for exactly 1, so zero gives "0 lines".
        long corrupted = 0;
        for (auto [first, end] : c.missing) corrupted += end - first;
        const std::string summary = "\n" + std::to_string(corrupted) + " line" + (corrupted == 1 ? "" : "s") +
                                    " corrupted, " + std::to_string(c.rebuilt) + " line" + (c.rebuilt == 1 ? "" : "s") +
                                    " rebuilt.\n";
        EXPECT_TRUE(contains(out.console, "\nDecoding of 'test.txt' not successful.\n" + summary)) << out.console;
        EXPECT_TRUE(file_exists(dir / "test.err"));
    }
}

// The whole set is written with one kind of line end at a time, so a decoder that waits for a line
// feed would fail on the carriage-return turn.
TEST(DecoderDamage, LinesEndingInLineFeedOrCarriageReturnAloneDecodeAlike) {
    for (const std::string line_end : {"\n", "\r", "\r\n"}) {
        scratch_dir dir;
        write_set(dir.path(), "test", sample_set(), line_end);
        const run_output out = run_xavro({"test"}, dir.path());
        EXPECT_EQ(out.exit_code, 0) << out.console;
        EXPECT_EQ(read_file(dir / "test.txt"), sample_bytes());
    }
}

// Binary noise may put a NUL byte at the start of a line; only the end of
// the file ends a part's lines, before its header as after it.
TEST(DecoderDamage, LinesBeginningWithANulByteAreNoise) {
    auto set = sample_set();
    // The length has to be given: built from the literal alone, the string would end at the
    // leading NUL and be empty.
    const std::string noise("\0garbage", 8);
    set[0].insert(set[0].begin(), noise);
    set[0].insert(set[0].begin() + 5, noise);
    scratch_dir dir;
    write_set(dir.path(), "test", set);
    const run_output out = run_xavro({"test"}, dir.path());
    EXPECT_EQ(out.exit_code, 0) << out.console;
    EXPECT_EQ(read_file(dir / "test.txt"), sample_bytes());
}

TEST(DecoderDamage, ADamagedExtendedNameFallsBackToTheHeadersName) {
    scratch_dir dir;
    set_options options;
    options.long_name = "Long Name.txt";
    options.header_name = "TEST.TXT";
    auto set = sample_set(options);
    // Damages the extended-name line in part 1. The header's name differs from the long one on
    // purpose: finding test.txt afterwards shows which of the two was used, while the data must
    // decode completely all the same.
    set[0][1][10] = 'Q';
    write_set(dir.path(), "test", set);
    const run_output out = run_xavro({"test"}, dir.path());
    EXPECT_EQ(out.exit_code, 0) << out.console;
    EXPECT_TRUE(contains(out.console, "\nExtended Filename corrupted. Using filename from header.\n"));
    EXPECT_EQ(read_file(dir / "test.txt"), sample_bytes());
}

TEST(DecoderIncomplete, AnExtendedNameWithoutItsClosingSlashEndsBeforeTheLineEnd) {
    // A short extended-name line whose check holds: the name runs to the
    // line end, never into it.
    char short_line[16] =
        "/ab"
        "\xB0\xB1\xB2*";
    ASSERT_TRUE(place_header_check(short_line));
    // The expected name is all that follows the slash, check characters included, so it is copied
    // after the check has been placed in the same buffer.
    const std::string long_name = std::string(short_line + 1);
    scratch_dir dir;
    auto set = sample_set();
    set[0][1] = short_line;
    erase_line(set, 2, first_data_line(2) + 5);
    write_set(dir.path(), "test", set);
    const run_output out = run_xavro({"test"}, dir.path());
    ASSERT_EQ(out.exit_code, 11) << out.console;
    EXPECT_EQ(read_file(dir / "test.xmf"), expected_metafile(sample_bytes(), "test.txt", long_name, sample_timestamp,
                                                             sample_lines_per_part, {{25, 26}}));
    EXPECT_TRUE(contains(read_file(dir / "test.err"), "XAVRO error report: TEST.TXT 014 /" + long_name + "/ 3000\r\n"));
    // The index info stays readable: the next run reads the parts again.
    const run_output next = run_xavro({"test"}, dir.path());
    EXPECT_EQ(next.exit_code, 11) << next.console;
}

TEST(DecoderIncomplete, TheErrorReportListsTheMissingLinesUnderItsCheckLine) {
    scratch_dir dir;
    set_options options;
    options.long_name = "Long Name.txt";
    options.header_name = "TEST.TXT";
    auto set = sample_set(options);
    erase_line(set, 2, first_data_line(2) + 5);
    // The lines behind move up with each erase, so the same index removes all nine data lines in
    // turn and leaves just the header and the footer.
    for (int i = 0; i < 9; ++i) erase_line(set, 3, first_data_line(3));  // all of part 3's lines
    write_set(dir.path(), "test", set);
    const run_output out = run_xavro({"test"}, dir.path());
    ASSERT_EQ(out.exit_code, 11) << out.console;
    EXPECT_EQ(read_file(dir / "test.xmf"),
              expected_metafile(sample_bytes(), "test.txt", "Long Name.txt", sample_timestamp, sample_lines_per_part,
                                {{25, 26}, {40, 49}}));
    const std::string report = read_file(dir / "test.err");
    // Missing lines are listed under their part and numbered from 0 within it: global 25 is 005
    // under 02, and 40 to 48 are 000 to 008 under 03. FFF closes each list. In the report line,
    // 014 is the 20 lines per part in hexadecimal and 3000 the file's size in decimal.
    const std::string before_check =
        " go_text. TEST.ERR\r\nXAVRO error report: TEST.TXT 014 /Long Name.txt/ 3000\r\n"
        "02\r\n005 FFF\r\n03\r\n000 001 002 003 004 005 006 007 008 FFF\r\n[2A6341F5]\r\n00\r\n";
    ASSERT_EQ(report.substr(0, before_check.size()), before_check);
    EXPECT_EQ(report.substr(before_check.size(), 4), "CRC ");
    // Skips "CRC " and the four characters of its value, which are checked by calculation at the
    // end of the test. The coded copy is made from the report's lines with plain line feeds,
    // without the start line and the CRC line.
    EXPECT_EQ(report.substr(before_check.size() + 8),
              "\r\n" +
                  report_coded_copy("XAVRO error report: TEST.TXT 014 /Long Name.txt/ 3000\n02\n005 FFF\n03\n"
                                    "000 001 002 003 004 005 006 007 008 FFF\n[2A6341F5]\n00\n") +
                  " stop_text.\r\n");
    EXPECT_EQ(text_file_crc(dir / "test.err", "XA", "00\n", crc_use::verify), result_code::ok);
}

TEST(DecoderIncomplete, AHeaderNameLongerThanTwelveCharactersKeepsItsFirstTwelve) {
    scratch_dir dir;
    set_options options;
    options.long_name = "A very long name.text";
    auto set = sample_set(options);
    // Readers take the header's fields as words, whatever their widths.
    for (int part = 1; part <= 3; ++part)
        set[part - 1][0] = header_type_line(
            " go_XQ. " + std::to_string(part) + " of 3 VERYLONGNAME.TXT 3000 0 14 (XAVRO v2.1) ", '*');
    // A complete decoding would leave no metafile, and the shortened name is read from there.
    // VERYLONGNAME alone fills the twelve characters, so the extension is cut off and
    // "verylongname" remains.
    erase_line(set, 1, first_data_line(1));
    write_set(dir.path(), "test", set);
    const run_output out = run_xavro({"test"}, dir.path());
    ASSERT_EQ(out.exit_code, 11) << out.console;
    EXPECT_EQ(read_file(dir / "test.xmf"), expected_metafile(sample_bytes(), "verylongname", "A very long name.text",
                                                             sample_timestamp, sample_lines_per_part, {{0, 1}}));
}

TEST(DecoderIncomplete, TheTenPercentWarningStartsAboveOneTenthOfTheLines) {
    // 6200 bytes are 100 lines: 10 missing lines are a tenth, 11 are more.
    struct warning_case {
        int dropped;
        bool sysop;
        bool warned;
    };
    for (const warning_case c :
         {warning_case{10, false, false}, warning_case{11, false, true}, warning_case{11, true, false}}) {
        SCOPED_TRACE(std::to_string(c.dropped) + (c.sysop ? " sysop" : ""));
        scratch_dir dir;
        set_options options;
        // Puts all 100 lines into a single part, so the set is one file, test.xav, and the dropped
        // lines come from one place.
        options.lines_per_part = 100;
        auto set = encode_set(random_bytes(6200, 9), options);
        for (int i = 0; i < c.dropped; ++i) erase_line(set, 1, first_data_line(1) + 20);
        write_set(dir.path(), "test", set);
        std::vector<std::string> args = {"test"};
        if (c.sysop) args.push_back("-sysop");
        const run_output out = run_xavro(args, dir.path());
        EXPECT_EQ(out.exit_code, 11) << out.console;
        // Comparing the search result with the flag checks both ways: the warning must appear at
        // 11 lines and stay away at 10 lines or in sysop mode.
        EXPECT_EQ(contains(out.console,
                           "\nWARNING:\n========\nMore than 10% of all lines are corrupted! "
                           "Are you sure, your communications\nprogramm is set correctly to "
                           "handle XAVRO files (character conversion ect..)?\nMaybe you didn't "
                           "get parts of the files because of link failures?\nOf course, the "
                           "cause may lie with the originating source...\n\n"),
                  c.warned)
            << out.console;
    }
}

TEST(DecoderIncomplete, ARedirectedConsoleGetsTheSummaryAlsoWhenACorrectionFollows) {
    scratch_dir dir;
    auto set = sample_set();
    erase_line(set, 1, first_data_line(1) + 2);
    write_set(dir.path(), "test", set);
    write_file(dir / "test.cor", "not a correction file\r\n");
    const run_output out = run_xavro({"test"}, dir.path());
    EXPECT_TRUE(
        contains(out.console, "\nDecoding of 'test.txt' not successful.\n\n1 line corrupted, 0 lines rebuilt.\n"))
        << out.console;
}

// ---- sysop mode ----------------------------------------------------------------------

TEST(DecoderSysop, SinglePartsAndIncompleteSetsAreDecodedWithTheGapsMissing) {
    struct sysop_case {
        const char* what;
        std::vector<int> present;  // parts whose files exist
        const char* argument;
        runs missing;
    };
    const sysop_case cases[] = {
        {"parts 1 and 3 of 3", {1, 3}, "test", {{20, 40}}},
        {"started at part 2", {1, 2, 3}, "test.p02", {{0, 20}}},
        {"the first part found is part 2", {2, 3}, "test", {{0, 20}}},
        {"the last part missing", {1, 2}, "test", {{40, 49}}},
        {"one part alone", {2}, "test.p02", {{0, 20}, {40, 49}}},
    };
    for (const sysop_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const auto set = sample_set();
        // The total stays 3 even when a single file is written; with 1 the name would become
        // test.xav and the run would not find test.p02.
        for (int part : c.present) write_file(dir / part_file_name("test", part, 3), join_lines(set[part - 1]));
        const run_output out = run_xavro({c.argument, "-sysop"}, dir.path());
        EXPECT_EQ(out.exit_code, 11) << out.console;
        // Without part 1 no extended-name line is read: the long name is the header's.
        EXPECT_EQ(read_file(dir / "test.xmf"), expected_metafile(sample_bytes(), "test.txt", "test.txt",
                                                                 sample_timestamp, sample_lines_per_part, c.missing));
        // At least 9 of 49 lines are missing here, well over a tenth, so it is sysop mode that
        // keeps the warning away.
        EXPECT_FALSE(contains(out.console, "WARNING"));
    }
}

TEST(DecoderSysop, ANamedPartThatDoesNotExistEndsTheJob) {
    scratch_dir dir;
    const auto set = sample_set();
    write_file(dir / "test.p01", join_lines(set[0]));
    const run_output out = run_xavro({"test.p03", "-sysop"}, dir.path());
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_TRUE(contains(out.console, "\a\n'test.p03': Can't open. Break.\n")) << out.console;
    // The one file that was there is still the only one: the failed start leaves neither metafile
    // nor error report behind.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"test.p01"});
}

// ---- removing obsolete files ----------------------------------------------------------------

TEST(DecoderObsolete, CompleteDecodingRemovesEverythingOfTheNameIncompleteOnlyTheParts) {
    // Correction files and error reports of the same name, plus a part of another name that has to
    // survive the clean-up.
    const std::vector<std::string> others = {"test.cor", "test.c01", "test.err", "test.e01", "other.p01"};
    {
        scratch_dir dir;
        write_set(dir.path(), "test", sample_set());
        for (const auto& name : others) write_file(dir / name, "x");
        const run_output out = run_xavro({"test", "-k"}, dir.path());
        EXPECT_EQ(out.exit_code, 0) << out.console;
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"other.p01", "test.txt"}));
        EXPECT_TRUE(contains(out.console, "Obsolete files deleted!\n"));
    }
    {
        scratch_dir dir;
        auto set = sample_set();
        erase_line(set, 2, first_data_line(2));
        write_set(dir.path(), "test", set);
        write_file(dir / "test.e01", "x");
        const run_output out = run_xavro({"test", "-k"}, dir.path());
        EXPECT_EQ(out.exit_code, 11) << out.console;
        // The parts are gone, but the earlier report test.e01 stays beside the new report and the
        // metafile, which a later correction needs.
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"test.e01", "test.err", "test.xmf"}));
    }
}

}  // namespace
}  // namespace xavro::testing
