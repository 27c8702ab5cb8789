// The program entry as a user meets it: where its messages go, and that a
// run whose output was lost never reports success.
#include <gtest/gtest.h>

#include "support/system_calls.h"

#if !defined(_WIN32)
#include <pty.h>
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

TEST(Cli, QuietStaysOnScreenWhenMessageFileCannotBeCreated) {
    scratch_dir dir;
    // A directory that already holds the name makes creating the file fail, even for root, whom
    // permission bits would not stop.
    ASSERT_EQ(mkdir((dir / "xavro.out").c_str(), 0755), 0);
    const run_output run = run_xavro({"-q"}, dir.path());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.console.find("\aCan't create 'xavro.out'."), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("-y    Assume YES on all queries.\n"), std::string::npos);
}

TEST(Cli, LostOutputIsNoSuccess) {
    XAVRO_SKIP_ON_WINDOWS("a device that refuses every write (/dev/full)");
#if !defined(_WIN32)
    scratch_dir dir;
    std::string command = std::string("cd '") + dir.path() + "' &&";
    for (const std::string& word : xavro_command({"-y"})) command += " '" + word + "'";
    // Every write to /dev/full fails with ENOSPC; the empty input keeps the program from waiting
    // for a key.
    command += " </dev/null >/dev/full 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
#endif
}

#if !defined(_WIN32)

// The terminal helper runs in the C locale; this one names a UTF-8 locale.
std::string banner_on_utf8_terminal(const std::string& directory) {
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) return "";
    if (child == 0) {
        // The child is a copy of the test process: _exit leaves without running its exit handlers
        // or flushing its buffers a second time.
        if (chdir(directory.c_str()) != 0) _exit(127);
        setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<std::string> words = xavro_command({"-y"});
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    // On Linux, read fails with EIO once the terminal's other side is closed, so -1 ends the loop
    // as 0 does.
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    close(master);
    int status = 0;
    // Waiting comes after reading: a child with more output than the terminal buffers would block
    // and never exit.
    waitpid(child, &status, 0);
    return out;
}

#endif

TEST(Cli, BannerBoxInUnicodeOnUtf8Terminal) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) in a UTF-8 locale");
#if !defined(_WIN32)
    scratch_dir dir;
    const std::string out = banner_on_utf8_terminal(dir.path());
    std::string border;
    // 52 is the width of the title row between its bars: 42 characters of text and five spaces on
    // either side.
    for (int i = 0; i < 52; ++i) border += "\u2550";
    EXPECT_EQ(out.find("\r\n\u2554" + border +
                       "\u2557\r\n"
                       "\u2551     XAVRO - file converter for store & forward     \u2551\r\n"),
              0u)
        << out;
    EXPECT_NE(out.find("\u2551\r\n\u255A" + border + "\u255D\r\n"), std::string::npos);
    // The box characters are encoded as E2 95 and a third byte, so a CD byte cannot come from
    // them.
    EXPECT_EQ(out.find('\xCD'), std::string::npos) << "no raw code-page bytes on this terminal";
#endif
}

}  // namespace
}  // namespace xavro::testing
