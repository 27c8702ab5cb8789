// The entries of a directory on Windows, so that names can be found
// whatever their case, and whether a name stands for a directory. Names
// are listed in UTF-8, as every other call takes them.
#include <windows.h>

#include <cwchar>

#include "platform/platform.h"
#include "platform/windows_names.h"

namespace xavro {

bool list_directory(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    std::string pattern = dir.empty() ? "." : dir;
    if (pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW entry;
    const HANDLE listing = FindFirstFileW(wide_name(pattern).c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) {
        // The root of an empty drive has no "." and "..": nothing is found
        // in a directory that is there.
        return GetLastError() == ERROR_FILE_NOT_FOUND && is_directory(dir.empty() ? "." : dir);
    }
    do {
        if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) continue;
        names.push_back(utf8_name(entry.cFileName));
    } while (FindNextFileW(listing, &entry));
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(listing);
    if (!complete) names.clear();
    return complete;
}

bool is_directory(const std::string& path) {
    if (path.empty()) return false;
    // Opened, so that a link is followed to what it names.
    const HANDLE handle = CreateFileW(wide_name(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool directory = GetFileInformationByHandle(handle, &info) != 0 &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(handle);
    return directory;
}

}  // namespace xavro
