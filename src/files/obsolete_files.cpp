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

constexpr int last_number = 255;
constexpr int miss_limit = 10;  // eleven missing numbers in a row end a series

// remove_file, not std::remove: a directory that happens to carry such a name stays.
bool delete_one(const std::string& path) {
    if (remove_file(path) != 0) return false;
    // Every file is named, on a terminal too: the user must be able to see
    // what is gone.
    say("Deleted '%s'.\n", path.c_str());
    return true;
}

}  // namespace

void delete_obsolete(const std::string& base, const std::string& dir,
                     const std::vector<std::string>& groups, int count, obsolete_layout layout,
                     const std::vector<std::string>& found) {
    if (layout != obsolete_layout::blank_line_after) say("\n");
    for (const std::string& path : found) delete_one(path);
    bool formed = false;
    for (std::size_t g = 0; g < groups.size() && !groups[g].empty(); ++g) {
        const std::string stem = dir + base + "." + groups[g];
        formed = true;
        if (groups[g].size() >= 3) {
            delete_one(stem);
            continue;
        }
        int misses = 0;
        for (int n = 1; n <= last_number; ++n) {
            if (delete_one(numbered_name(dir + base, groups[g][0], static_cast<unsigned>(n)))) misses = 0;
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
    return ext.size() == 3 && (ext[0] == 'p' || ext[0] == 'c' || ext[0] == 'e' || ext[0] == 'f') && hex(ext[1]) && hex(ext[2]);
}

}  // namespace xavro
