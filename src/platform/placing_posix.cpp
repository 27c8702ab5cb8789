// Whether a name still holds the file a run created, on POSIX systems.
#include <sys/stat.h>

#include "platform/platform.h"

namespace xavro {

bool names_only_this_file(std::FILE* file, const std::string& path) {
    struct stat open_info, name_info;
    // lstat: a link put at the name is not the file, whatever it points at.
    return file && fstat(fileno(file), &open_info) == 0 && lstat(path.c_str(), &name_info) == 0 &&
           S_ISREG(name_info.st_mode) && open_info.st_dev == name_info.st_dev &&
           open_info.st_ino == name_info.st_ino && open_info.st_nlink == 1;
}

}  // namespace xavro
