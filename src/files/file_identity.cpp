// Whether a path names a file that is already open, and creating a file
// whose name no file has yet.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/files.h"

namespace xavro {

bool same_file(std::FILE* open_file, const std::string& path) {
    struct stat open_info, path_info;
    return open_file && fstat(fileno(open_file), &open_info) == 0 && stat(path.c_str(), &path_info) == 0 &&
           open_info.st_dev == path_info.st_dev && open_info.st_ino == path_info.st_ino;
}

std::FILE* create_new_file(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, "wb");
    if (!stream) {
        // Nothing was written yet, so the empty file is ours to take back.
        close(fd);
        unlink(path.c_str());
    }
    return stream;
}

}  // namespace xavro
