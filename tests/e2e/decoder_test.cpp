// Decoding complete sets, and the ways a decoding ends before it starts
// writing: every failure leaves nothing half-made behind.
#include <gtest/gtest.h>

#include "support/system_calls.h"

#include <algorithm>

#include "e2e/decoder_sets.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// Each case encodes a set, decodes it and checks the traces of a finished job: exact bytes, the
// footer's time, and no metafile or error file left over. The argument varies too, since a bare
// name, the single file's name and the first part's name must all lead to the same set.
TEST(DecoderComplete, SetsDecodeToTheirBytesWithTheFootersTimestamp) {
    struct complete_case {
        const char* what;
        std::size_t size;
        unsigned lines_per_part;
        const char* argument;  // what the user types
    };
    // A data line holds 62 bytes, and the sizes sit around that edge. 63 bytes need a second line
    // for one byte; 62 * 30 fills 30 lines with nothing over; 20000 bytes need 323 lines, so parts
    // of 138, 138 and 47; 62 * 5 + 7 bytes need six lines and therefore six parts.
    const complete_case cases[] = {
        {"one byte, one part", 1, 138, "test"},
        {"two lines, the second with one byte", 63, 138, "test.xav"},
        {"a multiple of 62 filling its part", 62 * 30, 30, "test"},
        {"three parts, the last one short", 20000, 138, "test.p01"},
        {"parts of one line", 62 * 5 + 7, 1, "test"},
    };
    for (const complete_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        // The size doubles as the seed, so each case has its own content and a failing case fails
        // again with the same bytes.
        const std::string bytes = random_bytes(c.size, static_cast<std::uint32_t>(c.size));
        set_options options;
        options.lines_per_part = c.lines_per_part;
        const auto set = encode_set(bytes, options);
        write_set(dir.path(), "test", set);
        const run_output out = run_xavro({c.argument}, dir.path());
        EXPECT_EQ(out.exit_code, 0) << out.console;
        EXPECT_EQ(read_file(dir / "test.txt"), bytes);
        EXPECT_EQ(dos_mtime(dir / "test.txt"), sample_timestamp);
        // A metafile or error file that stays behind would mean the job ended as if something were
        // still to be corrected.
        EXPECT_FALSE(file_exists(dir / "test.xmf"));
        EXPECT_FALSE(file_exists(dir / "test.err"));
        EXPECT_TRUE(contains(out.console, "\n-----------\nDecoding...\n-----------\n\n"));
        EXPECT_TRUE(contains(out.console, "\nDecoding successful! 'test.txt', " + std::to_string(c.size) + " bytes.\n"))
            << out.console;
        // No status table on a redirected console.
        EXPECT_FALSE(contains(out.console, "Pt# of#"));
        // Rows of the status table end in a bare carriage return, so one of these in redirected
        // output would betray a row even if the heading were missing.
        EXPECT_FALSE(contains(out.console, "\r"));
    }
}

// The argument names test.xav outright and the parts still win. The two sets have different
// contents, so the output tells which was decoded: 500 bytes fit one part and become test.xav,
// while 9000 bytes make 146 lines, or parts of 50, 50 and 46.
TEST(DecoderComplete, PartsWinOverASingleFileOfTheSameName) {
    scratch_dir dir;
    const std::string parts_bytes = random_bytes(9000, 1);
    write_set(dir.path(), "test", encode_set(random_bytes(500, 2)));  // test.xav
    set_options options;
    options.lines_per_part = 50;
    write_set(dir.path(), "test", encode_set(parts_bytes, options));  // test.p01 … p03
    const run_output out = run_xavro({"test.xav"}, dir.path());
    EXPECT_EQ(out.exit_code, 0) << out.console;
    EXPECT_EQ(read_file(dir / "test.txt"), parts_bytes);
}

// The set is stored as mylong, so a decoder that took the name from the file on disk, or changed
// the case of the extended name, would not produce the file read here.
TEST(DecoderComplete, TheExtendedNameNamesTheOutputWithItsCaseKept) {
    scratch_dir dir;
    const std::string bytes = random_bytes(700, 3);
    set_options options;
    options.long_name = "My Long File.txt";
    write_set(dir.path(), "mylong", encode_set(bytes, options));
    const run_output out = run_xavro({"mylong"}, dir.path());
    EXPECT_EQ(out.exit_code, 0) << out.console;
    EXPECT_EQ(read_file(dir / "My Long File.txt"), bytes);
}

