// The xavro executable: everything lives in the library. The arguments
// reach it as UTF-8 on every system (on Windows not as the ANSI argv).
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = xavro::program_arguments(argc, argv);
    std::vector<const char*> words;
    words.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) words.push_back(argument.c_str());
    words.push_back(nullptr);
    return xavro::run_program(static_cast<int>(arguments.size()), words.data());
}
