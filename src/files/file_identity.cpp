// Whether a path names a file that is already open.
#include <sys/stat.h>

#include "files/files.h"

namespace xavro {

bool same_file(std::FILE* open_file, const std::string& path) {
    struct stat open_info, path_info;
    return open_file && fstat(fileno(open_file), &open_info) == 0 && stat(path.c_str(), &path_info) == 0 &&
           open_info.st_dev == path_info.st_dev && open_info.st_ino == path_info.st_ino;
}

}  // namespace xavro
