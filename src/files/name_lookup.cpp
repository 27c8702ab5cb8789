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
namespace {

// The entries of path's directory, other than path's own name, whose names
// differ from it only in case; those that are no readable file are left out
// when `files_only`.
std::vector<std::string> case_variants(const std::string& path, bool files_only) {
    const path_parts parts = split_path(path);
    const std::string dir = parts.drive + parts.dir;
    const std::string wanted = parts.name + parts.ext;
    std::vector<std::string> variants;
    std::vector<std::string> names;
    if (wanted.empty() || !list_directory(dir, names)) return variants;
    for (const std::string& name : names)
        if (name != wanted && equals_ignoring_case(name, wanted) && (!files_only || !file_missing(dir + name)))
            variants.push_back(dir + name);
    return variants;
}

}  // namespace

file_lookup look_up_file(const std::string& path) {
    if (!file_missing(path)) return {path, false, true};
    const std::vector<std::string> variants = case_variants(path, true);
    if (variants.size() == 1) return {variants[0], false, true};
    if (variants.size() > 1) {
        // Taking either could apply the wrong file; the user decides by
        // renaming one.
        const std::string wanted = split_path(path).name + split_path(path).ext;
        say("\a\n'%s': found as '%s' and as '%s', which differ only in case. Neither is used;"
            " rename the one that is wanted to '%s'.\n",
            wanted.c_str(), variants[0].c_str(), variants[1].c_str(), wanted.c_str());
        return {path, true};
    }
    return {path, false};
}

std::string find_file_any_case(const std::string& path) { return look_up_file(path).path; }

std::FILE* open_any_case_for_reading(const std::string& path, std::string& found) {
    // Most files are there under the very name asked for; anything else
    // (another case, a directory, a pipe, a file that cannot be read) takes
    // the full way with its messages.
    if (std::FILE* file = open_regular_for_reading(path)) {
        found = path;
        return file;
    }
    found = find_file_any_case(path);
    return open_for_reading(found);
}

bool case_variant_exists(const std::string& path) { return !case_variants(path, false).empty(); }

bool refuse_directory(const std::string& path) {
    if (!is_directory(path)) return false;
    say("\a\n'%s' is a directory. Break.\n", path.c_str());
    return true;
}

}  // namespace xavro
