// The name a complete transfer is put in place under, whether the decoding
// finished it or a correction did.
#include <string>

#include "base/paths.h"
#include "base/settings.h"
#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"

namespace xavro {
namespace {

// A name from a received file, without any drive or directory it carries.
// Control characters never reach a file name.
std::string without_directory(const std::string& name) {
    const path_parts parts = split_path(name);
    return safe_received_name(parts.name + parts.ext);
}

// The name must stand for a file inside output_dir, and not the metafile
// itself: putting the file in place removes what has that name first. Nor
// may it be one that -k deletes right after, nor one of the program's own
// files or a hidden one: a sender must not replace them. A name this system
// keeps for a device or a stream of another file (CON, NUL, "a:b" on
// Windows) counts as no name at all.
bool usable_name(const std::string& name, const std::string& job_name) {
    return !name.empty() && name != "." && name != ".." && !is_reserved_file_name(name) && !names_own_file(name) &&
           !equals_ignoring_case(name, job_name + ".xmf") &&
           !equals_ignoring_case(name, job_name + unfinished_metafile_ext) &&
           !(settings.kill_obsolete != kill_mode::off && removed_as_obsolete(name, job_name));
}

}  // namespace

std::string transferred_file_name(const index_info& info, const std::string& job_name) {
    std::string long_name = without_directory(info.long_name.empty() ? info.name : info.long_name);
    if (usable_name(long_name, job_name)) return long_name;
    std::string short_name = without_directory(info.name);
    if (usable_name(short_name, job_name)) return short_name;
    return job_name;
}

}  // namespace xavro
