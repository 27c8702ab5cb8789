// Another user of a shared directory swaps the names a run works with while
// it works: a link (symbolic or hard) to a file of the victim's flipped in
// and out, as fast as it can, at every name each job creates, reopens or
// renames, or swapped in once, the moment the name appears. The run works
// through the handles it created or opened, so the file the link leads to
// never changes, and a run that ends as an undisturbed run does has put its
// own bytes at its names, never the link.
//
// Every case runs XAVRO_SWAP_RUNS times (a few by default; the long form,
// tests/hostile/long_form.sh, asks for hundreds).
#include <gtest/gtest.h>
#include "support/system_calls.h"

// Links flipped by a second thread, renameat2 and inotify: Linux only.
#if defined(__linux__)
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/job_fixtures.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

int runs_per_case(int fallback) {
    const char* asked = std::getenv("XAVRO_SWAP_RUNS");
    return asked && std::atoi(asked) > 0 ? std::atoi(asked) : fallback;
}

// How the attacker goes at a name.
enum class attack {
    plant,     // a link put at the name whenever it is free, and taken away again
    replace,   // whatever the name holds replaced by a link in one step, and the link taken away again
    one_shot,  // the name replaced by a link once, the moment it appears, and left there
};

// The victim's file, somewhere else, and the attacker's links to it: made
// beside it and moved to the name in one step.
struct victim {
    scratch_dir dir;
    std::string decoy = dir / "decoy";
    std::string bytes;
    struct stat before {};

    explicit victim(std::string text) : bytes(std::move(text)) {
        write_file(decoy, bytes);
        EXPECT_EQ(lstat(decoy.c_str(), &before), 0);
    }

    // A new link to the decoy at `side`, true once made.
    bool make_link(const std::string& side, bool hard) const {
        (void)unlink(side.c_str());
        return (hard ? link(decoy.c_str(), side.c_str()) : symlink(decoy.c_str(), side.c_str())) == 0;
    }

    bool is_link_to_decoy(const std::string& path) const {
        struct stat info {};
        return lstat(path.c_str(), &info) == 0 &&
               (S_ISLNK(info.st_mode) || (info.st_dev == before.st_dev && info.st_ino == before.st_ino));
    }

    // Whether the decoy is as it was: bytes, kind, permissions and times.
    void expect_untouched(const std::string& console) const {
        struct stat now {};
        ASSERT_EQ(lstat(decoy.c_str(), &now), 0) << "the decoy is gone\n" << console;
        EXPECT_TRUE(S_ISREG(now.st_mode)) << console;
        EXPECT_EQ(now.st_ino, before.st_ino) << "the decoy was replaced\n" << console;
        EXPECT_EQ(now.st_mode, before.st_mode) << console;
        EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec) << console;
        EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << console;
        EXPECT_EQ(read_file(decoy), bytes) << "written through the link\n" << console;
    }
};

