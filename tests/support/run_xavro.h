// Running the built xavro executable in a directory, as a user would.
#pragma once

#include "support/system_calls.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace xavro::testing {

struct run_output {
    int exit_code = -1;   // the exit status, or -1 when killed by a signal
    std::string console;  // everything written to standard output
};

// The words that start xavro with `args`: on a build for another processor
// the emulator and its options come first, since the emulator follows no
// exec of the program's own.
std::vector<std::string> xavro_command(const std::vector<std::string>& args);

// Runs xavro with `args` in `directory`, standard output a pipe (so the
// program sees a redirected console), standard input `input` (closed after).
run_output run_xavro(const std::vector<std::string>& args, const std::string& directory, const std::string& input = "");

// How a run is cut short: a limit on the bytes of any one file it writes
// (with SIGXFSZ ignored, a write past it fails; at its default, the process
// is killed there), a SIGKILL after a delay, and a time after which it is
// killed as hanging. Standard input is closed, the console a pipe.
struct run_limits {
    std::optional<rlim_t> file_size;
    bool file_size_kills = false;
    std::optional<std::chrono::microseconds> kill_after;
    std::optional<std::chrono::milliseconds> time_limit;
    // Every write of exactly this many bytes to a file other than standard
    // output fails with EIO: the one write of a CRC line ("CRC 1234") can
    // be made to fail while everything around it is written.
    std::optional<unsigned> failing_write_size;
    // Every rename fails with EIO: a file the run has finished cannot take
    // its name.
    bool failing_rename = false;
};

struct limited_output : run_output {
    bool killed = false;     // ended by a signal
    bool timed_out = false;  // still running at the time limit
};

limited_output run_xavro_limited(const std::vector<std::string>& args, const std::string& directory,
                                 const run_limits& limits);

// Runs xavro on a pseudo-terminal: the console is a terminal, and `keys` are
// typed one after another, each once the output so far contains the text
// that goes with it (an empty prompt: type at once). `meanwhile`, when
// given, is done first: what another user or program does while the run
// waits at that prompt.
struct typed_key {
    std::string after_prompt;
    std::string keys;
    std::function<void()> meanwhile = {};
};
// The terminal has `rows` rows of 80 columns.
run_output run_xavro_on_terminal(const std::vector<std::string>& args, const std::string& directory,
                                 const std::vector<typed_key>& keys, unsigned short rows = 25);

}  // namespace xavro::testing
