// Every file the program writes, against a full disk: the user is told, the
// run ends with a failure code (never 0), and nothing the user had before is
// deleted or cut short.
//
// A full disk comes in three forms: the file to be written is a link to
// /dev/full, which takes no byte at all; the run gets a file-size limit
// with its signal ignored, so that the first write past the limit fails the
// way a disk that has just run out of space does; or, for a file that goes
// out in one write and whose old name is replaced rather than written
// through, that one write fails.
#include <gtest/gtest.h>

#include "support/system_calls.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "e2e/apply_support.h"
#include "files/files.h"

namespace xavro::testing {
namespace {

// Runs xavro like run_xavro does (console a pipe, nothing typed), but with
// writes past `size_limit` bytes of any file refused.
run_output run_limited(const std::vector<std::string>& args, const std::string& directory,
                       std::optional<rlim_t> size_limit, std::optional<unsigned> failing_write_size = {}) {
    return run_xavro_limited(args, directory, {size_limit, false, {}, {}, failing_write_size});
}

using files = std::map<std::string, std::string>;

// The regular files of a directory with their bytes; links are left out.
files snapshot(const std::string& dir) {
    files all;
    for (const std::string& name : list_dir(dir)) {
        struct stat info {};
        if (lstat((dir + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            all[name] = read_file(dir + "/" + name);
    }
    return all;
}

void link_to_full(const std::string& path) { ASSERT_EQ(symlink("/dev/full", path.c_str()), 0) << path; }

bool is_link(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Where a run works: the sender's directory or the receiver's.
enum class side { sender, receiver };

// A transfer of readme.txt (3000 bytes, 49 lines, one part readme.xav) that
// has reached the receiver with `spoiled` data lines beyond repair.
struct damaged_transfer : transfer {
    explicit damaged_transfer(int spoiled, const std::vector<std::string>& options = {}) : transfer(3000, options) {
        send("readme.xav");
        for (int line = 0; line < spoiled; ++line) spoil_line("readme.xav", 2 * line + 1);
    }

    // The receiver's decoding leaves a metafile and a report; the report
    // goes back to the sender.
    void decode_with_report() {
        const run_output decoded = run_xavro({"readme"}, receiver.path());
        ASSERT_EQ(decoded.exit_code, 11) << decoded.console;
        send_back("readme.err");
    }

    // ... and the sender's correction comes back to the receiver.
    void correct(const std::vector<std::string>& options = {}) {
        decode_with_report();
        std::vector<std::string> args = {"readme.err"};
        args.insert(args.end(), options.begin(), options.end());
        const run_output corrected = run_xavro(args, sender.path());
        ASSERT_EQ(corrected.exit_code, 0) << corrected.console;
        send("readme.cor");
    }
};

struct write_case {
    std::string writer;                              // what is being written
    int spoiled;                                     // damaged lines on the way
    std::function<void(damaged_transfer&)> prepare;  // files the run starts from
    side where;
    std::vector<std::string> args;
    std::string full_link;  // a name linked to /dev/full, or none
    std::optional<rlim_t> size_limit;
    int result;
    std::string message;
    std::vector<std::string> rewritten;  // files the job may change in place
    std::string failing_file;            // a file the run writes in one piece: that write fails
};

void nothing_more(damaged_transfer&) {}

std::string log_of(const std::string& encoded) { return "captured session\r\n" + encoded + "bye\r\n"; }

const std::string write_error = "\n\aWrite error. Break.\n";
const std::string byte_write_error = "\a\nWrite error! Can't continue.\n";

// A link to /dev/full stands for a full disk only where a file is still
// written through its name; every file that is created new replaces such a
// link instead (shared_directory_test).
TEST(WriteFailure, EveryWriterReportsAFullDiskAndKeepsWhatTheUserHad) {
    const write_case cases[] = {
        {"single encoded file",
         0,
         nothing_more,
         side::sender,
         {"readme.txt"},
         "",
         {},
         1,
         write_error,
         {},
         "readme.xav"},
        {"part file", 0, nothing_more, side::sender, {"readme.txt", "-s", "20"}, "", 1000, 1, write_error, {}},
        {"second part file",
         0,
         nothing_more,
         side::sender,
         {"readme.txt", "-s", "20"},
         "",
         {},
         1,
         write_error,
         {},
         "readme.p02"},
        {"joined parts",
         0,
         nothing_more,
         side::sender,
         {"readme.txt", "-s", "20", "-j"},
         "",
         {},
         1,
         write_error,
         {},
         "readme.upl"},
        {"joined parts past the limit",
         0,
         nothing_more,
         side::sender,
         {"readme.txt", "-s", "20", "-j"},
         "",
         2500,
         1,
         write_error,
         {}},
        // An old list is removed before the parts are written, a link as
        // well, and the list is smaller than any part: here a name that
        // cannot be created stands for the disk that fills up just then
        // (disk/full_disk_test.sh fills a real one).
        {"file list",
         0,
         [](damaged_transfer& t) {
             ASSERT_EQ(mkdir((t.sender / "xavro.fls").c_str(), 0755), 0);
             write_file(t.sender / "xavro.fls/keep", "kept");
         },
         side::sender,
         {"readme.txt", "-#"},
         "",
         {},
         14,
         "",
         {}},
        {"metafile of a decoding", 0, nothing_more, side::receiver, {"readme"}, "", 1000, 1, byte_write_error, {}},
        {"metafile of a decoding with missing lines",
         2,
         nothing_more,
         side::receiver,
         {"readme"},
         "",
         1000,
         1,
         byte_write_error,
         {}},
        // A report is written as name.er$ and replaces the older report only
        // when it is whole. The metafile comes first and is larger, so here a
        // name that cannot be created stands for the disk that fills up just
        // then (disk/full_disk_test.sh fills a real one).
        {"error report of a decoding",
         2,
         [](damaged_transfer& t) {
             write_file(t.receiver / "readme.err", "an older report\r\n");
             write_file(t.receiver / "readme.e01", "another receiver's report\r\n");
             ASSERT_EQ(mkdir((t.receiver / "readme.er$").c_str(), 0755), 0);
         },
         side::receiver,
         {"readme"},
         "",
         {},
         1,
         "\aCan't write error report 'readme.err'",
         {}},
        {"recreated error report",
         2,
         [](damaged_transfer& t) { t.decode_with_report(); },
         side::receiver,
         {"readme.xmf"},
         "",
         60,
         1,
         "\aCan't write error report 'readme.err'",
         {}},
        {"correction file past the limit",
         20,
         [](damaged_transfer& t) { t.decode_with_report(); },
         side::sender,
         {"readme.err"},
         "",
         600,
         1,
         write_error,
         {}},
        {"lines written into the metafile",
         2,
         [](damaged_transfer& t) { t.correct(); },
         side::receiver,
         {"readme"},
         "",
         100,
         1,
         byte_write_error,
         {"readme.xmf"}},
        {"extracted file past the limit",
         0,
         [](damaged_transfer& t) {
             std::remove((t.receiver / "readme.xav").c_str());
             write_file(t.receiver / "cap.log", log_of(read_file(t.sender / "readme.xav")));
         },
         side::receiver,
         {"cap.log", "-x"},
         "",
         2000,
         1,
         "\a\nWrite error. Can't continue. Break.\n",
         {}},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.writer);
        if (XAVRO_UNDER_EMULATOR && !c.failing_file.empty()) {
            std::printf("not under qemu-user: %s (needs failing writes from a seccomp filter)\n", c.writer.c_str());
            continue;
        }
        if (XAVRO_TEST_ON_WINDOWS) {
            std::printf("not on Windows: %s (needs %s)\n", c.writer.c_str(),
                        !c.failing_file.empty() ? "failing writes from a seccomp filter"
                        : c.size_limit          ? "a file size limit (setrlimit)"
                                                : "a link to a full device (/dev/full)");
            continue;
        }
        damaged_transfer t(c.spoiled);
        c.prepare(t);
        const std::string dir = c.where == side::sender ? t.sender.path() : t.receiver.path();
        if (!c.full_link.empty()) {
            std::remove((dir + "/" + c.full_link).c_str());
            link_to_full(dir + "/" + c.full_link);
        }
        std::optional<unsigned> failing_write_size;
        if (!c.failing_file.empty()) {
            // The same run once in full gives the size of that one write.
            ASSERT_EQ(run_xavro(c.args, dir).exit_code, 0);
            failing_write_size = static_cast<unsigned>(read_file(dir + "/" + c.failing_file).size());
            std::remove((dir + "/" + c.failing_file).c_str());
        }
        const files before = snapshot(dir);
        const run_output run = run_limited(c.args, dir, c.size_limit, failing_write_size);
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        EXPECT_NE(run.exit_code, 0);
        if (!c.message.empty()) {
            EXPECT_TRUE(run.console.find(c.message) != std::string::npos) << run.console;
        }
        // Only the file list fails after the encoded files are complete.
        if (c.result != 14) {
            EXPECT_EQ(run.console.find("successful!"), std::string::npos) << run.console;
        }
        for (const auto& [name, bytes] : before) {
            if (std::find(c.rewritten.begin(), c.rewritten.end(), name) != c.rewritten.end()) continue;
            ASSERT_TRUE(file_exists(dir + "/" + name)) << name << " is gone";
            EXPECT_EQ(read_file(dir + "/" + name), bytes) << name << " changed";
        }
        // A failed write leaves no file under the name of the file it was
        // making that the next run could take for a good one.
        if (!c.full_link.empty() && !is_link(dir + "/" + c.full_link)) {
            EXPECT_FALSE(file_exists(dir + "/" + c.full_link)) << c.full_link;
        }
    }
    // Every case needs one of the facilities named above.
    XAVRO_SKIP_ON_WINDOWS("a file size limit (setrlimit), failing writes (seccomp) or /dev/full");
}

// ---- every size of disk ---------------------------------------------------------

// A transfer of 150 bytes (three lines), small enough that each job can be
// tried against a disk that is full after every size its files reach.
struct small_transfer : transfer {
    explicit small_transfer(const std::vector<std::string>& options = {}) : transfer(150, options) {}

    // The sender's encoded files go: encoding makes them anew from the source.
    void keep_only_the_source() {
        for (const std::string& name : list_dir(sender.path()))
            if (name != "readme.txt") std::remove((sender / name).c_str());
    }
    void send_all() {
        for (const std::string& name : list_dir(sender.path()))
            if (name != "readme.txt") send(name);
    }
    // The receiver's decoding lacks line 1, keeps the metafile and reports.
    void decode_with_report() {
        send_all();
        const std::string part = file_exists(receiver / "readme.xav") ? "readme.xav" : "readme.p01";
        spoil_line(part, 1);
        ASSERT_EQ(run_xavro({"readme"}, receiver.path()).exit_code, 11);
        send_back("readme.err");
    }
    void correct() {
        decode_with_report();
        ASSERT_EQ(run_xavro({"readme.err"}, sender.path()).exit_code, 0);
        send("readme.cor");
    }
};

struct sweep_case {
    std::string job;
    std::vector<std::string> encoding;  // the sender's options
    std::function<void(small_transfer&)> prepare;
    side where;
    std::vector<std::string> args;
    std::vector<std::string> rewritten;  // files the job may change in place
};

// How gtest shows a case: by its job alone.
void PrintTo(const sweep_case& c, std::ostream* out) { *out << c.job; }

class EveryDiskSize : public ::testing::TestWithParam<sweep_case> {};

// The disk fills up after 1, 2, 3 ... bytes of any file, until the job no
// longer fails: at each size the run ends with status 1 and leaves nothing
// of its own, neither a file cut short nor an unfinished metafile, a draft
// report or correction file, a copy beside a name or the lock; what the user
// had stays as it was.
TEST_P(EveryDiskSize, TheFailedRunLeavesNothingOfItsOwn) {
    XAVRO_SKIP_ON_WINDOWS("a file size limit (setrlimit)");
    const sweep_case& c = GetParam();
    small_transfer t(c.encoding);
    c.prepare(t);
    const std::string from = c.where == side::sender ? t.sender.path() : t.receiver.path();
    const files before = snapshot(from);
    const auto restored = [&before](const scratch_dir& dir) {
        for (const auto& [name, bytes] : before) write_file(dir / name, bytes);
    };
    int whole_result = -1;
    {
        scratch_dir dir;
        restored(dir);
        whole_result = run_xavro(c.args, dir.path()).exit_code;
        ASSERT_TRUE(whole_result == 0 || whole_result == 11) << "the job fails on a free disk";
    }
    rlim_t limit = 1;
    for (;; ++limit) {
        ASSERT_LT(limit, 100000u) << "still failing";
        scratch_dir dir;
        restored(dir);
        const run_output run = run_limited(c.args, dir.path(), limit);
        if (run.exit_code == whole_result) break;
        SCOPED_TRACE("disk full after " + std::to_string(limit) + " bytes");
        EXPECT_EQ(run.exit_code, exit_status(result_code::write_failed)) << run.console;
        for (const std::string& name : list_dir(dir.path()))
            EXPECT_TRUE(before.count(name) != 0) << "'" << name << "' left behind";
        for (const auto& [name, bytes] : before) {
            if (std::find(c.rewritten.begin(), c.rewritten.end(), name) != c.rewritten.end()) continue;
            ASSERT_TRUE(file_exists(dir / name)) << name << " is gone";
            EXPECT_EQ(read_file(dir / name), bytes) << name << " changed";
        }
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(limit, 1u) << "nothing failed";
}

const sweep_case sweep_cases[] = {
    {"EncodedFile", {}, [](small_transfer& t) { t.keep_only_the_source(); }, side::sender, {"readme.txt"}, {}},
    {"Parts", {}, [](small_transfer& t) { t.keep_only_the_source(); }, side::sender, {"readme.txt", "-s", "1"}, {}},
    {"JoinedParts",
     {},
     [](small_transfer& t) { t.keep_only_the_source(); },
     side::sender,
     {"readme.txt", "-s", "1", "-j"},
     {}},
    {"RecoveryFiles",
     {},
     [](small_transfer& t) { t.keep_only_the_source(); },
     side::sender,
     {"readme.txt", "-fec", "50"},
     {}},
    {"Decoding", {}, [](small_transfer& t) { t.send_all(); }, side::receiver, {"readme"}, {}},
    {"DecodingWithMissingLines",
     {},
     [](small_transfer& t) {
         t.send_all();
         t.spoil_line("readme.xav", 1);
     },
     side::receiver,
     {"readme"},
     {}},
    {"RecreatedReport", {}, [](small_transfer& t) { t.decode_with_report(); }, side::receiver, {"readme.xmf"}, {}},
    {"CorrectionFile", {}, [](small_transfer& t) { t.decode_with_report(); }, side::sender, {"readme.err"}, {}},
    {"Correction", {}, [](small_transfer& t) { t.correct(); }, side::receiver, {"readme"}, {"readme.xmf"}},
    {"DecodingWithK", {"-s", "1"}, [](small_transfer& t) { t.send_all(); }, side::receiver, {"readme", "-k"}, {}},
    {"CorrectionWithK", {}, [](small_transfer& t) { t.correct(); }, side::receiver, {"readme", "-k"}, {"readme.xmf"}},
    {"CorrectionFiles",
     {},
     [](small_transfer& t) { t.decode_with_report(); },
     side::sender,
     {"readme.err", "-s", "1"},
     {}},
    {"Extraction",
     {},
     [](small_transfer& t) {
         t.send_all();
         write_file(t.receiver / "cap.log", "From the mailbox\r\n" + read_file(t.receiver / "readme.xav"));
         std::remove((t.receiver / "readme.xav").c_str());
     },
     side::receiver,
     {"cap.log", "-x"},
     {}},
    {"JoinedReports",
     {},
     [](small_transfer& t) {
         t.decode_with_report();
         write_file(t.receiver / "readme.e01", read_file(t.receiver / "readme.err"));
     },
     side::receiver,
     {"readme.err", "-j"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(WriteFailure, EveryDiskSize, ::testing::ValuesIn(sweep_cases),
                         [](const ::testing::TestParamInfo<sweep_case>& tried) { return tried.param.job; });

// What a failed run left behind does not stand in the way: with the disk
// free again, the same command finishes the file exactly as it was sent.
TEST(WriteFailure, TheRunAfterAFullDiskFinishesTheFile) {
    XAVRO_SKIP_ON_WINDOWS("a file size limit (setrlimit) that makes writes fail");
    struct retry_case {
        std::string writer;
        int spoiled;
        std::function<void(damaged_transfer&)> prepare;
        rlim_t size_limit;
    };
    const retry_case cases[] = {
        {"decoding", 0, nothing_more, 1000},
        {"decoding with missing lines, then the correction", 2, nothing_more, 1000},
        {"lines written into the metafile", 2, [](damaged_transfer& t) { t.correct(); }, 100},
        {"index info stored after a partial correction", 4,
         [](damaged_transfer& t) {
             t.correct();
             // The last corrected line is lost on the way: lines stay
             // missing, so the index info is stored again after the data.
             auto lines = split_crlf(read_file(t.receiver / "readme.cor"));
             std::size_t last = 0;
             for (std::size_t i = 0; i < lines.size(); ++i) {
                 if (lines[i].rfind(" L", 0) == 0) last = i;
                 if (lines[i].rfind("CRC ", 0) == 0) lines[i] = "________";
             }
             lines.erase(lines.begin() + static_cast<long>(last), lines.begin() + static_cast<long>(last) + 2);
             write_file(t.receiver / "readme.cor", join_crlf(lines));
             ASSERT_EQ(text_file_crc(t.receiver / "readme.cor", "XA", " P00:\n", crc_use::protect), result_code::ok);
         },
         2980},
    };
    for (const retry_case& c : cases) {
        SCOPED_TRACE(c.writer);
        damaged_transfer t(c.spoiled);
        c.prepare(t);
        const run_output failed = run_limited({"readme"}, t.receiver.path(), c.size_limit);
        EXPECT_NE(failed.exit_code, 0) << failed.console;
        EXPECT_FALSE(file_exists(t.receiver / "readme.txt"));
        run_output again = run_xavro({"readme"}, t.receiver.path());
        for (int round = 0; round < 3 && (again.exit_code == 11 || again.exit_code == 16); ++round) {
            // Lines are still missing: the report goes to the sender and its
            // correction comes back.
            t.send_back("readme.err");
            ASSERT_EQ(run_xavro({"readme.err"}, t.sender.path()).exit_code, 0);
            t.send("readme.cor");
            again = run_xavro({"readme"}, t.receiver.path());
        }
        ASSERT_EQ(again.exit_code, 0) << failed.console << again.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
}

// The decoded file is moved into place, never written through the name: a
// link standing there is replaced by the file, and a name that cannot be
// replaced ends the run with the decoded bytes kept.
TEST(WriteFailure, DecodedFileReplacesALinkInItsPlace) {
    XAVRO_SKIP_WITHOUT_SYMBOLIC_LINKS();
    damaged_transfer t(0);
    link_to_full(t.receiver / "readme.txt");
    const run_output run = run_xavro({"readme"}, t.receiver.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_FALSE(is_link(t.receiver / "readme.txt"));
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

TEST(WriteFailure, DecodedFileIsKeptWhenItsNameCannotBeReplaced) {
    {
        // A directory with something in it cannot be removed or renamed over.
        damaged_transfer t(0);
        ASSERT_EQ(mkdir((t.receiver / "readme.txt").c_str(), 0755), 0);
        write_file(t.receiver / "readme.txt/keep", "kept");
        const files before = snapshot(t.receiver.path());
        const run_output run = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(run.exit_code, 1) << run.console;
        EXPECT_TRUE(run.console.find("\a\n'readme.txt' is not a regular file. Break.\n") != std::string::npos)
            << run.console;
        EXPECT_EQ(snapshot(t.receiver.path()).at("readme.xav"), before.at("readme.xav"));
        EXPECT_EQ(read_file(t.receiver / "readme.txt/keep"), "kept");
    }
}

}  // namespace
}  // namespace xavro::testing