// The attacker, a thread of the test going at one name until stopped.
class attacker {
public:
    attacker(const victim& v, std::string name, bool hard, attack how)
        : victim_(v), name_(std::move(name)), side_(v.dir / "side"), taken_(v.dir / "taken"), hard_(hard) {
        if (how == attack::one_shot) {
            watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            const std::string dir = std::filesystem::path(name_).parent_path().string();
            EXPECT_GE(inotify_add_watch(watch_, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
            EXPECT_TRUE(victim_.make_link(side_, hard_));
        }
        thread_ = std::thread([this, how] {
            if (how == attack::one_shot) return swap_once();
            while (!stop_) flip(how == attack::replace);
        });
    }
    ~attacker() {
        stop_ = true;
        thread_.join();
        if (watch_ >= 0) close(watch_);
    }

private:
    void flip(bool replace) {
        if (!victim_.make_link(side_, hard_)) return;
        if (renameat2(AT_FDCWD, side_.c_str(), AT_FDCWD, name_.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0) return;
        std::this_thread::yield();
        take_back();
    }

    // Takes the name's file away in one step and looks at what it was: the
    // attacker's own link goes; a file the run put there in the meantime
    // goes back, so that only the run decides what its names hold.
    void take_back() {
        if (renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, taken_.c_str(), 0) != 0) return;
        if (victim_.is_link_to_decoy(taken_)) (void)unlink(taken_.c_str());
        else (void)renameat2(AT_FDCWD, taken_.c_str(), AT_FDCWD, name_.c_str(), RENAME_NOREPLACE);
    }

    void swap_once() {
        const std::string wanted = std::filesystem::path(name_).filename().string();
        alignas(inotify_event) char events[4096];
        while (!stop_) {
            pollfd ready{watch_, POLLIN, 0};
            if (poll(&ready, 1, 10) <= 0) continue;
            const ssize_t got = read(watch_, events, sizeof events);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len && wanted == event->name) {
                    (void)renameat2(AT_FDCWD, side_.c_str(), AT_FDCWD, name_.c_str(), 0);
                    return;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    const victim& victim_;
    const std::string name_, side_, taken_;
    const bool hard_;
    int watch_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const char* describe(attack how) {
    switch (how) {
    case attack::plant:
        return "planted where free";
    case attack::replace:
        return "replacing what is there";
    case attack::one_shot:
        return "swapped in as it appears";
    }
    return "";
}

// One run of `job` with `name` attacked: the decoy stays as it was; a run
// that ends as the undisturbed one did leaves no link at any of its names
// (but at the one the attacker left it at) and, at each of its outputs that
// is still there, the undisturbed run's bytes.
// True when the run ended as the undisturbed one did.
bool run_attacked(const job_case& job, const files& undisturbed, int undisturbed_result, const std::string& name,
                  bool hard, attack how) {
    scratch_dir dir;
    lay_out(dir.path(), job.inputs);
    victim v(job.inputs.count(name) ? job.inputs.at(name) : "the victim's own file\n");
    run_output run;
    {
        attacker a(v, dir / name, hard, how);
        run = run_xavro(job.args, dir.path());
    }
    v.expect_untouched(run.console);
    if (run.exit_code != undisturbed_result) return false;
    for (const std::string& entry : list_dir(dir.path())) {
        if (how == attack::one_shot && entry == name) continue;
        EXPECT_FALSE(v.is_link_to_decoy(dir / entry)) << entry << " is the attacker's link\n" << run.console;
    }
    for (const std::string& output : job.outputs) {
        const std::string path = dir / output;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path)) || v.is_link_to_decoy(path)) continue;
        EXPECT_TRUE(read_file(path) == undisturbed.at(output)) << output << " differs\n" << run.console;
    }
    return true;
}

int failures_so_far() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

TEST(SwappedNames, ALinkAtANameAJobWorksWithNeverLeadsTheRunElsewhere) {
    const transfer_steps f;
    const int runs = runs_per_case(3);
    for (const job_case& job : f.jobs()) {
        SCOPED_TRACE(job.job);
        scratch_dir clean;
        lay_out(clean.path(), job.inputs);
        const run_output undisturbed = run_xavro(job.args, clean.path());
        const files left = snapshot(clean.path());
        for (const std::string& output : job.outputs)
            ASSERT_EQ(left.count(output), 1u) << output << undisturbed.console;
        int attacked = 0, as_undisturbed = 0, failed = 0;
        for (const std::string& name : job.names) {
            for (const bool hard : {false, true}) {
                for (const attack how : {attack::plant, attack::replace, attack::one_shot}) {
                    // A hard link to the user's own file can be made by the user alone:
                    // the kernel refuses it to others (protected_hardlinks). Put and
                    // taken back again and again while the run looks at an existing
                    // file it is to write into, it can pass the run's looks, which
                    // hold only against a link that stays: that race is the user's own.
                    if (hard && how == attack::replace &&
                        std::count(job.changed_in_place.begin(), job.changed_in_place.end(), name) != 0)
                        continue;
                    SCOPED_TRACE(name + (hard ? ", a hard link " : ", a symbolic link ") + describe(how));
                    for (int run = 0; run < runs; ++run, ++attacked) {
                        const int before = failures_so_far();
                        as_undisturbed += run_attacked(job, left, undisturbed.exit_code, name, hard, how);
                        failed += failures_so_far() != before;
                    }
                }
            }
        }
        std::printf("%s: %d runs attacked, %d ended as undisturbed, %d failed\n", job.job, attacked, as_undisturbed,
                    failed);
    }
}

}  // namespace
}  // namespace xavro::testing

#else
TEST(SwappedNames, NeedsLinux) { GTEST_SKIP() << "needs links flipped by a second thread (renameat2, inotify)"; }
#endif  // __linux__
