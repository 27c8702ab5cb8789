// Replacing an existing file by a new one of the same name on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace xavro {

namespace {

// Whether the existing regular file could be written: opened for writing
// without cutting it, so that nothing changes, and a file that cutting would
// have refused is refused here too.
bool writable_file(const char* path) {
    const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

std::FILE* replace_with_new_file(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) {
            if (!writable_file(path.c_str())) return nullptr;
        } else if (!S_ISLNK(info.st_mode)) {
            errno = EEXIST;
            return nullptr;
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
    }
    return open_new_file(path);
}

}  // namespace xavro
