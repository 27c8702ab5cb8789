// Links that Windows does not show as links: under Wine a Unix symbolic link
// looks like the file it leads to (no reparse point), and every call by name
// acts on that file, deleting and renaming included. What the name opens is
// told apart by where the system says the open file lies.
#include <windows.h>

#include <string>

#include "platform/windows_links.h"
#include "platform/windows_names.h"

namespace xavro {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Where the open file lies, as the system names it; empty when it cannot say.
std::wstring final_path(HANDLE handle) {
    std::wstring buffer(512, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED);
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

}  // namespace

bool opened_elsewhere(HANDLE handle, const std::string& path) {
    const std::wstring opened = final_path(handle);
    if (opened.empty()) return false;
    // The name's own directory, its links followed, and the name in it: a
    // link among the directories above is no link at the name.
    const std::wstring name = wide_name(path);
    std::wstring full(GetFullPathNameW(name.c_str(), 0, nullptr, nullptr) + 1, L'\0');
    wchar_t* leaf = nullptr;
    if (GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), &leaf) == 0 || !leaf) return false;
    const std::wstring leaf_name(leaf);
    const std::wstring directory(full.data(), static_cast<std::size_t>(leaf - full.data()));
    const HANDLE folder = CreateFileW(directory.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    std::wstring expected = final_path(folder);
    CloseHandle(folder);
    if (expected.empty()) return false;
    if (expected.back() != L'\\') expected += L'\\';
    expected += leaf_name;
    return CompareStringOrdinal(expected.c_str(), -1, opened.c_str(), -1, TRUE) != CSTR_EQUAL;
}

bool leads_elsewhere(const std::string& path) {
    const HANDLE handle = CreateFileW(wide_name(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool elsewhere = opened_elsewhere(handle, path);
    CloseHandle(handle);
    return elsewhere;
}

HANDLE replace_by_rename(const std::string& path) {
    static unsigned long serial = 0;
    const std::string beside = path + ".~" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    // Shared for deletion, so that it can take the name while it is open.
    const HANDLE handle = CreateFileW(wide_name(beside).c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    if (!MoveFileExW(wide_name(beside).c_str(), wide_name(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        CloseHandle(handle);
        DeleteFileW(wide_name(beside).c_str());
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

}  // namespace xavro
