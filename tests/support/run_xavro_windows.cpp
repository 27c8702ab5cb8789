// Running the built xavro.exe on Windows: a child process with its standard
// input and output in temporary files and its own working directory. Runs
// cut short by a kill or a time limit end the process as TerminateProcess
// does; limits on file sizes and failing writes have no counterpart here.
#include "support/run_xavro.h"

#if defined(_WIN32)
#include <windows.h>

#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace xavro::testing {
namespace {

// One argument as the C runtime of the child splits its command line.
std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    return text + "\"";
}

// The program takes its arguments as the system's wide command line, so
// that names in UTF-8 (as the tests write them) reach it whole.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

HANDLE inheritable(const std::string& path, bool writing) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the program; 0 or the system's error code. A start can fail for a
// moment when the machine runs short of processes or memory (seen under Wine
// with several test programs at once), so a failed start is tried again a
// few times before the test gives up.
DWORD start_process(const std::string& command, const std::string& directory, STARTUPINFOW& start,
                    PROCESS_INFORMATION& process) {
    DWORD error = 0;
    const std::wstring program = wide(XAVRO_BINARY), in_directory = wide(directory);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::wstring line = wide(command);
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                           in_directory.c_str(), &start, &process))
            return 0;
        error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) break;
        Sleep(100 * (attempt + 1));
    }
    return error;
}

struct child_run {
    int exit_code = -1;
    bool killed = false;
    bool timed_out = false;
    std::string console;
};

child_run run_child(const std::vector<std::string>& args, const std::string& directory, const std::string& input,
                    DWORD kill_after_ms, DWORD time_limit_ms) {
    scratch_dir streams;
    write_file(streams / "in", input);
    const HANDLE in = inheritable(streams / "in", false);
    const HANDLE out = inheritable(streams / "out", true);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) throw std::runtime_error("no stream files");

    std::string command = quoted(XAVRO_BINARY);
    for (const std::string& arg : args) command += " " + quoted(arg);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = out;
    PROCESS_INFORMATION process{};
    const DWORD start_error = start_process(command, directory, start, process);
    CloseHandle(in);
    CloseHandle(out);
    if (start_error != 0)
        throw std::runtime_error("cannot start " + std::string(XAVRO_BINARY) + " (error " +
                                 std::to_string(start_error) + ")");

    child_run result;
    const DWORD wait = kill_after_ms != INFINITE ? kill_after_ms : time_limit_ms;
    if (WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {
        result.killed = kill_after_ms != INFINITE;
        result.timed_out = !result.killed;
        TerminateProcess(process.hProcess, 137);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    if (!result.killed && !result.timed_out) result.exit_code = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.console = read_file(streams / "out");
    return result;
}

}  // namespace

run_output run_xavro(const std::vector<std::string>& args, const std::string& directory, const std::string& input) {
    const child_run run = run_child(args, directory, input, INFINITE, INFINITE);
    return {run.exit_code, run.console};
}

limited_output run_xavro_limited(const std::vector<std::string>& args, const std::string& directory,
                                 const run_limits& limits) {
    if (limits.file_size || limits.failing_write_size || limits.failing_rename)
        throw std::runtime_error("file size limits, failing writes and renames need POSIX resource limits and seccomp");
    const auto ms = [](auto duration) {
        return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    };
    const child_run run = run_child(args, directory, "", limits.kill_after ? ms(*limits.kill_after) : INFINITE,
                                    limits.time_limit ? ms(*limits.time_limit) : INFINITE);
    limited_output result;
    result.exit_code = run.exit_code;
    result.console = run.console;
    result.killed = run.killed;
    result.timed_out = run.timed_out;
    return result;
}

run_output run_xavro_on_terminal(const std::vector<std::string>&, const std::string&, const std::vector<typed_key>&,
                                 unsigned short) {
    throw std::runtime_error("a run on a terminal needs a pseudo-terminal");
}

}  // namespace xavro::testing

#endif  // _WIN32
