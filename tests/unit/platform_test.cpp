// The platform layer against a real pseudo-terminal on standard input.
#include <gtest/gtest.h>

#include "support/system_calls.h"

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdio_ext.h>
#include <termios.h>
#endif

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace xavro {
namespace {

// What the C library read ahead from standard input belongs to the stream
// that is being replaced.
void forget_buffered_input() {
#if defined(_WIN32)
    std::fflush(stdin);
#else
    __fpurge(stdin);
#endif
}

// Gives 0 on success, with fds[0] the reading end and fds[1] the writing end on both systems.
int make_pipe(int fds[2]) {
#if defined(_WIN32)
    // Binary mode passes the bytes through unchanged; text mode would translate line ends.
    return _pipe(fds, 4096, _O_BINARY);
#else
    return pipe(fds);
#endif
}

#if !defined(_WIN32)

// A pseudo-terminal whose slave side is standard input while the object lives.
class terminal_stdin {
public:
    // Each early return leaves saved_ at -1 and standard input untouched, so ready() answers false
    // and the test skips. The slave side can be opened only after grantpt and unlockpt, and
    // O_NOCTTY keeps it from becoming the controlling terminal of the test run.
    terminal_stdin() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ < 0) return;
        saved_ = dup(STDIN_FILENO);
        // Purged before the switch, or bytes read ahead from the old input would later pass for
        // typed keys. The clearerr below drops an end-of-file mark that the old input may have
        // left.
        __fpurge(stdin);
        dup2(slave_, STDIN_FILENO);
        std::clearerr(stdin);
    }
    // The constructor may have stopped halfway, so each descriptor is checked by itself. Standard
    // input goes back to its old place before the terminal is closed.
    ~terminal_stdin() {
        if (saved_ >= 0) {
            __fpurge(stdin);
            dup2(saved_, STDIN_FILENO);
            close(saved_);
            std::clearerr(stdin);
        }
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    bool ready() const { return saved_ >= 0; }
    int master() const { return master_; }

    // Bytes written to the master side arrive as keyboard input on the slave side. A failed ASSERT
    // here returns from this method only, not from the calling test.
    void type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Waits until the line discipline has passed typed input on.
    bool input_pending(int wait_ms) {
        // While the terminal is in canonical mode, poll reports input only once a whole line has
        // come in. A wait of 0 just looks and returns.
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        return poll(&fd, 1, wait_ms) == 1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    int saved_ = -1;
};

TEST(Platform, KeyWithoutEnterAndTerminalRestored) {
    terminal_stdin terminal;
    if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal";
    EXPECT_TRUE(is_terminal(stdin));
    termios before;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);

    // No line end follows the key: a line-buffered read would wait for ever.
    alarm(10);
    terminal.type("q");
    EXPECT_EQ(read_key_no_echo(), 'q');
    // A pending alarm would otherwise kill the process during some later test.
    alarm(0);

    termios after;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
}

// A break while the key is awaited must not leave the terminal without echo.
TEST(Platform, BreakAtTheQueryRestoresTheTerminal) {
    terminal_stdin terminal;
    if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal";
    // Terminal settings belong to the device and not to a process, so the parent sees through its
    // own descriptor when the child turns echo off.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Alarms are not inherited over fork, so the child sets its own and cannot outlive the
        // test for long.
        alarm(10);
        read_key_no_echo();
        _exit(0);
    }
    termios seen{};
    // At most 500 waits of 10 ms, about 5 seconds, which ends before the child's alarm of 10
    // seconds.
    for (int tries = 0; tries < 500; ++tries) {
        tcgetattr(STDIN_FILENO, &seen);
        if (!(seen.c_lflag & ECHO)) break;
        usleep(10000);
    }
    EXPECT_FALSE(seen.c_lflag & ECHO) << "the key was never awaited";
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must die of SIGINT itself. Restoring the terminal and then exiting normally would
    // fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    tcgetattr(STDIN_FILENO, &seen);
    EXPECT_TRUE(seen.c_lflag & ECHO);
    EXPECT_TRUE(seen.c_lflag & ICANON);
}

