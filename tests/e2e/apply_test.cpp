// The correction job's checks from the command line: sources that belong to
// another file, timestamps, the protection line, the output query, and the
// removal of obsolete files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "e2e/apply_support.h"

namespace xavro::testing {
namespace {

// Three parts of readme.txt, part 2 with a line beyond repair, decoded into
// a metafile and an error report; the sender has made the correction.
struct damaged_transfer : transfer {
    damaged_transfer() : transfer(20000) {
        for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) send(part);
        spoil_line("readme.p02", 3);
        report_and_correct();
    }
};

TEST(ApplySource, AnotherFileIsPassedOver) {
    damaged_transfer t;
    // other.txt has the same length; its correction and its parts arrive
    // under readme's names.
    write_file(t.sender / "other.txt", random_bytes(20000, 1));
    ASSERT_EQ(run_xavro({"other.txt"}, t.sender.path()).exit_code, 0);
    write_file(t.sender / "other.err", join_crlf({" go_text. OTHER.ERR", "XAVRO error report: OTHER.TXT 08A 20000",
                                                  "02", "003 FFF", "[0]", "00", "________", " stop_text."}));
    ASSERT_EQ(run_xavro({"other.err"}, t.sender.path()).exit_code, 0);
    const std::string metafile = read_file(t.receiver / "readme.xmf");

    struct source_case {
        std::string from, to;
        std::vector<std::string> args;
    };
    for (const source_case& c : {source_case{"other.cor", "readme.cor", {"readme.cor"}},
                                 source_case{"other.p02", "readme.p02", {"-c", "readme.p02"}}}) {
        SCOPED_TRACE(c.to);
        write_file(t.receiver / c.to, read_file(t.sender / c.from));
        const run_output run = run_xavro(c.args, t.receiver.path());
        EXPECT_EQ(run.exit_code, 16) << run.console;
        EXPECT_EQ(count_of(run.console, "\a\nCorrection file '" + c.to +
                                            "' and metafile 'readme.xmf' do not refer\nto the same original file!\n"),
                  1);
        EXPECT_EQ(read_file(t.receiver / "readme.xmf"), metafile);
    }
}

TEST(ApplySource, TimestampsMustAgreeUnlessForced) {
    transfer t(20000);
    for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
    t.spoil_line("readme.p02", 3);
    set_local_mtime(t.sender / "readme.txt", 2002, 5, 6, 7, 8, 10);  // touched after sending
    t.report_and_correct();
    const std::string metafile = read_file(t.receiver / "readme.xmf");

    const run_output refused = run_xavro({"readme.cor"}, t.receiver.path());
    EXPECT_EQ(refused.exit_code, 18) << refused.console;
    EXPECT_NE(refused.console.find(
                  "\aWARNING! The timestamps in the metafile and the correction file\n'readme.cor' differ!\n"
                  "If you still want to go ahead with the correction, call XAVRO again\nwith the addition of "
                  "the '-f' option (force usage).\nBear in mind, that this can cause irreparable damage to "
                  "the metafile!\nUse at own risk.\n"),
              std::string::npos);
    EXPECT_EQ(read_file(t.receiver / "readme.xmf"), metafile);

    const run_output forced = run_xavro({"readme.cor", "-f"}, t.receiver.path());
    EXPECT_EQ(forced.exit_code, 0) << forced.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

TEST(ApplySource, NoProtectionLineNeedsForce) {
    damaged_transfer t;
    auto lines = split_crlf(read_file(t.receiver / "readme.cor"));
    for (auto& line : lines)
        if (line.rfind("CRC ", 0) == 0) line = "checked by hand";
    write_file(t.receiver / "readme.cor", join_crlf(lines));

    const run_output refused = run_xavro({"readme.cor"}, t.receiver.path());
    EXPECT_EQ(refused.exit_code, 7) << refused.console;
    EXPECT_NE(refused.console.find("\n\aIf you want to use this cor-file anyway, run XAVRO again\nwith the "
                                   "'-F' option (force usage). Bear in mind, that this can\ncause irreparable "
                                   "damage to the metafile! Use at own risk.\n"),
              std::string::npos);
    EXPECT_TRUE(file_exists(t.receiver / "readme.xmf"));

    const run_output forced = run_xavro({"readme.cor", "-F"}, t.receiver.path());
    EXPECT_EQ(forced.exit_code, 0) << forced.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

// Declining the output query leaves the complete file in the metafile, which
// then has no index info left.
TEST(ApplySource, OutputQueryDeclined) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    damaged_transfer t;
    write_file(t.receiver / "readme.txt", "an older readme");
    const run_output run = run_xavro_on_terminal(
        {"readme.cor"}, t.receiver.path(), {{"overwrite? [y/n/a] ", "n"}, {"or simply press ENTER to break : ", "\r"}});
    EXPECT_EQ(run.exit_code, 10) << run.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), "an older readme");
    EXPECT_EQ(read_file(t.receiver / "readme.xmf"), t.original);

    const run_output again = run_xavro({"readme"}, t.receiver.path());
    EXPECT_EQ(again.exit_code, 7) << again.console;
    EXPECT_NE(again.console.find("\aInvalid index info.\n"), std::string::npos);
}

