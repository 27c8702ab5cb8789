// Replacing an existing file by a new one of the same name on Windows.
#include <windows.h>

#include <string>

#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"
#include "platform/windows_links.h"
#include "platform/windows_names.h"

namespace xavro {

namespace {

// Whether the existing file is a disk file that could be written: opened
// for writing without cutting it, the link itself if it is one, so that
// nothing changes.
bool writable_disk_file(const std::string& path) {
    const HANDLE handle = CreateFileW(wide_name(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    return disk;
}

// Removes the regular file at `path` so that its name is free at once: a
// file that somebody still reads stays pending deletion under its name
// until closed, so it is first renamed to a name of its own, and deleted
// there.
bool remove_now(const std::string& path) {
    static unsigned long serial = 0;
    const std::string aside = path + ".~" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    if (MoveFileExW(wide_name(path).c_str(), wide_name(aside).c_str(), 0)) {
        DeleteFileW(wide_name(aside).c_str());
        return true;
    }
    return DeleteFileW(wide_name(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

// The new file that replace_by_rename put at `path`, as a stream for writing.
std::FILE* stream_of_new(HANDLE handle, const std::string& path) {
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(wide_name(path).c_str());
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (!stream) {
        _close(fd);
        DeleteFileW(wide_name(path).c_str());
    }
    return stream;
}

}  // namespace

std::FILE* replace_with_new_file(const std::string& path, new_file_use use) {
    const DWORD attributes = GetFileAttributesW(wide_name(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // A link to a directory is removed as a directory is, never
            // what it names.
            if (!RemoveDirectoryW(wide_name(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
        } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || leads_elsewhere(path)) {
            // A link to a file, also one the system shows as that file: the
            // new file takes the name by rename, so that the link goes and
            // what it leads to is neither written nor removed (removing a
            // Unix link by name under Wine removes its target).
            return stream_of_new(replace_by_rename(path), path);
        } else {
            if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY))
                return nullptr;
            if (!writable_disk_file(path)) return nullptr;
            if (!remove_now(path)) return nullptr;
        }
    } else if (probe_path(path) != path_kind::missing) {
        // A device name (NUL, COM1 ...) is not a file to replace.
        return nullptr;
    }
    return open_new_file(path, use);
}

// Who owns a file is not asked here: a part is always replaced by a new one.
std::FILE* reopen_own_file_in_place(const std::string&, std::uint64_t&, file_identity&) { return nullptr; }

}  // namespace xavro