// 3000 bytes make 49 lines, so parts of 20, 20 and 9. With no time in the footer of part 1, the
// decoder has to go on to a later footer instead of giving up after the first.
TEST(DecoderComplete, TheTimestampComesFromTheFirstFooterThatCarriesOne) {
    scratch_dir dir;
    const std::string bytes = random_bytes(3000, 4);
    set_options options;
    options.lines_per_part = 20;
    auto set = encode_set(bytes, options);
    // The edit below relies on part 1 being one of several; in a one-part set no other footer
    // could supply the time.
    ASSERT_EQ(set.size(), 3u);
    // The footer is the last line of a part, so replacing back() leaves the header and the data
    // lines as they were.
    set[0].back() = header_type_line(" stop_XQ. (TEST.P01/03)", '\xDB');  // no "["

    write_set(dir.path(), "test", set);
    EXPECT_EQ(run_xavro({"test"}, dir.path()).exit_code, 0);
    EXPECT_EQ(dos_mtime(dir / "test.txt"), sample_timestamp);
}

// With the console redirected nobody can answer the overwrite question that a terminal gets, so
// the decoder replaces the file and says so. The older content differs from the new bytes, which
// makes a file that was left alone show up.
TEST(DecoderComplete, AnExistingOutputIsOverwrittenWithANoticeWhenTheConsoleIsRedirected) {
    scratch_dir dir;
    const std::string bytes = random_bytes(100, 5);
    write_set(dir.path(), "test", encode_set(bytes));
    write_file(dir / "test.txt", "older content");
    const run_output out = run_xavro({"test"}, dir.path());
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(contains(out.console, "Existing 'test.txt' overwritten with new file.\n"));
    EXPECT_EQ(read_file(dir / "test.txt"), bytes);
}

// Here the parts come from the program's own encoder and not from the test's encode_set, so the
// two halves of the program are checked against each other, with encoder options that change the
// layout of the parts.
TEST(DecoderComplete, WhatTheEncoderWritesDecodesToTheSameFileAndTime) {
    struct encoded_case {
        const char* what;
        std::size_t size;
        std::vector<std::string> options;
    };
    // 62 * 30 * 4 + 1 is 7441 bytes: four full parts of 30 lines and a fifth whose single line
    // carries one byte.
    const encoded_case cases[] = {
        {"one part", 500, {}},
        {"parts of 30 lines", 62 * 30 * 4 + 1, {"-s", "30"}},
        {"lone carriage returns and a termination line", 9000, {"-p", "-t", "/ex"}},
        {"head and foot lines from a format file", 9000, {"-tb", "format.def"}},
    };
    for (const encoded_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two directories keep the original away from the decoder, so Report.Data can appear in
        // the receiver's directory only by being decoded.
        scratch_dir sender, receiver;
        const std::string bytes = random_bytes(c.size, 21);
        write_file(sender / "Report.Data", bytes);
        // The seconds are even because a DOS timestamp counts in steps of two; an odd second could
        // not come back unchanged. The date has to agree with sample_timestamp, which is compared
        // after decoding.
        set_local_mtime(sender / "Report.Data", 2001, 3, 3, 8, 15, 42);
        // The format file is written in all cases, but only the last one names it in its
        // arguments.
        write_file(sender / "format.def",
                   "@@TOP\r\nFrom: sender\r\nSubject: %N of %Q\r\n\r\n"
                   "@@BOTTOM\r\n-- \r\n73\r\n");
        std::vector<std::string> args = {"Report.Data"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run_xavro(args, sender.path()).exit_code, 0);
        // The encoder's files start with a lower-case "report.", and the prefix test is
        // case-sensitive, so Report.Data and format.def stay behind. The mixed-case name therefore
        // has to travel inside the parts.
        for (const std::string& name : list_dir(sender.path()))
            if (name.rfind("report.", 0) == 0) write_file(receiver / name, read_file(sender / name));
        const run_output out = run_xavro({"report"}, receiver.path());
        EXPECT_EQ(out.exit_code, 0) << out.console;
        EXPECT_EQ(read_file(receiver / "Report.Data"), bytes);
        EXPECT_EQ(dos_mtime(receiver / "Report.Data"), sample_timestamp);
    }
}

