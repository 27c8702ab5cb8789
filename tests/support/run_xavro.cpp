/*
 * Starts the program under test as a child process on POSIX systems, collects its console output
 * and turns its wait status into a result. The three runners share one shape: build the argument
 * vector before forking, wire up descriptors and limits in the child, exec, then read in the
 * parent until the output ends and only then reap the child. They differ in what the child is
 * attached to: plain pipes, a pipe with resource limits and system call filters, or a
 * pseudo-terminal. In the pipe runs standard error is not redirected, so it stays out of the
 * captured console.
 */
#include "support/run_xavro.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace xavro::testing {
namespace {

// The returned pointers point into the strings of `storage`, so the caller must keep it alive and
// unchanged until exec. The closing null pointer is the end mark execv requires.
std::vector<char*> make_argv(const std::vector<std::string>& args, std::vector<std::string>& storage) {
    storage = xavro_command(args);
    std::vector<char*> argv;
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// In the child before exec: write(fd, buffer, size) fails with EIO for
// every fd but standard output.
bool fail_writes_of_size(unsigned size) {
    // Jump counts are relative to the next instruction. A call other than write skips 4 to ALLOW,
    // and descriptor 1 skips 2 to the same place. A matching size skips 1, over ALLOW, to the EIO
    // return. Adding or removing an instruction means recounting these.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 2, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, size, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // An unprivileged process may install a filter only after giving up new privileges, hence the
    // order. The filter survives exec, so it governs the program itself.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In the child before exec: every rename (under each of its system calls)
// fails with EIO.
bool fail_renames() {
    // Where a system call does not exist, its slot repeats the renameat2 test instead of
    // vanishing. The filter thus keeps its length, and the jumps of 3, 2 and 1 all land on the EIO
    // return.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef SYS_rename
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rename, 3, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 3, 0),
#endif
#ifdef SYS_renameat
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat, 2, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 2, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

int wait_exit_code(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::vector<std::string> xavro_command(const std::vector<std::string>& args) {
    std::vector<std::string> words;
#ifdef XAVRO_RUNNER
    // A build for another processor: the program runs under its emulator,
    // whose words are separated by ";".
    const std::string runner = XAVRO_RUNNER;
    // Empty words are dropped: "a;;b" gives "a" at 0, nothing at 2, and "b" at 3. The last word
    // has no separator, so its end is clamped to the string's size, which moves `from` past the
    // size and ends the loop.
    for (std::size_t from = 0; from <= runner.size();) {
        const std::size_t end = std::min(runner.find(';', from), runner.size());
        if (end > from) words.push_back(runner.substr(from, end - from));
        from = end + 1;
    }
#endif
    words.push_back(XAVRO_BINARY);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

run_output run_xavro(const std::vector<std::string>& args, const std::string& directory, const std::string& input) {
    int out_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> storage;
    std::vector<char*> argv = make_argv(args, storage);
    const pid_t child = fork();
    if (child == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        // The child must drop its spare pipe ends: while it held the write end of its own input,
        // it would never see end of file there.
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        // The directory changes before exec, so a relative program path would be looked up from
        // `directory`. Exit code 127 marks a failed setup or exec.
        if (chdir(directory.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    // The read loop below ends only when no write end remains open, the parent's copy included.
    close(out_pipe[1]);
    // A program that exits without reading its input would otherwise kill the test process through
    // SIGPIPE. The setting is process-wide and outlasts this call.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) {
    }
    close(in_pipe[1]);
    run_output result;
    char buffer[65536];
    ssize_t n;
    while ((n = read(out_pipe[0], buffer, sizeof buffer)) > 0)
        result.console.append(buffer, static_cast<std::size_t>(n));
    close(out_pipe[0]);
    result.exit_code = wait_exit_code(child);
    return result;
}

limited_output run_xavro_limited(const std::vector<std::string>& args, const std::string& directory,
                                 const run_limits& limits) {
    if (XAVRO_UNDER_EMULATOR && (limits.failing_write_size || limits.failing_rename))
        throw std::runtime_error(
            "failing writes and renames come from a seccomp filter, which qemu-user refuses: "
            "skip the case where XAVRO_UNDER_EMULATOR");
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> storage;
    std::vector<char*> argv = make_argv(args, storage);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        close(0);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (limits.file_size) {
            const rlimit size{*limits.file_size, *limits.file_size};
            if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(127);
        }
        // Both an ignored and a default disposition carry over exec, so this choice reaches the
        // program. Setting the default explicitly also undoes an ignore inherited from the test
        // process.
        signal(SIGXFSZ, limits.file_size_kills ? SIG_DFL : SIG_IGN);
        // Exit code 126 tells a filter that could not be installed from the other setup failures,
        // which give 127.
        if (limits.failing_write_size && !fail_writes_of_size(*limits.failing_write_size)) _exit(126);
        if (limits.failing_rename && !fail_renames()) _exit(126);
        if (chdir(directory.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    limited_output result;
    const auto started = std::chrono::steady_clock::now();
    const auto kill_at = limits.kill_after ? started + *limits.kill_after
                                           : std::chrono::steady_clock::time_point::max();
    const auto give_up = limits.time_limit ? started + *limits.time_limit
                                           : std::chrono::steady_clock::time_point::max();
    bool kill_sent = false;
    char buffer[65536];
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // The planned kill is tested first, so when both moments have passed the run does not
        // count as timed out. After either kill the loop goes on, collecting output still in the
        // pipe until it ends.
        if (!kill_sent && now >= kill_at) {
            kill(child, SIGKILL);
            kill_sent = true;
        }
        if (!kill_sent && now >= give_up) {
            result.timed_out = true;
            kill(child, SIGKILL);
            kill_sent = true;
        }
        // Waits are cut into slices of at most 5 seconds, which also keeps an unset limit, the
        // largest time point, from overflowing poll's int. With a 12 second limit and a silent
        // program the waits are about 5, 5 and 2 seconds.
        const auto next = std::min(kill_sent ? now + std::chrono::seconds(5) : std::min(kill_at, give_up),
                                   now + std::chrono::seconds(5));
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        struct pollfd poll_fd {
            out[0], POLLIN, 0
        };
        if (poll(&poll_fd, 1, static_cast<int>(std::max<long long>(wait, 0))) <= 0) continue;
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.console.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    // Death by any signal counts, such as SIGXFSZ at the file size limit, not just the SIGKILL
    // sent above. A timed-out run that dies of that kill has both flags set.
    result.killed = WIFSIGNALED(status);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

run_output run_xavro_on_terminal(const std::vector<std::string>& args, const std::string& directory,
                                 const std::vector<typed_key>& keys, unsigned short rows) {
    std::vector<std::string> storage;
    std::vector<char*> argv = make_argv(args, storage);
    int master = -1;
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = 80;
    // The child's input, output and error all become the terminal, so `console` here also holds
    // error messages and whatever the terminal echoes.
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) throw std::runtime_error("forkpty failed");
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(127);
        setenv("LANG", "C", 1);
        setenv("LC_ALL", "C", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    run_output result;
    std::size_t next_key = 0;
    // Search resumes just after the last matched prompt, so a repeated prompt needs a new
    // occurrence. With "? " expected twice in "A? B? ", the first match is at 1, the search moves
    // to 3, and the second match is at 4.
    std::size_t searched_from = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    for (;;) {
        if (next_key < keys.size()) {
            const auto found = result.console.find(keys[next_key].after_prompt, searched_from);
            if (found != std::string::npos) {
                searched_from = found + keys[next_key].after_prompt.size();
                if (keys[next_key].meanwhile) keys[next_key].meanwhile();
                // Give the program time to switch the terminal to raw mode.
                usleep(50000);
                if (write(master, keys[next_key].keys.data(), keys[next_key].keys.size()) < 0) break;
                ++next_key;
                // Output already read may hold the next prompt too, so it is searched again before
                // waiting for more.
                continue;
            }
        }
        struct pollfd poll_fd {
            master, POLLIN, 0
        };
        if (poll(&poll_fd, 1, 100) > 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // the child has closed the terminal
            result.console.append(buffer, static_cast<std::size_t>(n));
        }
        // The 30 seconds cover the whole run, not each prompt. A prompt that never appears
        // therefore ends in a kill and exit code -1.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            break;
        }
    }
    // Closing the master hangs up the terminal, so a child still running after a failed write is
    // told to end before the wait below.
    close(master);
    result.exit_code = wait_exit_code(child);
    return result;
}

}  // namespace xavro::testing

#endif  // !_WIN32
