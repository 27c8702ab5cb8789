// Times one whole process, from fork to its end, with nothing in between:
// no shell, no second timer process. bench/run measures every program the
// same way, so that what the measuring costs does not flatter the faster
// ones or weigh on them.
//
//   timed OUTPUT COMMAND [ARG...]
//       runs COMMAND with standard input from /dev/null and standard output
//       into OUTPUT (created or cut), and prints "SECONDS PEAK_KIB STATUS":
//       wall time, the command's peak resident memory and its exit status
//       (128 + signal when a signal ended it).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

double seconds_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: timed OUTPUT COMMAND [ARG...]\n");
        return 2;
    }
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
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
        execvp(argv[2], argv + 2);
        std::perror("timed: exec");
        _exit(127);
    }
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
