// Times one whole process, from fork to its end, with nothing in between:
// no shell, no second timer process. bench/run measures every program the
// same way, so that what the measuring costs does not flatter the faster
// ones or weigh on them.
//
//   timed OUTPUT COMMAND [ARG...]
//       runs COMMAND with standard input from /dev/null and standard output
//       into OUTPUT (created or cut), and prints "SECONDS PEAK_KIB STATUS":
//       wall time, the command's peak resident memory and its exit status
//       (128 + signal when a signal ended it);
//   timed -t OUTPUT COMMAND [ARG...]
//       the same with a pseudo-terminal of 80 x 25 as the command's whole
//       console (input, output and errors), as a user at a terminal has it;
//       the timer reads everything the command shows there, as a terminal
//       does, into OUTPUT, and the time includes that reading.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double seconds_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool write_all(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Waits for the command and prints its figures.
int report(pid_t child, double start) {
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("timed: wait");
        return 2;
    }
    const double end = seconds_now();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %ld %d\n", end - start, usage.ru_maxrss, code);
    return 0;
}

int redirected(char** argv) {
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(argv[0], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (input < 0 || output < 0) {
        std::perror("timed");
        return 2;
    }
    const double start = seconds_now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("timed: fork");
        return 2;
    }
    if (child == 0) {
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        close(input);
        close(output);
        execvp(argv[1], argv + 1);
        std::perror("timed: exec");
        _exit(127);
    }
    return report(child, start);
}

int on_terminal(char** argv) {
    const int output = open(argv[0], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (output < 0) {
        std::perror("timed");
        return 2;
    }
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int terminal = -1;
    const double start = seconds_now();
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child < 0) {
        std::perror("timed: forkpty");
        return 2;
    }
    if (child == 0) {
        close(output);
        execvp(argv[1], argv + 1);
        std::perror("timed: exec");
        _exit(127);
    }
    // Until the command's end closes the terminal (the read then fails).
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;
        if (!write_all(output, buffer, static_cast<std::size_t>(got))) break;
    }
    close(terminal);
    close(output);
    return report(child, start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "-t") == 0) return on_terminal(argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "-t") != 0) return redirected(argv + 1);
    std::fprintf(stderr, "usage: timed [-t] OUTPUT COMMAND [ARG...]\n");
    return 2;
}
