// Running the built xavro executable in a directory, as a user would.
#pragma once

#include <string>
#include <vector>

namespace xavro::testing {

struct run_output {
    int exit_code = -1;   // the exit status, or -1 when killed by a signal
    std::string console;  // everything written to standard output
};

// Runs xavro with `args` in `directory`, standard output a pipe (so the
// program sees a redirected console), standard input `input` (closed after).
run_output run_xavro(const std::vector<std::string>& args, const std::string& directory,
                     const std::string& input = "");

// Runs xavro on a pseudo-terminal: the console is a terminal, and `keys` are
// typed one after another, each once the output so far contains the text
// that goes with it (an empty prompt: type at once).
struct typed_key {
    std::string after_prompt;
    std::string keys;
};
run_output run_xavro_on_terminal(const std::vector<std::string>& args, const std::string& directory,
                                 const std::vector<typed_key>& keys);

}  // namespace xavro::testing