// ---- ends before or while the parts are read ----------------------------------

// A one-part set of 500 bytes whose header gives `parts` and `length`.
void write_set_with_header(const std::string& dir, int parts, long long length) {
    auto set = encode_set(random_bytes(500, 1));
    char line[72];
    // 500 bytes fill nine lines (8 * 62 = 496, then 4 more), hence 9 * 64, which counts 64 for
    // each line. The header is formatted afresh instead of being patched, so a refusal is due to
    // the values given and not to damaged characters. The length is a long long so that callers
    // can pass values past 32 bits.
    format_header_line(line, 1, parts, "TEST.TXT", length, 9 * 64, 138);
    set[0][0] = line;
    write_set(dir, "test", set);
}

// Each case prepares a directory, runs the decoder and compares the exit code, the message and the
// directory listing. The listing is compared whole, so both a file left behind and a part that was
// removed would fail the case.
TEST(DecoderFailures, EachEndsWithItsMessageAndResultAndLeavesNoMetafile) {
    struct failure_case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; whatever they
        // need, they build from the directory passed in.
        void (*prepare)(const std::string& dir);
        int result;
        const char* message;
    };
    const failure_case cases[] = {
        {"no parts at all", [](const std::string&) {}, 2, "\a\n'test.xav or test.p01': Can't open. Break.\n"},
        {"a later part missing",
         [](const std::string& dir) {
             set_options o;
             o.lines_per_part = 20;
             write_set(dir, "test", encode_set(random_bytes(3000, 1), o));
             // The set has three parts and loses the middle one, so the decoder starts on a good
             // part 1 and part 3 is still there.
             std::remove((dir + "/test.p02").c_str());
         },
         2,
         "\a\n'test.p02': Not found. Break.\n\nYou must have all parts to be able to decode!\n"
         "              ===\nGet the missing files and try again.\n"},
        {"no header line",
         [](const std::string& dir) {
             auto set = encode_set(random_bytes(500, 1));
             // The header is the first line of the part; what remains begins with ordinary
             // content, and the decoder finds no start line.
             set[0].erase(set[0].begin());
             write_set(dir, "test", set);
         },
         3, "\a'test.xav': XAVRO-startline not found. Break.\n"},
        {"a part file holding another part",
         [](const std::string& dir) {
             set_options o;
             o.lines_per_part = 10;
             auto set = encode_set(random_bytes(2000, 1), o);
             // 33 lines at 10 a part make four parts. After the swap test.p02 holds part 3, which
             // is the number the message must report, while part 1 stays in place and is accepted.
             std::swap(set[1], set[2]);
             write_set(dir, "test", set);
         },
         4, "\a'test.p02': File does not contain part 002. It holds part 3; save it as 'test.p03'.\nBreak.\n"},
        {"a header with two wrong characters",
         [](const std::string& dir) {
             auto set = encode_set(random_bytes(500, 1));
             set[0][0][20] = 'Q';
             set[0][0][40] = 'Q';
             write_set(dir, "test", set);
         },
         5, "'test.xav': Header is corrupted. Can't continue.\n"},
        {"lines per part outside 1 … 512",
         [](const std::string& dir) {
             auto set = encode_set(random_bytes(500, 1));
             char line[72];
             // 0x201 is 513, one more than the 512 lines a part may have.
             format_header_line(line, 1, 1, "TEST.TXT", 500, 9 * 64, 0x201);
             set[0][0] = line;
             write_set(dir, "test", set);
         },
         5, "'test.xav': Header is corrupted. Can't continue.\n"},
        {"a length past what 255 parts of 512 lines hold",
         [](const std::string& dir) { write_set_with_header(dir, 1, 255L * 512 * 62 + 1); }, 5,
         "'test.xav': Header is corrupted. Can't continue.\n"},
        {"a length that fills no 32 bits", [](const std::string& dir) { write_set_with_header(dir, 1, 4294967296LL); },
         5, "'test.xav': Header is corrupted. Can't continue.\n"},
        {"a length of 4000000000", [](const std::string& dir) { write_set_with_header(dir, 1, 4000000000LL); }, 5,
         "'test.xav': Header is corrupted. Can't continue.\n"},
        {"a length of 0", [](const std::string& dir) { write_set_with_header(dir, 1, 0); }, 5,
         "'test.xav': Header is corrupted. Can't continue.\n"},
        {"a header announcing no parts", [](const std::string& dir) { write_set_with_header(dir, 0, 500); }, 5,
         "'test.xav': Header is corrupted. Can't continue.\n"},
        {"outside sysop mode, a first file that is not part 1",
         [](const std::string& dir) {
             set_options o;
             o.lines_per_part = 10;
             auto set = encode_set(random_bytes(1000, 1), o);
             // 17 lines at 10 a part make two parts, and the second is stored under the first
             // one's name. Unlike a later part in the wrong place, which gives result 4, this
             // counts as a bad header and gives result 5.
             write_file(dir + "/test.p01", join_lines(set[1]));
         },
         5, "'test.p01': Header is corrupted. Can't continue.\n"},
        {"bit 8 stripped in transfer",
         [](const std::string& dir) {
             std::string text = join_lines(encode_set(random_bytes(500, 1))[0]);
             // Masking with 0x7F clears the top bit of each character, as a 7-bit link would.
             // Carriage returns and line feeds lie below 0x80, so the line structure survives and
             // only the content is hurt.
             for (char& c : text) c = static_cast<char>(c & 0x7F);
             write_file(dir + "/test.xav", text);
         },
         9,
         "\a\n'test.xav':\nBit 8 has been stripped! Can't decode.\nPlease check all settings of your "
         "terminal and tnc regarding 8 bit transfer.\nYou will have to re-read 'test.xav' from the "
         "mailbox\nafter having corrected the settings.\n"},
        {"headers announcing more than 255 parts",
         [](const std::string& dir) {
             set_options o;
             o.lines_per_part = 1;
             o.announced_parts = 256;
             // 62 * 255 bytes at one line a part make exactly 255 parts, a number still allowed.
             // Only the announced 256 exceeds the limit, so the refusal must come from the header
             // and not from counting files.
             write_set(dir, "test", encode_set(random_bytes(62 * 255, 1), o));
         },
         8, "\a\nMore than 255 parts not allowed. Break.\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        c.prepare(dir.path());
        // Taken after the preparation, so the listing covers the files the case itself set up.
        const auto before = list_dir(dir.path());
        const run_output out = run_xavro({"test"}, dir.path());
        EXPECT_EQ(out.exit_code, c.result) << out.console;
        EXPECT_TRUE(contains(out.console, c.message)) << out.console;
        EXPECT_EQ(list_dir(dir.path()), before);
    }
}

