// A directory shared with other users and other runs, and files from
// strangers: links and named pipes planted at the names the program uses,
// two runs on one transfer, a report that names a file of the sender's own
// choosing, received names with control characters or of the program's own
// files, very long paths, and a finished file that cannot be put in place.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/console.h"
#include "e2e/apply_support.h"
#include "e2e/decoder_sets.h"

namespace xavro::testing {
namespace {

bool is_regular(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A run that has not ended after a minute hangs: every case here ends in
// seconds even on a loaded machine.
limited_output run_bounded(const std::vector<std::string>& args, const std::string& dir) {
    return run_xavro_limited(args, dir, {{}, false, {}, std::chrono::seconds(60)});
}

// One complete transfer "test" of 3000 bytes in the receiver's directory.
struct received_set {
    scratch_dir dir;
    std::string bytes = random_bytes(3000, 14);
    explicit received_set(const set_options& options = {}) {
        write_set(dir.path(), "test", encode_set(bytes, options));
    }
};

// ---- links --------------------------------------------------------------------

TEST(SharedDirectory, ALinkAtANameTheProgramWritesIsReplacedNeverWrittenThrough) {
    XAVRO_SKIP_WITHOUT_SYMBOLIC_LINKS();
    struct link_case {
        std::string writer;
        std::string link;                                                // the name the link is planted at
        std::function<std::vector<std::string>(received_set&)> prepare;  // the run's arguments
    };
    const link_case cases[] = {
        {"metafile of a decoding", "test.xm$", [](received_set&) { return std::vector<std::string>{"test"}; }},
        {"console file", "xavro.out",
         [](received_set&) {
             return std::vector<std::string>{"test", "-q"};
         }},
        {"file list", "xavro.fls",
         [](received_set& s) {
             write_file(s.dir / "data.txt", s.bytes);
             return std::vector<std::string>{"data.txt", "-#"};
         }},
        {"extracted file", "test.xav",
         [](received_set& s) {
             write_file(s.dir / "cap.log", "session\r\n" + read_file(s.dir / "test.xav") + "bye\r\n");
             std::filesystem::remove(s.dir / "test.xav");
             return std::vector<std::string>{"cap.log", "-x"};
         }},
        {"decoded file", "test.txt", [](received_set&) { return std::vector<std::string>{"test"}; }},
        {"recovery file", "data.f01",
         [](received_set& s) {
             write_file(s.dir / "data.txt", s.bytes);
             return std::vector<std::string>{"data.txt", "-fec", "-y"};
         }},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.writer);
        received_set s;
        const std::vector<std::string> args = c.prepare(s);
        scratch_dir elsewhere;
        write_file(elsewhere / "bashrc", "the user's own file\n");
        ASSERT_EQ(symlink((elsewhere / "bashrc").c_str(), (s.dir / c.link).c_str()), 0);
        const run_output run = run_xavro(args, s.dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(elsewhere / "bashrc"), "the user's own file\n");
        EXPECT_EQ(list_dir(elsewhere.path()), std::vector<std::string>{"bashrc"});
        // The name holds a file of this run now, or nothing (the metafile
        // took its final name).
        EXPECT_TRUE(is_regular(s.dir / c.link) ||
                    !std::filesystem::exists(std::filesystem::symlink_status(s.dir / c.link)))
            << c.link;
    }
}

// A Unix link, which Wine shows to the program as the file it leads to, at a
// name the program writes: the name gets a file of its own, and what the
// link led to is neither written, nor renamed, nor removed. At the lock it
// is refused as any link is.
TEST(SharedDirectory, AUnixLinkAtAWrittenNameIsReplacedItsTargetUntouched) {
    struct unix_link_case {
        std::string writer;
        std::string link;
        bool at_sender;
        std::vector<std::string> args;
        int result;
        bool replaced;  // else the link stays
    };
    const unix_link_case cases[] = {
        {"encoded file", "readme.xav", true, {"readme.txt"}, 0, true},
        {"message file", "xavro.out", true, {"readme.txt", "-q"}, 0, true},
        {"decoded file", "readme.txt", false, {"readme"}, 0, true},
        {"lock", "readme.lk$", false, {"readme"}, 2, false},
    };
    for (const unix_link_case& c : cases) {
        SCOPED_TRACE(c.writer);
        transfer t(3000);
        t.send("readme.xav");
        const scratch_dir& dir = c.at_sender ? t.sender : t.receiver;
        const std::string decoy = "a file of somebody else's\r\n";
        write_file(dir / "decoy", decoy);
        std::remove((dir / c.link).c_str());
        if (!plant_unix_link("decoy", dir / c.link)) GTEST_SKIP() << "needs Unix symbolic links (on Windows, Wine)";
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        ASSERT_TRUE(file_exists(dir / "decoy")) << "the link's target was removed";
        EXPECT_EQ(read_file(dir / "decoy"), decoy) << "written through the link";
        if (c.replaced) {
            ASSERT_TRUE(file_exists(dir / c.link));
            EXPECT_NE(read_file(dir / c.link), decoy) << "the link is still there";
        } else {
            EXPECT_TRUE(contains(run.console, "'" + c.link + "': Can't lock.")) << run.console;
            EXPECT_EQ(read_file(dir / c.link), decoy);
        }
        if (c.writer == "decoded file") {
            EXPECT_EQ(read_file(dir / c.link), t.original);
        }
    }
}

// ---- two runs on one transfer --------------------------------------------------

// Holds the transfer's lock as another run would, from a thread of the test,
// until `hold` has passed or release() is called.
struct other_run {
    int fd = -1;
    std::mutex mutex;
    std::condition_variable released;
    bool release_now = false;
    std::thread releaser;
    other_run(const std::string& lock_path, std::chrono::milliseconds hold) {
        // Not inherited by the run under test: its copy would hold the lock.
        fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
        releaser = std::thread([this, hold, lock_path] {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait_for(lock, hold, [this] { return release_now; });
            unlink(lock_path.c_str());
            close(fd);
        });
    }
    void release() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            release_now = true;
        }
        released.notify_one();
    }
    ~other_run() {
        release();
        releaser.join();
    }
};

