// Finding the files a job reads: under the name the program forms, or under
// the same name in another case (parts saved as PHOTO.P01 by a mailbox or a
// DOS program), and never a directory in place of a file.
#include <string>
#include <vector>

#include "base/console.h"
#include "base/paths.h"
#include "files/files.h"
#include "platform/platform.h"

namespace xavro {

std::string find_file_any_case(const std::string& path) {
    if (!file_missing(path)) return path;
    const path_parts parts = split_path(path);
    const std::string dir = parts.drive + parts.dir;
    const std::string wanted = parts.name + parts.ext;
    if (wanted.empty()) return path;
    std::vector<std::string> names;
    if (!list_directory(dir, names)) return path;
    std::vector<std::string> variants;
    for (const std::string& name : names)
        if (equals_ignoring_case(name, wanted) && !file_missing(dir + name)) variants.push_back(name);
    if (variants.size() == 1) return dir + variants[0];
    if (variants.size() > 1) {
        // Taking either could apply the wrong file; the user decides by
        // renaming one.
        say("\a\n'%s': found as '%s' and as '%s', which differ only in case. Neither is used;"
            " rename the one that is wanted to '%s'.\n",
            wanted.c_str(), (dir + variants[0]).c_str(), (dir + variants[1]).c_str(), wanted.c_str());
    }
    return path;
}

bool refuse_directory(const std::string& path) {
    if (!is_directory(path)) return false;
    say("\a\n'%s' is a directory. Break.\n", path.c_str());
    return true;
}

}  // namespace xavro
