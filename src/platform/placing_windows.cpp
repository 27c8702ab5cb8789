// Whether a name still holds the file a run created, on Windows.
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_handles.h"
#include "platform/windows_names.h"

namespace xavro {

bool names_only_this_file(std::FILE* file, const std::string& path) {
    if (!file) return false;
    BY_HANDLE_FILE_INFORMATION open_info{}, name_info{};
    if (!GetFileInformationByHandle(handle_of(file), &open_info)) return false;
    // The name itself, not what a reparse point there leads to.
    const HANDLE named = CreateFileW(wide_name(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                     nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool read = GetFileInformationByHandle(named, &name_info) != 0;
    CloseHandle(named);
    return read && !(name_info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
           open_info.dwVolumeSerialNumber == name_info.dwVolumeSerialNumber &&
           open_info.nFileIndexHigh == name_info.nFileIndexHigh && open_info.nFileIndexLow == name_info.nFileIndexLow &&
           open_info.nNumberOfLinks == 1;
}

}  // namespace xavro
