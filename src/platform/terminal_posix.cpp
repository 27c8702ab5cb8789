// The console's terminal: whether a stream is one, whether it speaks UTF-8,
// and reading single keys without echo for the overwrite query and the help
// text's pause.
#include <langinfo.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace xavro {
namespace {

bool names_utf8(const char* text) {
    if (!text) return false;
    std::string lowered(text);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered.find("utf-8") != std::string::npos || lowered.find("utf8") != std::string::npos;
}

// The variable that decides LC_CTYPE, in the order the C library consults them.
const char* ctype_variable() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return nullptr;
}

// The terminal's settings while a key is awaited, so that a break (Ctrl-C)
// at the query does not leave the user's shell without echo.
termios saved_terminal;
const int restoring_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void restore_and_reraise(int signal_number) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

// POSIX streams have no text mode, and terminals take the bytes as they come.
void prepare_console() {}

bool is_terminal(std::FILE* stream) {
    if (!stream) return false;
    const int fd = fileno(stream);
    return fd >= 0 && isatty(fd) == 1;
}

bool terminal_is_utf8() {
    // The environment's locale is taken only for this question: the rest of
    // the program formats numbers and compares letters in the C locale.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current ? current : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "")) {
        utf8 = names_utf8(nl_langinfo(CODESET));
        std::setlocale(LC_CTYPE, saved.c_str());
    } else {
        // The named locale is not installed; its name still says what the
        // terminal emulator was told to speak.
        utf8 = names_utf8(ctype_variable());
    }
    return utf8;
}

int read_key_no_echo() {
    if (!isatty(STDIN_FILENO)) return std::getchar();

    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return std::getchar();
    termios raw = saved_terminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    struct sigaction restoring {};
    restoring.sa_handler = restore_and_reraise;
    sigemptyset(&restoring.sa_mask);
    // Signals the caller ignores or handles itself are left to it.
    struct sigaction previous[std::size(restoring_signals)];
    for (std::size_t i = 0; i < std::size(restoring_signals); ++i) {
        sigaction(restoring_signals[i], nullptr, &previous[i]);
        if (!(previous[i].sa_flags & SA_SIGINFO) && previous[i].sa_handler == SIG_DFL)
            sigaction(restoring_signals[i], &restoring, nullptr);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    // Read the descriptor itself: a stdio buffer would keep type-ahead that
    // discarding pending input could no longer reach.
    unsigned char key = 0;
    ssize_t got;
    do {
        got = read(STDIN_FILENO, &key, 1);
    } while (got < 0 && errno == EINTR);

    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    for (std::size_t i = 0; i < std::size(restoring_signals); ++i)
        sigaction(restoring_signals[i], &previous[i], nullptr);
    return got == 1 ? key : EOF;
}

void discard_pending_input() {
    // Only a keyboard has type-ahead; from a pipe or a file every byte is an
    // answer the user prepared, so nothing is thrown away.
    if (!isatty(STDIN_FILENO)) return;
    __fpurge(stdin);
    tcflush(STDIN_FILENO, TCIFLUSH);
}

std::uint64_t monotonic_milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

bool read_typed_line(std::string& line) {
    line.clear();
    int c = std::getchar();
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
        c = std::getchar();
    }
    return true;
}

// Terminals here take UTF-8 or are told so by the locale; names go as they are.
std::string console_text(const std::string& utf8) { return utf8; }

int terminal_rows() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_row;
}

}  // namespace xavro
