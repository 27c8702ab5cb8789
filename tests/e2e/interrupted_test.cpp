// Runs killed part-way: a correction or a decoding killed at any point leaves
// what the next run needs to finish the file exactly as it was sent.
//
// Each run is cut short in two ways: by the file-size limit, whose signal
// ends the process at the first write that reaches the limit (a sweep of
// limits kills it inside every write at the metafile's end, where the index
// info goes, and inside the lines it writes in place); and by SIGKILL after a
// sweep of delays, which also lands between writes and in the reading.
// Every other job that writes files (error reports, correction files, a
// join, an extraction, an encoding with recovery files) is killed at random
// moments too, and the same command run again.
#include <gtest/gtest.h>

// The cases below need what only POSIX systems give (see the skip).
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "e2e/apply_support.h"
#include "e2e/job_fixtures.h"

namespace xavro::testing {
namespace {

using files = std::map<std::string, std::string>;

files snapshot(const std::string& dir) {
    files all;
    for (const std::string& name : list_dir(dir)) all[name] = read_file(dir + "/" + name);
    return all;
}

void restore(const std::string& dir, const files& all) {
    for (const std::string& name : list_dir(dir)) std::filesystem::remove_all(dir + "/" + name);
    for (const auto& [name, bytes] : all) write_file(dir + "/" + name, bytes);
}

// How a run is cut short: at the first write that reaches `size_limit`
// bytes into a file, or by SIGKILL `kill_after` after it started.
struct cut {
    std::optional<rlim_t> size_limit;
    std::optional<std::chrono::microseconds> kill_after;
};

// Runs xavro in `directory` with its console a pipe (so that every query is
// answered yes) and nothing on standard input. True when it was killed.
bool run_cut_short(const std::vector<std::string>& args, const std::string& directory, const cut& how) {
    return run_xavro_limited(args, directory, {how.size_limit, true, how.kill_after, {}}).killed;
}

// Cuts a run short at many points: `killed_at` runs it cut short one way,
// checks what it left, and says whether it was killed. The points: file-size limits across the
// metafile's lines, then at every byte from its end on, where the index info
// is stored, up to the first limit the run no longer reaches (no larger one
// can stop it either); and delays across the time an uninterrupted run takes.
void sweep(std::uint64_t metafile_size, std::chrono::steady_clock::duration duration,
           const std::function<bool(const cut&)>& killed_at) {
    bool some_killed = false;
    for (rlim_t limit = 0; limit < metafile_size; limit += 211) some_killed |= killed_at({limit, {}});
    rlim_t limit = metafile_size - 4;
    for (; limit < metafile_size + 65536; ++limit) {
        if (!killed_at({limit, {}})) break;
        some_killed = true;
    }
    EXPECT_LT(limit, metafile_size + 65536) << "runs that write far past the metafile's end";
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(duration) * 5 / 4;
    for (int step = 0; step <= 30; ++step) killed_at({{}, longest * step / 30});
    EXPECT_TRUE(some_killed);
}

std::string describe(const cut& how) {
    return how.size_limit ? "file size limit " + std::to_string(*how.size_limit)
                          : "killed after " + std::to_string(how.kill_after->count()) + " microseconds";
}

// A run to kill, the run that follows it, and the directory they start in.
struct scenario {
    const char* what;
    std::vector<std::string> args;       // the run that is killed
    std::vector<std::string> next_args;  // the run after it
    files before;
};

// The transferred file, as the finished correction names it.
constexpr const char* finished_name = "readme.txt";

class InterruptedRuns : public ::testing::Test {
protected:
    // readme.txt in three parts, with lines lost on the way in every part:
    // 157 lines in five stretches, the last line of the file among them.
    InterruptedRuns() : t(20000) {
        for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
        drop_lines("readme.p01", [](int i) { return i >= 10 && i < 100; });
        drop_lines("readme.p02", [](int i) { return i < 20 || (i >= 40 && i < 60) || (i >= 100 && i < 120); });
        drop_lines("readme.p03", [](int i) { return i >= 40; });
        decoded = snapshot(t.receiver.path());
        t.report_and_correct();
        if (file_exists(t.sender / "readme.c01")) t.send("readme.c01");
        corrected = snapshot(t.receiver.path());
        sent_time = mtime_of(t.sender / finished_name);
    }