// A log or a pipe keeps every line it is given: the progress line that a
// terminal writes over stays out of it, whatever the run reads.
TEST(ApplySource, RedirectedOutputHasNoProgressLines) {
    struct redirected_case {
        const char* what;
        bool correction_file;  // else part 2 arrives after a decoding without it
        bool late_part_spoiled;
        int result;
    };
    for (const redirected_case& c : {redirected_case{"a part read again", false, false, 0},
                                     redirected_case{"a part read again, lines left", false, true, 11},
                                     redirected_case{"a correction file", true, false, 0}}) {
        SCOPED_TRACE(c.what);
        std::optional<transfer> late;
        std::optional<damaged_transfer> corrected;
        transfer& t = c.correction_file ? corrected.emplace() : late.emplace(20000);
        if (!c.correction_file) {
            t.send("readme.p01");
            t.send("readme.p03");
            ASSERT_EQ(run_xavro({"readme", "-sysop"}, t.receiver.path()).exit_code, 11);
            t.send("readme.p02");
            if (c.late_part_spoiled) t.spoil_line("readme.p02", 3);
        }
        const run_output run = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        EXPECT_EQ(count_of(run.console, "\r"), 0) << run.console;
        EXPECT_EQ(count_of(run.console, "Processing"), 0) << run.console;
    }
}

// `xavro readme` with the metafile, the parts and the correction: the
// correction answers the report the parts gave, so it goes first, and the
// parts are read again only for the lines it leaves (parts fetched again).
TEST(ApplySource, TheCorrectionGoesFirstAndThePartsAreReadAgainForWhatItLeaves) {
    struct order_case {
        const char* what;
        void (*arrive)(damaged_transfer&);
        bool part_two_refused;  // the console says that a part read again is of another file
    };
    const order_case cases[] = {
        // A part 2 of another file in its place is never read: the
        // correction has completed the file before.
        {"the correction completes the file",
         [](damaged_transfer& t) {
             write_file(t.sender / "other.txt", random_bytes(20000, 1));
             ASSERT_EQ(run_xavro({"other.txt"}, t.sender.path()).exit_code, 0);
             write_file(t.receiver / "readme.p02", read_file(t.sender / "other.p02"));
         },
         false},
        {"a refused correction, part 2 fetched again",
         [](damaged_transfer& t) {
             write_file(t.receiver / "readme.cor", "no correction lines here\r\n");
             t.send("readme.p02");
         },
         false},
        // The part of another file is read (and refused) only after the
        // correction that was no correction.
        {"a refused correction, part 2 of another file",
         [](damaged_transfer& t) {
             write_file(t.receiver / "readme.cor", "no correction lines here\r\n");
             write_file(t.sender / "other.txt", random_bytes(20000, 1));
             ASSERT_EQ(run_xavro({"other.txt"}, t.sender.path()).exit_code, 0);
             write_file(t.receiver / "readme.p02", read_file(t.sender / "other.p02"));
         },
         true},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.what);
        damaged_transfer t;
        c.arrive(t);
        const run_output run = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(says(run.console, "do not refer\nto the same original file"), c.part_two_refused) << run.console;
        if (c.part_two_refused) {
            EXPECT_NE(run.exit_code, 0) << run.console;
            continue;
        }
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
}

TEST(ApplySource, ObsoleteFilesRemoved) {
    struct kill_case {
        const char* option;
        bool far_continuation_kept;  // readme.c20, after more than ten missing numbers
    };
    for (const kill_case& c : {kill_case{"-k", true}, kill_case{"-ka", false}}) {
        SCOPED_TRACE(c.option);
        damaged_transfer t;
        for (const char* name : {"readme.e01", "readme.e20", "readme.c20"}) write_file(t.receiver / name, "x");
        const run_output run = run_xavro({"readme", c.option}, t.receiver.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        std::vector<std::string> left = {"readme.txt"};
        if (c.far_continuation_kept) left.insert(left.begin(), "readme.c20");
        EXPECT_EQ(list_dir(t.receiver.path()), left);
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
}

// With -k every file that goes is named, once: a part read again for the
// metafile too, also one saved under its name in capitals.
TEST(ApplySource, EveryFileRemovedIsNamedOnce) {
    struct removal_case {
        const char* what;
        const char* late_part;  // part 2 as it is saved
        bool spoiled;
        int result;
    };
    for (const removal_case& c : {removal_case{"a part read again", "readme.p02", false, 0},
                                  removal_case{"a part read again, lines left", "readme.p02", true, 11},
                                  removal_case{"a part saved in capitals", "README.P02", false, 0}}) {
        SCOPED_TRACE(c.what);
        transfer t(20000);
        t.send("readme.p01");
        t.send("readme.p03");
        ASSERT_EQ(run_xavro({"readme", "-sysop"}, t.receiver.path()).exit_code, 11);
        t.send("readme.p02");
        if (c.spoiled) t.spoil_line("readme.p02", 3);
        std::filesystem::rename(t.receiver / "readme.p02", t.receiver / c.late_part);
        const std::vector<std::string> before = list_dir(t.receiver.path());

        const run_output run = run_xavro({"readme", "-k"}, t.receiver.path());
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        const std::vector<std::string> after = list_dir(t.receiver.path());
        EXPECT_EQ(std::count(after.begin(), after.end(), c.late_part), 0);
        int removed = 0;
        for (const std::string& name : before) {
            // The complete metafile is not removed: it becomes readme.txt.
            if (name == "readme.xmf" || std::count(after.begin(), after.end(), name) != 0) continue;
            ++removed;
            EXPECT_EQ(count_of(run.console, "Deleted '" + name + "'.\n"), 1) << name << "\n" << run.console;
        }
        EXPECT_EQ(count_of(run.console, "Deleted '"), removed) << run.console;
    }
}

}  // namespace
}  // namespace xavro::testing
