// Whole transfers as users live through them: lines lost on the way, the
// error report back to the sender, the correction forward, the file complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "e2e/apply_support.h"
#include "files/files.h"

namespace xavro::testing {
namespace {

TEST(RoundTrip, DamagedLinesRestoredByCorrection) {
    transfer t(20000);  // three parts
    for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
    t.spoil_line("readme.p01", 5);
    t.spoil_line("readme.p03", 46);  // the last, short line of the file
    t.report_and_correct();

    // The parts are still there: they are re-read first, then the correction
    // follows without a second banner and without a premature failure line.
    const run_output run = run_xavro({"readme"}, t.receiver.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    EXPECT_EQ(mtime_of(t.receiver / "readme.txt"), mtime_of(t.sender / "readme.txt"));
    EXPECT_FALSE(file_exists(t.receiver / "readme.xmf"));
    EXPECT_EQ(count_of(run.console, "Correcting..."), 1);
    EXPECT_EQ(count_of(run.console, "not successful"), 0);
    EXPECT_NE(run.console.find("\nCorrection successful! 'readme.txt', 20000 bytes.\n"), std::string::npos);
}

// A correction of many lines comes in several files; one of them does not
// arrive and one arrives damaged. What they carried is asked for again.
TEST(RoundTrip, ContinuationFilesOneMissingOneCorrupted) {
    transfer t(60000);  // eight parts of 138 lines
    for (int part = 1; part <= 8; ++part) {
        char name[16];
        std::snprintf(name, sizeof name, "readme.p%02x", part);
        t.send(name);
        if (part >= 2 && part <= 4) {  // only header and footer arrive
            auto lines = split_crlf(read_file(t.receiver / name));
            write_file(t.receiver / name, join_crlf({lines.front(), lines.back()}));
        }
    }
    t.report_and_correct();
    for (const char* name : {"readme.c01", "readme.c02", "readme.c03"})
        ASSERT_TRUE(file_exists(t.sender / name)) << name;
    ASSERT_FALSE(file_exists(t.sender / "readme.c04"));

    const std::string lost = read_file(t.sender / "readme.c01");
    auto damaged = split_crlf(read_file(t.sender / "readme.c02"));
    damaged.at(4)[10] ^= 0x01;  // a coded line
    write_file(t.receiver / "readme.c02", join_crlf(damaged));
    t.send("readme.c03");
    // The damaged file's lines pass their own checks (the one changed
    // character is repaired): only the lost file's lines are asked again.
    const int asked_again = count_of(lost, "\r\n L");

    const run_output partial = run_xavro({"readme"}, t.receiver.path());
    EXPECT_EQ(partial.exit_code, 16) << partial.console;
    EXPECT_NE(partial.console.find("'readme.c02' is corrupted."), std::string::npos);
    EXPECT_EQ(count_of(partial.console, "Correcting..."), 1);
    EXPECT_EQ(count_of(partial.console, "\nCorrection of 'readme.txt' not successful.\n"), 1);
    EXPECT_NE(partial.console.find("\n" + std::to_string(asked_again) + " corrupted lines left.\n"), std::string::npos)
        << partial.console;

    // The new report asks for exactly those lines; its correction completes.
    t.send_back("readme.err");
    for (const char* name : {"readme.c01", "readme.c02", "readme.c03"}) std::remove((t.sender / name).c_str());
    ASSERT_EQ(run_xavro({"readme.err"}, t.sender.path()).exit_code, 0);
    t.send("readme.cor");
    for (const char* name : {"readme.c01", "readme.c02", "readme.c03"})
        if (file_exists(t.sender / name)) t.send(name);
    const run_output complete = run_xavro({"readme"}, t.receiver.path());
    EXPECT_EQ(complete.exit_code, 0) << complete.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

// A part that never arrived is received later; the next run re-reads it for
// the metafile and opens no part that has nothing missing.
TEST(RoundTrip, MissingPartReceivedLater) {
    transfer t(20000);
    t.send("readme.p01");
    t.send("readme.p03");
    const run_output first = run_xavro({"readme", "-sysop"}, t.receiver.path());
    ASSERT_EQ(first.exit_code, 11) << first.console;
    t.send("readme.p02");

    // Only a terminal shows which parts are read.
    const run_output run = XAVRO_TEST_ON_WINDOWS ? run_xavro({"readme"}, t.receiver.path())
                                                 : run_xavro_on_terminal({"readme"}, t.receiver.path(), {});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    if (XAVRO_TEST_ON_WINDOWS) return;
    EXPECT_NE(run.console.find("Processing 'readme.p02'"), std::string::npos);
    EXPECT_EQ(run.console.find("Processing 'readme.p01'"), std::string::npos);
    EXPECT_EQ(run.console.find("Processing 'readme.p03'"), std::string::npos);
}

// Corrected lines land where they belong in whatever order the correction
// file brings them, here from the last part to the first, across a file of
// several thousand lines.
TEST(RoundTrip, CorrectionRecordsInAnyOrder) {
    transfer t(200000);  // 24 parts of 138 lines, 3226 lines
    char name[16];
    for (int part = 1; part <= 24; ++part) {
        std::snprintf(name, sizeof name, "readme.p%02x", part);
        t.send(name);
        if (part % 4 == 1 || part == 24) t.spoil_line(name, part == 24 ? 0 : 3);
    }
    t.report_and_correct();

    // The part groups between the heading lines and " P00:" in reverse, and
    // the file protected again.
    auto lines = split_crlf(read_file(t.receiver / "readme.cor"));
    const auto first_part = std::find_if(lines.begin(), lines.end(),
                                         [](const std::string& l) { return l.rfind(" P", 0) == 0; });
    const auto end = std::find(first_part, lines.end(), " P00:");
    ASSERT_NE(end, lines.end());
    std::vector<std::vector<std::string>> groups;
    for (auto line = first_part; line != end; ++line) {
        if (line->rfind(" P", 0) == 0) groups.emplace_back();
        groups.back().push_back(*line);
    }
    ASSERT_EQ(groups.size(), 7u);
    std::vector<std::string> reordered(lines.begin(), first_part);
    for (auto group = groups.rbegin(); group != groups.rend(); ++group)
        reordered.insert(reordered.end(), group->begin(), group->end());
    for (auto line = end; line != lines.end(); ++line)
        reordered.push_back(line->rfind("CRC ", 0) == 0 ? "________" : *line);
    write_file(t.receiver / "readme.cor", join_crlf(reordered));
    ASSERT_EQ(text_file_crc(t.receiver / "readme.cor", "XA", " P00:\n", crc_use::protect), result_code::ok);

    const run_output run = run_xavro({"readme"}, t.receiver.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

// -c with the joined form of all parts: each part's lines find their part.
TEST(RoundTrip, CorrectFromJoinedFile) {
    transfer t(20000);
    for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
    t.spoil_line("readme.p02", 7);
    t.spoil_line("readme.p03", 3);
    ASSERT_EQ(run_xavro({"readme"}, t.receiver.path()).exit_code, 11);

    ASSERT_EQ(run_xavro({"readme.txt", "-j", "-y"}, t.sender.path()).exit_code, 0);
    t.send("readme.upl");
    const run_output run = run_xavro({"-c", "readme.upl"}, t.receiver.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    EXPECT_EQ(mtime_of(t.receiver / "readme.txt"), mtime_of(t.sender / "readme.txt"));
}

}  // namespace
}  // namespace xavro::testing

namespace xavro::testing {
namespace {

// The receiver types the name as the file was announced; the sender's files
// carry the short name in lower case. The correction is found all the same.
TEST(RoundTrip, NameTypedInUpperCaseFindsTheCorrectionFile) {
    transfer t(20000);
    for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
    t.spoil_line("readme.p02", 7);
    t.report_and_correct();
    ASSERT_TRUE(file_exists(t.receiver / "readme.cor"));
    const run_output run = run_xavro({"README"}, t.receiver.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

}  // namespace
}  // namespace xavro::testing
