// Whether a path names a file that is already open, what may be opened to
// read, and which received names may name a file.
#include "base/console.h"
#include "base/paths.h"
#include "files/files.h"
#include "platform/platform.h"

namespace xavro {

bool same_file(std::FILE* open_file, const std::string& path) { return is_same_file(open_file, path); }

void say_not_regular(const std::string& path) {
    say("\a\n'%s' is not a regular file. Break.\n", printable(path).c_str());
}

std::FILE* open_for_reading(const std::string& path) {
    open_status status = open_status::failed;
    std::FILE* stream = open_regular_for_reading(path, &status);
    // Only something that is not a regular file gets a message here; any other failure returns
    // nullptr silently, which leaves the reporting to the caller.
    if (!stream && status == open_status::not_regular) say_not_regular(path);
    return stream;
}

bool in_the_way(const std::string& path) {
    const path_kind kind = probe_path(path);
    // False does not mean that the name is free: a regular file or a link may hold it.
    if (kind == path_kind::missing || kind == path_kind::regular || kind == path_kind::link) return false;
    say_not_regular(path);
    return true;
}

std::string safe_received_name(const std::string& name) { return replace_control_characters(name, '_'); }

bool names_own_file(const std::string& name) {
    if (name.empty() || name[0] == '.') return true;
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    const std::string stem = to_lower(name.substr(0, dot));
    const std::string ext = to_lower(name.substr(dot + 1));
    if (stem == "xavro" || to_lower(name) == "format.def") return true;
    for (const char* own : {"xav", "upl", "xmf", "err", "cor", "xm$", "xm!", "er$", "lk$"})
        if (ext == own) return true;
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return ext.size() == 3 && (ext[0] == 'p' || ext[0] == 'e' || ext[0] == 'c' || ext[0] == 'f') && hex(ext[1]) &&
           hex(ext[2]);
}

}  // namespace xavro
