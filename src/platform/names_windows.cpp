// File names and the program's arguments as UTF-8 on Windows: the same
// file gives the same parts with the same names as on any other system, and
// a received name is created with the characters it was sent with.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "platform/platform.h"
#include "platform/windows_names.h"

namespace xavro {
namespace {

std::wstring wide_in(UINT code_page, DWORD flags, const std::string& text) {
    const int length = MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

}  // namespace

std::wstring wide_name(const std::string& name) {
    if (name.empty()) return {};
    std::wstring wide = wide_in(CP_UTF8, MB_ERR_INVALID_CHARS, name);
    return wide.empty() ? wide_in(CP_ACP, 0, name) : wide;
}

std::string utf8_name(const wchar_t* name) {
    const int size = static_cast<int>(std::wcslen(name));
    if (size == 0) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, name, size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, size, text.data(), length, nullptr, nullptr);
    return text;
}

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
    // The C runtime's argv holds the command line in the ANSI code page, in
    // which a character that page lacks arrives as "?"; the system's own
    // copy of the command line is wide and whole.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (!wide) {
        arguments.assign(argv, argv + argc);
        return arguments;
    }
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_name(wide[i]));
    LocalFree(wide);
    return arguments;
}

std::FILE* open_path(const std::string& path, const char* mode) {
    return _wfopen(wide_name(path).c_str(), wide_name(mode).c_str());
}

std::size_t path_length(const std::string& path) { return wide_name(path).size(); }

}  // namespace xavro
