// What a receiver is told when parts did not arrive or sit in the wrong
// slot: every missing part at once, and the command that gets each on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/apply_support.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

TEST(MissingParts, EveryMissingPartIsNamedWithWhatToDo) {
    struct missing_case {
        const char* what;
        std::vector<int> lost;
        std::vector<std::string> options;
        int result;
        std::vector<std::string> says;
    };
    const std::vector<missing_case> cases = {
        {"several parts, in runs",
         {3, 5, 6, 7, 10},
         {},
         2,
         {"'readme.p03': Not found. Break.",
          "Not here: 'readme.p03', 'readme.p05' ... 'readme.p07', 'readme.p0a' (5 of 10 parts). Ask the sender "
          "for them: 'xavro readme.txt -r 3' sends\npart 3 again",
          "'xavro readme -sysop' writes the metafile"}},
        {"two parts side by side", {9, 10}, {}, 2, {"Not here: 'readme.p09', 'readme.p0a' (2 of 10 parts)."}},
        {"part 1",
         {1},
         {},
         2,
         {"'readme.xav or readme.p01': Can't open. Break.",
          "Other parts are here: 'xavro readme -sysop' decodes what arrived and writes an error\nreport that asks "
          "the sender for part 1."}},
    };
    for (const missing_case& c : cases) {
        SCOPED_TRACE(c.what);
        transfer t(10 * 20 * 62, {"-s", "20"});
        for (int part = 1; part <= 10; ++part)
            if (std::count(c.lost.begin(), c.lost.end(), part) == 0) t.send(readme_part(part));
        std::vector<std::string> args = {"readme"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const run_output run = run_xavro(args, t.receiver.path());
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        for (const std::string& text : c.says) EXPECT_TRUE(says(run.console, text)) << text << "\n" << run.console;
    }
}

// A part saved under another part's number is named with the name it needs;
// with -sysop the rest is decoded and that slot asked for.
TEST(MissingParts, APartInAnotherSlotIsNamedAndTheRestDecodedWithSysop) {
    for (const bool sysop : {false, true}) {
        SCOPED_TRACE(sysop ? "with -sysop" : "without");
        transfer t(4 * 20 * 62, {"-s", "20"});
        for (const int part : {1, 2, 4}) t.send(readme_part(part));
        write_file(t.receiver / readme_part(3), read_file(t.sender / readme_part(4)));
        std::vector<std::string> args = {"readme"};
        if (sysop) args.push_back("-sysop");
        const run_output run = run_xavro(args, t.receiver.path());
        EXPECT_TRUE(says(run.console,
                         "'readme.p03': File does not contain part 003. It holds part 4; save it as "
                         "'readme.p04'."))
            << run.console;
        if (!sysop) {
            EXPECT_EQ(run.exit_code, 4) << run.console;
            continue;
        }
        ASSERT_EQ(run.exit_code, 11) << run.console;
        t.answer_report();
        const run_output corrected = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
}

}  // namespace
}  // namespace xavro::testing

namespace xavro::testing {
namespace {

// Part 1, which carries the long name, was lost: the report names the file
// by its short name alone, and the sender finds it by that name.
TEST(MissingParts, AReportWithTheShortNameAloneIsAnsweredFromTheFileOfThatName) {
    scratch_dir sender, receiver;
    const std::string original = random_bytes(5 * 20 * 62, 5);
    write_file(sender / "backup.tar.gz", original);
    write_file(sender / "backup.old", original);  // same length, another short name
    ASSERT_EQ(run_xavro({"backup.tar.gz", "-s", "20"}, sender.path()).exit_code, 0);
    for (const char* part : {"backup_t.p02", "backup_t.p03", "backup_t.p04", "backup_t.p05"})
        write_file(receiver / part, read_file(sender / part));
    ASSERT_EQ(run_xavro({"backup_t", "-sysop"}, receiver.path()).exit_code, 11);
    write_file(sender / "backup_t.err", read_file(receiver / "backup_t.err"));
    const run_output answered = run_xavro({"backup_t.err"}, sender.path());
    ASSERT_EQ(answered.exit_code, 0) << answered.console;
    EXPECT_TRUE(says(answered.console, "Source file: 'backup.tar.gz'")) << answered.console;
    write_file(receiver / "backup_t.cor", read_file(sender / "backup_t.cor"));
    const run_output corrected = run_xavro({"backup_t"}, receiver.path());
    EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
}

// Recovery files made later with -fo but another split than the parts'.
TEST(MissingParts, RecoveryFilesOfAnotherSplitSayWhichSplitTheyNeed) {
    transfer t(5 * 20 * 62, {"-s", "20"});
    ASSERT_EQ(run_xavro({"readme.txt", "-fo", "20"}, t.sender.path()).exit_code, 0);
    for (int part = 1; part <= 5; ++part) t.send(readme_part(part));
    t.send("readme.f01");
    t.spoil_line(readme_part(2), 3);
    const run_output run = run_xavro({"readme"}, t.receiver.path());
    EXPECT_TRUE(says(run.console,
                     "'readme.f01' was made for 100 lines per part, the parts have 20: not used. "
                     "Make it again\nwith the parts' split: -s 20."))
        << run.console;
}

}  // namespace
}  // namespace xavro::testing

namespace xavro::testing {
namespace {

// A correction that leaves lines missing names the file as the decoding
// did: by its long name.
TEST(MissingParts, AnIncompleteCorrectionNamesTheFileByItsLongName) {
    scratch_dir sender, receiver;
    write_file(sender / "Field Day 2026.jpg", random_bytes(3 * 20 * 62, 8));
    ASSERT_EQ(run_xavro({"Field Day 2026.jpg", "-s", "20"}, sender.path()).exit_code, 0);
    for (const char* part : {"field_da.p01", "field_da.p02", "field_da.p03"}) {
        auto lines = split_crlf(read_file(sender / part));
        if (std::string(part) != "field_da.p01") lines.erase(lines.begin() + 4), lines.erase(lines.begin() + 9);
        write_file(receiver / part, join_crlf(lines));
    }
    const run_output decoded = run_xavro({"field_da"}, receiver.path());
    ASSERT_EQ(decoded.exit_code, 11) << decoded.console;
    EXPECT_TRUE(says(decoded.console, "Decoding of 'Field Day 2026.jpg' not successful.")) << decoded.console;
    write_file(sender / "field_da.err", read_file(receiver / "field_da.err"));
    ASSERT_EQ(run_xavro({"field_da.err"}, sender.path()).exit_code, 0);
    auto correction = split_crlf(read_file(sender / "field_da.cor"));
    correction.erase(correction.begin() + 4);  // one corrected line lost on the way
    write_file(receiver / "field_da.cor", join_crlf(correction));
    const run_output corrected = run_xavro({"field_da.cor", "-f"}, receiver.path());
    EXPECT_EQ(corrected.exit_code, 16) << corrected.console;
    EXPECT_TRUE(says(corrected.console, "Correction of 'Field Day 2026.jpg' not successful.")) << corrected.console;
}

}  // namespace
}  // namespace xavro::testing