    // Drops the data lines (counted from 0 within the part) that `lost` names.
    void drop_lines(const std::string& part, const std::function<bool(int)>& lost) {
        const auto lines = split_crlf(read_file(t.receiver / part));
        const int first_data = part == "readme.p01" ? 2 : 1;
        std::vector<std::string> kept;
        for (int i = 0; i < static_cast<int>(lines.size()); ++i)
            if (i < first_data || i == static_cast<int>(lines.size()) - 1 || !lost(i - first_data))
                kept.push_back(lines[static_cast<std::size_t>(i)]);
        write_file(t.receiver / part, join_crlf(kept));
    }

    // Kills the scenario's run at every point of the sweeps; after each, the
    // next run must end as the uninterrupted pair of runs ends, leaving the
    // same files, also after a kill between cutting the index info off the
    // complete metafile and renaming it: the record written before the cut
    // lets the next run finish the step.
    void kill_everywhere(const scenario& s) {
        SCOPED_TRACE(s.what);
        scratch_dir work;
        restore(work.path(), s.before);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_FALSE(run_cut_short(s.args, work.path(), {}));
        const auto duration = std::chrono::steady_clock::now() - started;
        const run_output clean_next = run_xavro(s.next_args, work.path());
        const files clean = snapshot(work.path());
        const bool completes = clean.count(finished_name) != 0;
        if (completes) {
            ASSERT_EQ(clean.at(finished_name), t.original);
            ASSERT_EQ(mtime_of(work / finished_name), sent_time);
        }
        sweep(s.before.at("readme.xmf").size(), duration, [&](const cut& how) {
            SCOPED_TRACE(describe(how));
            restore(work.path(), s.before);
            const bool killed = run_cut_short(s.args, work.path(), how);
            const run_output next = run_xavro(s.next_args, work.path());
            EXPECT_EQ(next.exit_code, clean_next.exit_code) << next.console;
            EXPECT_TRUE(snapshot(work.path()) == clean) << "the files differ from an uninterrupted run's";
            if (completes) {
                EXPECT_EQ(mtime_of(work / finished_name), sent_time);
            }
            return killed;
        });
    }

