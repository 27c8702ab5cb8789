// Files in directories that other users and other runs share, on Windows:
// reparse points (symbolic links, junctions) stand for links and are never
// followed where a file is reopened to change it; devices and pipes answer
// to names too and are refused like any file that is not a disk file; the
// advisory lock is a byte range locked by LockFileEx on an open handle.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "platform/windows_links.h"
#include "platform/windows_names.h"

namespace xavro {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

path_kind kind_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return path_kind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path_kind::directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return path_kind::other;
    return path_kind::regular;
}

// What the open handle is: a disk file's attributes tell; a console, a
// device or a pipe is "other".
path_kind kind_of(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return path_kind::other;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return path_kind::other;
    return kind_of(info.dwFileAttributes);
}

bool missing_error(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_BAD_NETPATH || error == ERROR_INVALID_DRIVE;
}

// What `path` names, a link itself when `follow` is false.
path_kind probe(const std::string& path, bool follow) {
    const DWORD attributes = GetFileAttributesW(wide_name(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Device names have no attributes on every system but still open.
        const HANDLE device = CreateFileW(wide_name(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) return path_kind::missing;
        CloseHandle(device);
        return path_kind::other;
    }
    if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path_kind::link;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle = CreateFileW(wide_name(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A link to nothing is missing once followed; a file that cannot
        // even be looked into is what its attributes say.
        if (follow && missing_error(GetLastError())) return path_kind::missing;
        return kind_of(attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
    }
    const path_kind kind = !follow && opened_elsewhere(handle, path) ? path_kind::link : kind_of(handle);
    CloseHandle(handle);
    return kind;
}

open_status status_of_error(const std::string& path) {
    if (missing_error(GetLastError())) return open_status::missing;
    const DWORD attributes = GetFileAttributesW(wide_name(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return open_status::failed;
    // A directory cannot be opened as a file, and a link is refused.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return open_status::not_regular;
    return open_status::failed;
}

// Takes the handle into a stream when it is a regular disk file; closes it
// otherwise.
std::FILE* stream_of_regular(HANDLE handle, int fd_flags, const char* mode, open_status* status) {
    if (kind_of(handle) != path_kind::regular) {
        CloseHandle(handle);
        if (status) *status = open_status::not_regular;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), fd_flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        if (status) *status = open_status::failed;
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (!stream) {
        _close(fd);
        if (status) *status = open_status::failed;
        return nullptr;
    }
    if (status) *status = open_status::opened;
    return stream;
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

path_kind probe_path(const std::string& path) { return probe(path, false); }

path_kind probe_target(const std::string& path) { return probe(path, true); }

std::FILE* open_regular_for_reading(const std::string& path, open_status* status) {
    // A pipe's client end opens without waiting, or fails when it is busy.
    const HANDLE handle = CreateFileW(wide_name(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (status) *status = status_of_error(path);
        return nullptr;
    }
    return stream_of_regular(handle, _O_RDONLY, "rb", status);
}

std::FILE* reopen_regular_no_follow(const std::string& path, const char* mode, open_status* status) {
    DWORD access = GENERIC_READ;
    int fd_flags = _O_RDONLY;
    if (std::strchr(mode, 'a')) {
        // The C library seeks to the end before each write of an _O_APPEND
        // descriptor, as O_APPEND does.
        access = GENERIC_WRITE;
        fd_flags = _O_WRONLY | _O_APPEND;
    } else if (std::strchr(mode, '+')) {
        access = GENERIC_READ | GENERIC_WRITE;
        fd_flags = _O_RDWR;
    }
    const HANDLE handle = CreateFileW(wide_name(path).c_str(), access, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (status) *status = status_of_error(path);
        return nullptr;
    }
    // A link that the system followed all the same (Wine's view of a Unix
    // symbolic link) is refused as a reparse point is.
    // A file with a second name may be somebody else's file, and a change
    // through this name would change theirs.
    BY_HANDLE_FILE_INFORMATION info;
    const bool changed_in_place = (access & GENERIC_WRITE) != 0;
    if (opened_elsewhere(handle, path) ||
        (changed_in_place && (!GetFileInformationByHandle(handle, &info) || info.nNumberOfLinks != 1))) {
        CloseHandle(handle);
        if (status) *status = open_status::not_regular;
        return nullptr;
    }
    return stream_of_regular(handle, fd_flags, mode, status);
}

// The longest path the calls take without the long-path prefix, in wide
// characters and without the terminating zero.
std::size_t longest_path() { return MAX_PATH - 1; }

lock_status take_file_lock(file_lock& lock, const std::string& path, int wait_ms) {
    release_file_lock(lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    const auto wait_or_give_up = [&](lock_status status) {
        if (std::chrono::steady_clock::now() >= deadline) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return lock_status::taken;  // means: try again
    };
    for (;;) {
        const HANDLE handle = CreateFileW(wide_name(path).c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            // The run before removes its lock file while it holds it: until
            // it has closed it, the name is pending deletion and refuses
            // every open.
            if (GetLastError() != ERROR_ACCESS_DENIED) return lock_status::failed;
            if (wait_or_give_up(lock_status::failed) == lock_status::failed) return lock_status::failed;
            continue;
        }
        // A link at the name, also one the system followed, is no lock: it
        // would lock what it leads to, and the lock file's removal would
        // remove that.
        if (kind_of(handle) != path_kind::regular || opened_elsewhere(handle, path)) {
            CloseHandle(handle);
            return lock_status::failed;
        }
        OVERLAPPED first_byte{};
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte)) {
            // The run before may have removed the file between our open and
            // our lock: a lock on a file no longer under that name is none.
            const HANDLE named = CreateFileW(wide_name(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            const bool still_named = named != INVALID_HANDLE_VALUE && same_file(handle, named);
            if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
            if (still_named) {
                const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
                if (fd < 0) {
                    CloseHandle(handle);
                    return lock_status::failed;
                }
                lock.handle = fd;
                lock.path = path;
                return lock_status::taken;
            }
            CloseHandle(handle);
            continue;
        }
        const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(handle);
        if (!busy) return lock_status::failed;
        if (wait_or_give_up(lock_status::busy) == lock_status::busy) return lock_status::busy;
    }
}

void release_file_lock(file_lock& lock) {
    if (lock.handle < 0) return;
    DeleteFileW(wide_name(lock.path).c_str());
    _close(lock.handle);
    lock.handle = -1;
    lock.path.clear();
}

}  // namespace xavro