TEST(DecoderFailures, AMetafileThatCannotBeCreatedEndsTheJobCleanly) {
    scratch_dir dir;
    write_set(dir.path(), "test", encode_set(random_bytes(500, 1)));
    // A directory of the metafile's name: nothing can be created there.
    ASSERT_EQ(mkdir((dir / "test.xmf").c_str(), 0755), 0);
    // The listing already includes the blocking directory, so an unchanged one also shows that no
    // test.xm$ was left.
    const auto before = list_dir(dir.path());
    const run_output out = run_xavro({"test.xav"}, dir.path());
    EXPECT_EQ(out.exit_code, 2) << out.console;
    EXPECT_TRUE(contains(out.console, "\a\n'test.xmf': Can't create. Break.\n")) << out.console;
    EXPECT_EQ(list_dir(dir.path()), before);
}

// The counterpart of the failure case one byte longer: 255 * 512 * 62 is 8,094,720, the largest
// length that fits, and the header check must let it through. The wrong-length ending proves that
// decoding got past the header.
TEST(DecoderFailures, TheLongestLengthAPartCanAnnounceIsAccepted) {
    scratch_dir dir;
    auto set = encode_set(random_bytes(500, 1));
    // One line per part: the only part holds line 0, far short of the length.
    char header[72];
    format_header_line(header, 1, 1, "TEST.TXT", 255L * 512 * 62, 64, 1);
    set[0][0] = header;
    write_set(dir.path(), "test", set);
    const run_output out = run_xavro({"test"}, dir.path());
    EXPECT_EQ(out.exit_code, 1) << out.console;
    EXPECT_FALSE(contains(out.console, "Header is corrupted")) << out.console;
    EXPECT_TRUE(contains(out.console, "\nDecoded file has wrong length!")) << out.console;
}