// The run gives up after waiting five seconds. The holds leave a slow,
// loaded machine seconds to spare either way: the first outlasts any wait,
// the second ends long before one runs out but after the run has begun.
TEST(SharedDirectory, ASecondRunOnATransferWaitsForTheFirstOrStopsWithoutTouchingIt) {
    {
        received_set s;
        other_run first(s.dir / "test.lk$", std::chrono::milliseconds(60000));
        const limited_output run = run_bounded({"test"}, s.dir.path());
        first.release();
        EXPECT_EQ(run.exit_code, 2) << run.console;
        EXPECT_TRUE(contains(run.console, "'test' is still in use by another run of XAVRO. Nothing was changed."))
            << run.console;
        EXPECT_FALSE(file_exists(s.dir / "test.txt"));
        EXPECT_FALSE(file_exists(s.dir / "test.xmf"));
    }
    {
        received_set s;
        other_run first(s.dir / "test.lk$", std::chrono::milliseconds(2500));
        const limited_output run = run_bounded({"test"}, s.dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_TRUE(contains(run.console, "Another run of XAVRO works on 'test'; waiting for it...")) << run.console;
        EXPECT_EQ(read_file(s.dir / "test.txt"), s.bytes);
        EXPECT_FALSE(file_exists(s.dir / "test.lk$"));  // the last run to hold the lock removes its file
    }
    {
        received_set s;
        std::filesystem::create_directory(s.dir / "test.lk$");  // no lock can be taken there
        const limited_output run = run_bounded({"test"}, s.dir.path());
        EXPECT_EQ(run.exit_code, 2) << run.console;
        EXPECT_TRUE(contains(run.console,
                             "'test.lk$': Can't lock. The job makes this file while it runs: the "
                             "directory must be\nwritable and the name free. Nothing was changed."))
            << run.console;
        EXPECT_FALSE(file_exists(s.dir / "test.txt"));
    }
}

// Another user's name.lk$, whatever it is and whether a run of theirs holds
// it, is named with its owner at once: it may hold the transfer for as long
// as that user likes, and in a sticky directory it cannot be removed. A
// lock of the user's own that is not a regular file is refused at once too.
TEST(SharedDirectory, ALockThatIsNotARegularFileOfTheUsersOwnIsNamedNeverWaitedOn) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs user ids and named pipes in a directory";
#else
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the lock to another user";
    constexpr uid_t stranger = 1001;
    enum class kind { file, held_file, link, directory, pipe };
    struct lock_case {
        std::string what;
        kind planted;
        bool foreign;
    };
    const lock_case cases[] = {
        {"another user's file", kind::file, true},
        {"another user's file, locked by a run of theirs", kind::held_file, true},
        {"another user's link", kind::link, true},
        {"another user's directory", kind::directory, true},
        {"another user's named pipe", kind::pipe, true},
        {"a named pipe of the user's own", kind::pipe, false},
        {"a link of the user's own", kind::link, false},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.what);
        received_set s;
        const std::string lock = s.dir / "test.lk$";
        std::optional<other_run> theirs;
        switch (c.planted) {
        case kind::file:
            write_file(lock, "");
            break;
        case kind::held_file:
            theirs.emplace(lock, std::chrono::seconds(30));
            break;
        case kind::link:
            ASSERT_EQ(symlink("test.elsewhere", lock.c_str()), 0);
            break;
        case kind::directory:
            ASSERT_EQ(mkdir(lock.c_str(), 0777), 0);
            break;
        case kind::pipe:
            ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);
            break;
        }
        if (c.foreign) {
            ASSERT_EQ(lchown(lock.c_str(), stranger, stranger), 0);
        }
        const limited_output run = run_bounded({"test"}, s.dir.path());
        theirs.reset();
        EXPECT_EQ(run.exit_code, 2) << run.console;
        EXPECT_FALSE(contains(run.console, "waiting for it")) << run.console;
        if (c.foreign) {
            EXPECT_TRUE(contains(run.console,
                                 "\a'test.lk$' belongs to another user (uid 1001), not to you: a run of theirs may "
                                 "hold\nthis transfer. Ask its owner, or move the transfer to a directory of your "
                                 "own.\nNothing was changed. Break.\n"))
                << run.console;
        } else {
            EXPECT_TRUE(contains(run.console, "'test.lk$': Can't lock.")) << run.console;
        }
        EXPECT_FALSE(file_exists(s.dir / "test.txt"));
        EXPECT_FALSE(file_exists(s.dir / "test.elsewhere"));
    }
