// The entries of a directory, so that names can be found whatever their
// case, and whether a name stands for a directory.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/platform.h"

namespace xavro {

bool list_directory(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
    if (!listing) return false;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(listing);
    return true;
}

bool is_directory(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace xavro
