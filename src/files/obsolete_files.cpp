// Removing what a finished transfer leaves behind: parts, correction files
// and error reports of one base name (-k, -ka).
#include <cctype>
#include <cstdio>

#include "base/settings.h"
#include "base/console.h"
#include "base/paths.h"
#include "files/files.h"
#include "platform/platform.h"

namespace xavro {
namespace {

constexpr int miss_limit = 10;  // eleven missing numbers in a row end a series

// remove_file, not std::remove: a directory that happens to carry such a name stays.
// Checked right before: a file that took the name since the run found it is
// not the run's to remove.
bool delete_one(const std::string& path, const removable_files& removable) {
    if (!name_holds_file(path, removable.recorded(path))) {
        const path_kind kind = probe_path(path);
        if (kind != path_kind::regular && kind != path_kind::link) return false;
        say("Kept '%s': it is not the file this run found under that name.\n", path.c_str());
        return false;
    }
    if (remove_file(path) != 0) return false;
    // Every file is named, on a terminal too: the user must be able to see
    // what is gone.
    say("Deleted '%s'.\n", path.c_str());
    return true;
}

}  // namespace

void removable_files::note_present(const std::string& dir, const std::string& base) {
    std::vector<std::string> names;
    if (!list_directory(dir, names)) return;
    for (const std::string& name : names) {
        if (!removed_as_obsolete(name, base)) continue;
        const file_identity identity = identity_of_name(dir + name);
        if (identity.known) entries.push_back({dir + name, identity});
    }
}

void removable_files::note_read(const std::string& path, std::FILE* file) {
    const file_identity identity = identity_of_open_file(file);
    for (entry& known : entries)
        if (known.path == path) {
            known.identity = identity;
            return;
        }
    entries.push_back({path, identity});
}

file_identity removable_files::recorded(const std::string& path) const {
    for (const entry& known : entries)
        if (known.path == path) return known.identity;
    // Where names are found whatever their case (Windows), "readme.p01"
    // names the README.P01 that was recorded; elsewhere the identity tells
    // them apart.
    for (const entry& known : entries)
        if (equals_ignoring_case(known.path, path)) return known.identity;
    return {};
}

void delete_obsolete(const std::string& base, const std::string& dir, const removable_files& removable,
                     const std::vector<std::string>& groups, int count, obsolete_layout layout,
                     const std::vector<std::string>& found) {
    if (layout != obsolete_layout::blank_line_after) say("\n");
    for (const std::string& path : found) delete_one(path, removable);
    bool formed = false;
    for (std::size_t g = 0; g < groups.size() && !groups[g].empty(); ++g) {
        const std::string stem = dir + base + "." + groups[g];
        formed = true;
        if (groups[g].size() >= 3) {
            delete_one(stem, removable);
            continue;
        }
        int misses = 0;
        for (int n = 1; n <= static_cast<int>(last_file_number); ++n) {
            if (delete_one(numbered_name(dir + base, groups[g][0], static_cast<unsigned>(n)), removable)) misses = 0;
            else ++misses;
            if (g == 0 && count != 0 && n == count) break;
            if (g != 0 && misses > miss_limit && settings.kill_obsolete != kill_mode::all_numbers) break;
        }
    }
    if (settings.console_redirected) say("Obsolete files deleted!\n");
    if (formed && layout != obsolete_layout::blank_line_before) say("\n");
}

bool removed_as_obsolete(const std::string& file_name, const std::string& base) {
    if (!starts_with_ignoring_case(file_name, base + ".")) return false;
    const std::string ext = to_lower(file_name.substr(base.size() + 1));
    if (ext == "xav" || ext == "cor" || ext == "err") return true;
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    return ext.size() == 3 && (ext[0] == 'p' || ext[0] == 'c' || ext[0] == 'e' || ext[0] == 'f') && hex(ext[1]) &&
           hex(ext[2]);
}

}  // namespace xavro
