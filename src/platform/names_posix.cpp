// File names and the program's arguments on POSIX systems: bytes, as the
// system gives and takes them.
#include "platform/platform.h"

namespace xavro {

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::FILE* open_path(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::size_t path_length(const std::string& path) { return path.size(); }

}  // namespace xavro