#endif
}

// ---- the sender ------------------------------------------------------------------

TEST(SharedDirectory, TheSenderReadsOnlyARegularFileTheReportMayNameAndSaysWhich) {
    struct sender_case {
        std::string report_line;
        int result;
    };
    const sender_case cases[] = {
        {"XAVRO error report: TEST.TXT 00A /.secret_notes/ 20", 7},  // a hidden file
        {"XAVRO error report: TEST.TXT 00A /pipe.txt/ 20", 2},       // a named pipe (a directory on Windows)
        {"XAVRO error report: TEST\x1b[2J.TXT 00A 20", 7},           // control characters
    };
    for (const sender_case& c : cases) {
        SCOPED_TRACE(c.report_line);
        scratch_dir dir;
        write_file(dir / ".secret_notes", "private notes, 20 b.");
        // Windows keeps its pipes apart (\\.\pipe\): what is no file there
        // is a directory.
        if (XAVRO_TEST_ON_WINDOWS) ASSERT_EQ(mkdir((dir / "pipe.txt").c_str(), 0700), 0);
        else ASSERT_EQ(mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
        write_file(dir / "test.err", " go_text. TEST.ERR\r\n" + c.report_line + "\r\n01\r\n000 FFF\r\n00\r\n");
        const limited_output run = run_bounded({"test.err"}, dir.path());
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        EXPECT_FALSE(file_exists(dir / "test.cor"));
        EXPECT_EQ(run.console.find('\x1b'), std::string::npos);
    }
}

// ---- received names -----------------------------------------------------------------

TEST(SharedDirectory, ReceivedNamesNeverSteerTheTerminalNorReplaceTheProgramsFiles) {
    struct name_case {
        std::string extended;
        std::string output;  // where the decoded bytes land
    };
    const name_case cases[] = {
        {"a\x1b]0;owned\x07"
         "b\x9b"
         "2J.txt",
         "a_]0;owned_b_2J.txt"},
        {"other.xmf", "test.txt"},
        {"test.err", "test.txt"},
        {"format.def", "test.txt"},
        {"xavro.out", "test.txt"},
        {".bashrc", "test.txt"},
        {"test.p01", "test.txt"},
        {"test.f01", "test.txt"},  // a recovery file's name
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(printable(c.extended));
        set_options options;
        options.long_name = c.extended;
        options.header_name = "TEST.TXT";
        received_set s(options);
        const bool own_file = c.output == "test.txt";
        if (own_file && c.extended != "test.p01") write_file(s.dir / c.extended, "the user's file\r\n");
        const std::string part_before = file_exists(s.dir / "test.p01") ? read_file(s.dir / "test.p01") : "";
        const run_output run = run_xavro({"test"}, s.dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(s.dir / c.output), s.bytes);
        if (own_file && c.extended != "test.p01") {
            EXPECT_EQ(read_file(s.dir / c.extended), "the user's file\r\n");
        }
        for (const char control : {'\x1b', '\x9b'})
            EXPECT_EQ(run.console.find(control), std::string::npos) << printable(run.console);
    }
}

// ---- special files and long paths -------------------------------------------------------

TEST(SharedDirectory, ANamedPipeIsRefusedByNameNeverWaitedOn) {
    XAVRO_SKIP_ON_WINDOWS("named pipes in a directory (Windows keeps them apart, under \\\\.\\pipe\\)");
    struct pipe_case {
        std::string pipe;
        std::vector<std::string> args;
        int result;
        std::string says = " is not a regular file. Break.";  // after the pipe's name
    };
    const pipe_case cases[] = {
        {"test.xav", {"test"}, 2},                                            // a part to decode
        {"data.txt", {"data.txt"}, 2},                                        // a source to encode
        {"cap.log", {"cap.log", "-x"}, 2},                                    // a log to extract from
        {"test.txt", {"test"}, 1},                                            // the decoded file's name
        {"data.f01", {"data.txt", "-fec", "-y"}, 2, ": Can't open. Break."},  // a recovery file's name
    };
    for (const pipe_case& c : cases) {
        SCOPED_TRACE(c.pipe);
        received_set s;
        write_file(s.dir / "data.txt", s.bytes);
        std::filesystem::remove(s.dir / c.pipe);
        if (c.pipe == "test.xav") std::filesystem::remove(s.dir / "test.p01");
        ASSERT_EQ(mkfifo((s.dir / c.pipe).c_str(), 0600), 0);
        const limited_output run = run_bounded(c.args, s.dir.path());
        EXPECT_FALSE(run.timed_out) << "waited on the pipe";
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        EXPECT_TRUE(contains(run.console, "'" + c.pipe + "'" + c.says)) << run.console;
    }
}

// Files the run only reads beside the ones it is given: a recovery file is
// passed over and the run goes on; a format file stops the encoder before
// any part is written. A link to /dev/zero would be read for ever.
TEST(SharedDirectory, APipeOrDeviceAtAFileTheRunReadsBesideIsRefusedNeverWaitedOn) {
    XAVRO_SKIP_ON_WINDOWS("named pipes in a directory and a device to link to (/dev/zero)");
    enum class planted { pipe, link_to_zero };
    struct read_case {
        std::string reader;
        std::string name;  // planted in the directory of the run
        std::vector<std::string> args;
        int result;
        std::string says;  // after "'name' is not a regular file."
    };
    const read_case cases[] = {
        {"recovery file", "readme.f01", {"readme"}, 0, " Not used.\n"},
        {"format file of -tb", "format.def", {"readme.txt", "-tb"}, 2, " Break.\n"},
        {"format file named by -tb", "frame.txt", {"readme.txt", "-tb", "frame.txt"}, 2, " Break.\n"},
    };
    for (const read_case& c : cases) {
        for (const planted what : {planted::pipe, planted::link_to_zero}) {
            SCOPED_TRACE(c.reader + (what == planted::pipe ? ", a named pipe" : ", a link to /dev/zero"));
            transfer t(60000, {"-fec", "20"});  // two recovery files
            const bool decoding = c.args[0] == "readme";
            const std::string dir = decoding ? t.receiver.path() : t.sender.path();
            if (decoding) {
                for (const std::string& name : list_dir(t.sender.path()))
                    if (name != "readme.txt") t.send(name);
                ASSERT_TRUE(file_exists(t.receiver / "readme.f02"));
            } else {
                for (const std::string& name : list_dir(t.sender.path()))
                    if (name != "readme.txt") std::filesystem::remove(t.sender / name);
            }
            const std::string planted_path = dir + "/" + c.name;
            std::filesystem::remove(planted_path);
            if (what == planted::pipe) ASSERT_EQ(mkfifo(planted_path.c_str(), 0600), 0);
            else ASSERT_EQ(symlink("/dev/zero", planted_path.c_str()), 0);

            const limited_output run = run_bounded(c.args, dir);
            ASSERT_FALSE(run.timed_out) << "waited on, or kept reading, '" << c.name << "'";
            EXPECT_EQ(run.exit_code, c.result) << run.console;
            EXPECT_TRUE(contains(run.console, "\a\n'" + c.name + "' is not a regular file." + c.says)) << run.console;
            if (decoding) {
                EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
            } else {
                EXPECT_FALSE(file_exists(t.sender / "readme.xav"));  // nothing written before the stop
            }
        }
    }
}

TEST(SharedDirectory, PathsAreKeptWholeUpToTheSystemsLimitAndLongerOnesRefused) {
    received_set s;
    // A directory part of 420 characters (200 under the 259 of Windows): the
    // set is found and decoded there.
    const std::size_t level = XAVRO_TEST_ON_WINDOWS ? 90 : 200;
    const std::string deep = std::string(level, 'a') + "/" + std::string(level, 'b') + "/" + std::string(17, 'c');
    std::filesystem::create_directories(s.dir / deep);
    for (const std::string& name : list_dir(s.dir.path()))
        if (name.rfind("test.", 0) == 0) std::filesystem::rename(s.dir / name, s.dir / (deep + "/" + name));
    const run_output run = run_xavro({"-g", deep + "/test"}, s.dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(read_file(s.dir / (deep + "/test.txt")), s.bytes);

    const run_output too_long = run_xavro({std::string(5000, 'x') + "/test"}, s.dir.path());
    EXPECT_EQ(too_long.exit_code, 2) << too_long.console;
    const std::string limit = XAVRO_TEST_ON_WINDOWS ? "259" : "4095";
    EXPECT_TRUE(contains(too_long.console, "Path too long (5005 characters, at most " + limit + ")"))
        << too_long.console;
}

// ---- honest results ------------------------------------------------------------------------

// A complete file that cannot take its name, at the end of a decoding or
// of a correction, keeps the metafile with its index info: once the name is
// free, the next run finishes it.
TEST(SharedDirectory, AFileThatCannotBePutInPlaceKeepsItsIndexInfo) {
    struct blocked_case {
        std::string job;
        std::vector<std::string> args;
        std::string says;  // besides the name that is taken
    };
    const blocked_case cases[] = {
        {"decoding", {"readme"}, "The decoded file is kept in 'readme.xmf'."},
        {"correction", {"readme.cor"}, ""},
    };
    for (const blocked_case& c : cases) {
        SCOPED_TRACE(c.job);
        transfer t(3000);
        t.send("readme.xav");
        if (c.job == "correction") {
            t.spoil_line("readme.xav", 3);
            t.report_and_correct();
        }
        ASSERT_EQ(mkdir((t.receiver / "readme.txt").c_str(), 0755), 0);
        const run_output blocked = run_xavro(c.args, t.receiver.path());
        EXPECT_EQ(blocked.exit_code, 1) << blocked.console;
        EXPECT_TRUE(contains(blocked.console, "'readme.txt' is not a regular file.")) << blocked.console;
        EXPECT_TRUE(contains(blocked.console, c.says)) << blocked.console;
        ASSERT_EQ(rmdir((t.receiver / "readme.txt").c_str()), 0);
        const run_output again = run_xavro(c.args, t.receiver.path());
        EXPECT_EQ(again.exit_code, 0) << again.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
        EXPECT_EQ(mtime_of(t.receiver / "readme.txt"), mtime_of(t.sender / "readme.txt"));
        EXPECT_FALSE(file_exists(t.receiver / "readme.xmf"));
    }
}

// -k removes the files the run read, as it read them: an extraction that
// puts a new version's parts (and its correction file) in place while the
// run waits at its overwrite query loses none of them, and the user learns
// which were kept.
TEST(SharedDirectory, KRemovesOnlyTheFilesTheRunReadNeverWhatTookTheirNamesSince) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    struct kill_case {
        std::string job;
        std::vector<std::string> taken;  // the names a new version takes meanwhile
    };
    const kill_case cases[] = {
        {"decoding", {"readme.p01", "readme.p03"}},
        {"correction", {"readme.p02", "readme.cor"}},
    };
    scratch_dir next;
    write_file(next / "readme.txt", random_bytes(20000, 77));
    ASSERT_EQ(run_xavro({"readme.txt"}, next.path()).exit_code, 0);
    write_file(next / "readme.cor", "the next version's correction");
    for (const kill_case& c : cases) {
        SCOPED_TRACE(c.job);
        transfer t(20000);
        for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
        if (c.job == "correction") {
            t.spoil_line("readme.p02", 3);
            t.report_and_correct();
        }
        write_file(t.receiver / "readme.txt", "an older readme");
        const auto put_in_place = [&] {
            for (const std::string& name : c.taken) {
                write_file(t.receiver / "incoming", read_file(next / name));
                ASSERT_EQ(std::rename((t.receiver / "incoming").c_str(), (t.receiver / name).c_str()), 0);
            }
        };
        const run_output run = run_xavro_on_terminal({"readme", "-k"}, t.receiver.path(),
                                                     {{"overwrite? [y/n/a] ", "y", put_in_place}});
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
        std::vector<std::string> left = c.taken;
        left.push_back("readme.txt");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(list_dir(t.receiver.path()), left) << run.console;
        for (const std::string& name : c.taken) {
            EXPECT_EQ(read_file(t.receiver / name), read_file(next / name)) << name;
            EXPECT_TRUE(
                contains(run.console, "Kept '" + name + "': it is not the file this run found under that name."))
                << run.console;
        }
    }
}

// The decoding's report cannot be written, yet the correction file at hand
// is applied: the run's result is the correction's.
TEST(SharedDirectory, TheAutomagicJobAppliesItsCorrectionAfterAFailedReport) {
    transfer t(3000);
    t.send("readme.xav");
    t.spoil_line("readme.xav", 3);
    const std::string spoiled = read_file(t.receiver / "readme.xav");
    t.report_and_correct();
    for (const std::string name : {"readme.xmf", "readme.err"}) std::filesystem::remove(t.receiver / name);
    write_file(t.receiver / "readme.xav", spoiled);
    ASSERT_EQ(mkdir((t.receiver / "readme.er$").c_str(), 0755), 0);
    const run_output run = run_xavro({"readme"}, t.receiver.path());
    EXPECT_TRUE(contains(run.console, "Can't write error report")) << run.console;
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

}  // namespace
}  // namespace xavro::testing