// The header is well formed and its values are in range, so the contradiction shows only once the
// lines have been read and the total comes out short.
TEST(DecoderFailures, AHeaderAtOddsWithItsLinesEndsWithTheWrongLengthMessage) {
    scratch_dir dir;
    const std::string bytes = random_bytes(100, 1);
    auto set = encode_set(bytes);  // two lines in one part
    // One line per part: the part ends after line 0, which carries 38 bytes.
    char header[72];
    format_header_line(header, 1, 1, "TEST.TXT", 100, 64, 1);
    set[0][0] = header;
    write_set(dir.path(), "test", set);
    const run_output out = run_xavro({"test"}, dir.path());
    EXPECT_EQ(out.exit_code, 1) << out.console;
    EXPECT_TRUE(contains(out.console,
                         "\nDecoded file has wrong length! Disk full?\nThis error should "
                         "never have occured.....I hoped...\n"));
    EXPECT_EQ(read_file(dir / "test.xmf"), bytes.substr(0, 38));
    EXPECT_FALSE(file_exists(dir / "test.err"));
    EXPECT_FALSE(file_exists(dir / "test.xm$"));
}

// The content is no real metafile, so no decoded file can come of it. The test therefore pins no
// particular result and checks that decoding never started and that the file was left as it was.
TEST(DecoderFailures, AnExistingMetafileIsHandedOnUntouched) {
    scratch_dir dir;
    write_set(dir.path(), "test", encode_set(random_bytes(500, 1)));
    write_file(dir / "test.xmf", "an earlier run's metafile");
    const run_output out = run_xavro({"test"}, dir.path());
    // The decoder hands over to the correction, which has its own results;
    // the hand-over code itself never becomes the exit status.
    EXPECT_NE(out.exit_code, 19);
    EXPECT_FALSE(contains(out.console, "Decoding..."));
    EXPECT_EQ(read_file(dir / "test.xmf"), "an earlier run's metafile");
    EXPECT_FALSE(file_exists(dir / "test.txt"));
}

TEST(DecoderFailures, AMetafileLeftUnfinishedByAKilledRunIsWrittenOver) {
    // A killed decoding leaves its metafile under the unfinished name, never
    // under the metafile's own: the next run decodes as if it were not there.
    const std::string bytes = random_bytes(3000, 8);
    set_options options;
    options.lines_per_part = 20;
    // Both endings are tried, because a complete set turns the metafile into the output file,
    // while a set with a gap keeps the metafile and adds index info.
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete set" : "a line lost");
        scratch_dir dir;
        auto set = encode_set(bytes, options);
        if (!complete) set[1].erase(set[1].begin() + 3);  // line 2 of part 2: global line 22
        write_set(dir.path(), "test", set);
        // The leftover is longer than the 3000 bytes to be decoded. Were it written over without
        // being emptied first, a tail of x characters would remain and the comparisons below would
        // fail.
        write_file(dir / "test.xm$", std::string(5000, 'x'));
        const run_output out = run_xavro({"test"}, dir.path());
        EXPECT_EQ(out.exit_code, complete ? 0 : 11) << out.console;
        EXPECT_FALSE(file_exists(dir / "test.xm$"));
        if (complete) {
            EXPECT_EQ(read_file(dir / "test.txt"), bytes);
            EXPECT_FALSE(file_exists(dir / "test.xmf"));
        } else {
            EXPECT_EQ(read_file(dir / "test.xmf"),
                      expected_metafile(bytes, "test.txt", "test.txt", sample_timestamp, 20, {{22, 23}}));
        }
    }
}

// ---- names from received files ---------------------------------------------------

