// Whether a name stands for a file that can be read.
#include "platform/platform.h"

namespace xavro {

bool file_missing(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return true;
    const bool directory = is_directory(file);
    std::fclose(file);
    return directory;
}

}  // namespace xavro