TEST(Platform, TypeAheadIsDiscarded) {
    terminal_stdin terminal;
    if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal";
    // The line end completes the line; without it input_pending would report nothing in canonical
    // mode.
    terminal.type("yyy\n");
    ASSERT_TRUE(terminal.input_pending(5000));
    discard_pending_input();
    EXPECT_FALSE(terminal.input_pending(0));
    alarm(10);
    terminal.type("n");
    EXPECT_EQ(read_key_no_echo(), 'n');
    alarm(0);
}

#else
TEST(Platform, KeyWithoutEnterAndTerminalRestored) { GTEST_SKIP() << "needs a pseudo-terminal (posix_openpt)"; }
TEST(Platform, BreakAtTheQueryRestoresTheTerminal) {
    GTEST_SKIP() << "needs a pseudo-terminal (posix_openpt), fork and signals";
}
TEST(Platform, TypeAheadIsDiscarded) { GTEST_SKIP() << "needs a pseudo-terminal (posix_openpt)"; }
#endif  // !_WIN32

TEST(Platform, PipedInputIsReadAsItStandsAndKept) {
    int fds[2];
    ASSERT_EQ(make_pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    // With the writing end closed, the third read below meets the end of the input instead of
    // waiting.
    close(fds[1]);
    const int saved = dup(STDIN_FILENO);
    forget_buffered_input();
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    std::clearerr(stdin);

    EXPECT_FALSE(is_terminal(stdin));
    EXPECT_EQ(read_key_no_echo(), 'a');
    // On a pipe this must drop nothing: the 'b' is still unread and has to come next.
    discard_pending_input();
    EXPECT_EQ(read_key_no_echo(), 'b');
    EXPECT_EQ(read_key_no_echo(), EOF);

    forget_buffered_input();
    dup2(saved, STDIN_FILENO);
    close(saved);
    std::clearerr(stdin);
}

TEST(Platform, Utf8FromTheLocaleLeavesTheCLocale) {
    struct locale_case {
        const char* lc_all;
        bool utf8;
    };
    // For a locale that is not installed the answer can come only from its name, so the last two
    // cases differ in nothing but the character set after the dot.
    const locale_case cases[] = {
        {"C.UTF-8", true},
        {"C", false},
        {"xx_NOWHERE.UTF-8", true},  // named but not installed
        {"xx_NOWHERE.ISO-8859-1", false},
    };
    // Windows takes UTF-8 from the console's code page, not from a locale.
    for (const auto& c : cases) {
        if (XAVRO_TEST_ON_WINDOWS) {
            static_cast<void>(terminal_is_utf8());
            // A null locale only asks for the current setting, so this shows that the query left
            // no other locale behind.
            EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
            break;
        }
        setenv("LC_ALL", c.lc_all, 1);
        EXPECT_EQ(terminal_is_utf8(), c.utf8) << c.lc_all;
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C") << c.lc_all;
    }
    unsetenv("LC_ALL");
    std::FILE* file = std::tmpfile();
    EXPECT_FALSE(is_terminal(file));
    std::fclose(file);
    EXPECT_FALSE(is_terminal(nullptr));
}

TEST(Platform, DosTimesFailWithoutAFile) {
    // Arbitrary marks: a failing call must leave both outputs as they were.
    std::uint16_t date = 7, time = 9;
    EXPECT_EQ(get_dos_file_time(nullptr, &date, &time), -1);
    EXPECT_EQ(date, 7);
    EXPECT_EQ(time, 9);
    EXPECT_EQ(set_dos_file_time(nullptr, 0x2A63, 0x41F5), -1);
    EXPECT_EQ(set_file_size(nullptr, 0), -1);
}

}  // namespace
}  // namespace xavro
