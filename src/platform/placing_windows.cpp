// Whether a name still holds the file a run created or read, on Windows.
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_handles.h"
#include "platform/windows_names.h"

namespace xavro {
namespace {

// What the name itself holds, not what a reparse point there leads to.
bool name_information(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Access 0 asks for no right to the data, only enough to query attributes. Backup semantics
    // let a directory open as well, so that it is turned away by its attributes below, and the
    // reparse flag opens a link itself instead of its target.
    const HANDLE named = CreateFileW(wide_name(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                     nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool read = GetFileInformationByHandle(named, &info) != 0;
    CloseHandle(named);
    // `info` may be filled in even when this returns false, so callers use it only after true.
    return read && !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined:
// high 1 and low 2 give 0x100000002. names_file in files_windows.cpp builds the index the same
// way, and the two must agree.
file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
            true};
}

}  // namespace

bool names_only_this_file(std::FILE* file, const std::string& path) {
    if (!file) return false;
    BY_HANDLE_FILE_INFORMATION open_info{}, name_info{};
    if (!GetFileInformationByHandle(handle_of(file), &open_info)) return false;
    return name_information(path, name_info) && open_info.dwVolumeSerialNumber == name_info.dwVolumeSerialNumber &&
           open_info.nFileIndexHigh == name_info.nFileIndexHigh && open_info.nFileIndexLow == name_info.nFileIndexLow &&
           open_info.nNumberOfLinks == 1;
}

file_identity identity_of_open_file(std::FILE* file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(handle_of(file), &info)) return {};
    return identity_of(info);
}

file_identity identity_of_name(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!name_information(path, info)) return {};
    return identity_of(info);
}

// Calls name_information itself rather than identity_of_name, because the link count is needed too
// and comes from the same look at the name.
bool name_holds_only_file(const std::string& path, const file_identity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!identity.known || !name_information(path, info)) return false;
    const file_identity named = identity_of(info);
    return named.device == identity.device && named.index == identity.index && info.nNumberOfLinks == 1;
}

bool name_holds_file(const std::string& path, const file_identity& identity) {
    // An identity that is not known skips the look at the name; the default one put in its place
    // has `known` false, which makes the result false.
    const file_identity named = identity.known ? identity_of_name(path) : file_identity{};
    return named.known && named.device == identity.device && named.index == identity.index;
}

}  // namespace xavro
