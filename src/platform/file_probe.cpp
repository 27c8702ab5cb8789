// Whether a name stands for a file that can be read.
#include <sys/stat.h>

#include "platform/platform.h"

namespace xavro {

bool file_missing(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return true;
    struct stat info;
    const bool is_directory = fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
    std::fclose(file);
    return is_directory;
}

}  // namespace xavro