TEST(DecoderNames, HostileNamesNeverLeadOutOfTheOutputDirectory) {
    // Names are tried in order: the extended name, then the header's name in lower case, then the
    // set's own name. With ".." and "." neither of the first two will do, and the file becomes
    // "test". A path in front of a usable name is dropped, so "..\..\evil.txt" gives "evil.txt".
    struct name_case {
        const char* extended;  // the name on the extended-name line ("" for none)
        const char* header;    // the header's name field
        const char* output;
        const char* windows_output = nullptr;  // where Windows keeps the name for a device or stream
    };
    const name_case cases[] = {
        {"../../etc/x", "TEST.TXT", "test.txt"},  // the line reads as ".."
        {".", "TEST.TXT", "test.txt"},
        {"..\\", "TEST.TXT", "test.txt"},
        {"..\\..\\evil.txt", "TEST.TXT", "evil.txt"},
        {"c:\\windows\\evil.txt", "TEST.TXT", "evil.txt"},
        {"", "../../X.TXT", "x.txt"},
        {"", "..", "test"},
        {"..", ".", "test"},
        {"", "/", "test"},
        // The metafile's own name: putting the file in place would remove it.
        {"test.xmf", "TEST.TXT", "test.txt"},
        {"Test.XMF", "TEST.TXT", "test.txt"},
        {"test.xm$", "TEST.TXT", "test.txt"},
        {"", "TEST.XMF", "test"},
        // Devices and alternate streams on Windows, refused there like "..".
        {"con", "TEST.TXT", "con", "test.txt"},
        {"Nul.txt", "TEST.TXT", "Nul.txt", "test.txt"},
        {"x.txt:hidden", "TEST.TXT", "x.txt:hidden", "test.txt"},
        {"notes.", "TEST.TXT", "notes.", "test.txt"},
        {"", "COM1.TXT", "com1.txt", "test"},
    };
    for (const name_case& c0 : cases) {
        name_case c = c0;
        // The table is const, so the expected name is changed in a copy. Rows without a Windows
        // name expect the same output on both platforms.
        if (XAVRO_TEST_ON_WINDOWS && c.windows_output) c.output = c.windows_output;
        SCOPED_TRACE(std::string(c.extended) + " / " + c.header);
        scratch_dir dir;
        // The set lies one level down, so that a name climbing out of the directory would leave
        // its file in the scratch directory, where the listing below catches it.
        const std::string work = dir / "in";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        const std::string bytes = random_bytes(300, 6);
        set_options options;
        options.long_name = c.extended;
        options.header_name = c.header;
        auto set = encode_set(bytes, options);
        char footer[72];
        format_footer_line(footer, "TEST", 1, 1, sample_timestamp);
        // The footer gets a harmless fixed name, which confines the odd names to the extended-name
        // line and the header, the two places under test.
        set[0].back() = footer;
        write_set(work, "test", set);
        const run_output out = run_xavro({"test"}, work);
        EXPECT_EQ(out.exit_code, 0) << out.console;
        EXPECT_EQ(read_file(work + "/" + c.output), bytes);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"in"});
        std::vector<std::string> expected = {c.output, "test.xav"};
        // The listing is compared in sorted order, and the output can fall on either side of the
        // part: "con" comes before "test.xav", "x.txt" after it.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list_dir(work), expected);
    }
}

// With -k the transfer's own files are deleted once the file is in place; a
// decoded file that carries one of their names must not be deleted with them.
TEST(DecoderNames, NamesThatKillObsoleteRemovesAreNotUsedWithIt) {
    // All but the last row expect the fallback to the header's name. The comparison ignores case,
    // as TEST.E01 shows, and takes the whole extension: test.errata merely begins like test.err
    // and is kept.
    struct name_case {
        const char* extended;
        std::vector<std::string> args;
        const char* output;
    };
    const name_case cases[] = {
        {"test.err", {"test", "-k"}, "test.txt"},
        {"TEST.E01", {"test", "-k"}, "test.txt"},
        {"test.p0a", {"test", "-ka"}, "test.txt"},
        // -k also removes recovery files, once the decoded file is in place.
        {"test.f01", {"test", "-k"}, "test.txt"},
        {"TEST.F1A", {"test", "-ka"}, "test.txt"},
        {"test.err", {"test"}, "test.txt"},  // a name of the program's own files, even without -k
        {"test.errata", {"test", "-k"}, "test.errata"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.extended);
        scratch_dir dir;
        const std::string bytes = random_bytes(300, 7);
        set_options options;
        options.long_name = c.extended;
        options.header_name = "TEST.TXT";
        write_set(dir.path(), "test", encode_set(bytes, options));
        const run_output out = run_xavro(c.args, dir.path());
        EXPECT_EQ(out.exit_code, 0) << out.console;
        // The file is read after the run has done its deleting, so a decoded file removed along
        // with the transfer's own files would fail here.
        EXPECT_EQ(read_file(dir / c.output), bytes);
    }
}

}  // namespace
}  // namespace xavro::testing
