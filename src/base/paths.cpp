// Path splitting and the small name helpers every job uses.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/paths.h"
#include "base/portability.h"

namespace xavro {
namespace {

constexpr std::size_t max_component = 255;

std::string cut(std::string text) {
    if (text.size() > max_component) text.resize(max_component);
    return text;
}

}  // namespace

path_parts split_path(const std::string& path) {
    path_parts parts;
    std::size_t start = 0;
    if (path.size() >= 2 && path[1] == ':') {
        parts.drive = path.substr(0, 2);
        start = 2;
    }
    const std::size_t separator = path.find_last_of("/\\");
    std::size_t name_start = start;
    if (separator != std::string::npos && separator >= start) {
        // The directory stays whole: a cut one names another directory.
        parts.dir = path.substr(start, separator + 1 - start);
        name_start = separator + 1;
    }
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && dot >= name_start) {
        parts.name = cut(path.substr(name_start, dot - name_start));
        parts.ext = cut(path.substr(dot));
    } else {
        parts.name = cut(path.substr(name_start));
    }
    return parts;
}

std::string with_system_separators(std::string path) {
    if (path_separator != '/')
        for (char& c : path)
            if (c == '/') c = path_separator;
    return path;
}

std::string directory_prefix(const std::string& dir) {
    if (dir.empty() || dir.back() == '/') return dir;
    // On Windows "\" ends a directory too, and "d:" alone is the current
    // directory of drive d, not its root. Elsewhere both are characters of
    // a directory's name.
    if (windows_paths && (dir.back() == '\\' || (dir.size() == 2 && dir[1] == ':'))) return dir;
    return dir + path_separator;
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/' || dir.back() == '\\') return dir + name;
    // On Windows "d:" alone is the current directory of drive d, not its root.
    if (windows_paths && dir.size() == 2 && dir[1] == ':') return dir + name;
    return dir + path_separator + name;
}

std::string numbered_name(const std::string& stem, char letter, unsigned number) {
    if (number == 0 || number > last_file_number) return {};
    char extension[8];
    std::snprintf(extension, sizeof extension, ".%c%02x", letter, number);
    return stem + extension;
}

bool equals_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && starts_with_ignoring_case(a, b);
}

bool starts_with_ignoring_case(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string to_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string to_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool is_device_stem(const std::string& stem) {
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (equals_ignoring_case(stem, device)) return true;
    // The port number is a digit 1 to 9, or one of the superscript digits
    // 1 to 3 (in UTF-8), which Windows takes for the same ports.
    const std::string number = stem.size() > 3 ? stem.substr(3) : "";
    const bool port_number = (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
                             number == "\xC2\xB2" || number == "\xC2\xB3";
    if (!port_number) return false;
    const std::string prefix = stem.substr(0, 3);
    return equals_ignoring_case(prefix, "COM") || equals_ignoring_case(prefix, "LPT");
}

}  // namespace xavro
