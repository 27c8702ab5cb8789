// Replacing an existing file by a new one of the same name on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace xavro {

std::FILE* replace_with_new_file(const std::string& path, new_file_use use) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) {
            // A file that cutting it would have refused is refused here too.
            if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return nullptr;
        } else if (!S_ISLNK(info.st_mode)) {
            errno = EEXIST;
            return nullptr;
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
    }
    return open_new_file(path, use);
}

}  // namespace xavro