    transfer t;
    files decoded;    // the receiver's directory before the first decoding
    files corrected;  // after it, with the metafile, its report and the correction files
    long sent_time = 0;
};

TEST_F(InterruptedRuns, CorrectionThatCompletesTheFile) {
    kill_everywhere({"automatic: parts read again, then the correction files", {"readme"}, {"readme"}, corrected});
    kill_everywhere({"the correction file named", {"readme.cor"}, {"readme"}, corrected});
}

TEST_F(InterruptedRuns, CorrectionThatLeavesLinesMissing) {
    // Only the first correction file has arrived: some lines stay missing,
    // the index info has fewer runs than before.
    files first_only = corrected;
    first_only.erase("readme.c01");
    ASSERT_NE(first_only.size(), corrected.size());
    kill_everywhere({"lines left after the correction file", {"readme"}, {"readme"}, first_only});

    // Part 1 received again with other lines lost: its stretch of missing
    // lines splits, the index info grows. The part files go (-k) once the
    // index info counts their lines.
    files reread = corrected;
    reread.erase("readme.cor");
    reread.erase("readme.c01");
    restore(t.receiver.path(), reread);
    t.send("readme.p01");
    drop_lines("readme.p01", [](int i) { return (i >= 30 && i < 40) || (i >= 60 && i < 70); });
    reread = snapshot(t.receiver.path());
    kill_everywhere({"part read again, stretches split", {"readme", "-k"}, {"readme", "-k"}, reread});
}

// A decoding killed part-way may leave a metafile the decoding never
// finished; the next run must still decode the parts and end as a single
// uninterrupted decoding does.
TEST_F(InterruptedRuns, DecodingKilledPartWay) {
    scratch_dir work;
    restore(work.path(), decoded);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(run_cut_short({"readme"}, work.path(), {}));
    const auto duration = std::chrono::steady_clock::now() - started;
    const files clean = snapshot(work.path());
    ASSERT_EQ(clean.count("readme.err"), 1u);

    sweep(clean.at("readme.xmf").size(), duration, [&](const cut& how) {
        SCOPED_TRACE(describe(how));
        restore(work.path(), decoded);
        const bool killed = run_cut_short({"readme"}, work.path(), how);
        const run_output next = run_xavro({"readme"}, work.path());
        EXPECT_EQ(next.exit_code, 11) << next.console;
        EXPECT_TRUE(snapshot(work.path()) == clean) << "the files differ from an uninterrupted decoding's";
        return killed;
    });
}

// The names whose files differ between `left` and `expected`, or that only one has.
std::string differing(const files& left, const files& expected) {
    std::string names;
    for (const auto& [name, bytes] : left)
        if (!expected.count(name) || expected.at(name) != bytes) names += " " + name;
    for (const auto& [name, bytes] : expected)
        if (!left.count(name)) names += " (" + name + " missing)";
    return names;
}

// Every job killed at random moments (XAVRO_KILL_RUNS of them, a few
// dozen by default; the long form asks for hundreds), then given the same
// command again: it leaves the files one run, or two, leave undisturbed.
TEST(KilledRuns, EveryJobKilledAnywhereIsFinishedByTheSameCommand) {
    const char* asked = std::getenv("XAVRO_KILL_RUNS");
    const int runs = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 25;
    const transfer_steps steps;
    std::mt19937 moments(20270103);
    for (const job_case& job : steps.jobs()) {
        SCOPED_TRACE(job.job);
        scratch_dir clean;
        lay_out(clean.path(), job.inputs);
        const auto started = std::chrono::steady_clock::now();
        const run_output once = run_xavro(job.args, clean.path());
        const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                   started) *
                             5 / 4;
        const files after_one = snapshot(clean.path());
        const run_output twice = run_xavro(job.args, clean.path());
        const files after_two = snapshot(clean.path());
        std::uniform_int_distribution<long long> moment(0, longest.count());
        int killed = 0, failed = 0;
        for (int run = 0; run < runs; ++run) {
            const std::chrono::microseconds after(moment(moments));
            SCOPED_TRACE("killed after " + std::to_string(after.count()) + " microseconds");
            scratch_dir dir;
            lay_out(dir.path(), job.inputs);
            run_limits limits;
            limits.kill_after = after;
            killed += run_xavro_limited(job.args, dir.path(), limits).killed;
            const run_output again = run_xavro(job.args, dir.path());
            const files left = snapshot(dir.path());
            const bool as_one = again.exit_code == once.exit_code && left == after_one;
            const bool as_two = again.exit_code == twice.exit_code && left == after_two;
            EXPECT_TRUE(as_one || as_two)
                << "result " << again.exit_code
                << ", files differ from an undisturbed run's:" << differing(left, after_one) << "\n"
                << again.console;
            failed += !(as_one || as_two);
        }
        std::printf("%s (result %d, then %d): %d runs, %d killed, %d failed\n", job.job, once.exit_code,
                    twice.exit_code, runs, killed, failed);
    }
}

}  // namespace
}  // namespace xavro::testing

#else
TEST(InterruptedRuns, NeedsPosix) { GTEST_SKIP() << "needs a file size limit (setrlimit) whose signal kills the run"; }
#endif  // !_WIN32
