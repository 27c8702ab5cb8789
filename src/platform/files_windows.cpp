// Creating, comparing, renaming and removing files, sizes and positioned
// access on Windows, through the handles behind the C streams.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

#include "base/paths.h"
#include "platform/platform.h"
#include "platform/windows_links.h"
#include "platform/windows_names.h"
#include "platform/windows_handles.h"

namespace xavro {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool identity_of(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
}

// The identity of what `path` names, directories included.
bool identity_of(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE handle = CreateFileW(wide_name(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = identity_of(handle, info);
    CloseHandle(handle);
    return known;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

}  // namespace

std::FILE* open_new_file(const std::string& path, new_file_use use) {
    const bool update = use == new_file_use::update;
    // CREATE_NEW fails on any name in use, a symbolic link's included.
    const HANDLE handle =
        // A file kept open until it takes its name must let itself be renamed.
        CreateFileW(wide_name(path).c_str(), update ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE, share_all, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), (update ? _O_RDWR : _O_WRONLY) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(wide_name(path).c_str());
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, update ? "w+b" : "wb");
    if (!stream) {
        // Nothing was written yet, so the empty file is ours to take back.
        _close(fd);
        DeleteFileW(wide_name(path).c_str());
    }
    return stream;
}

bool is_same_file(std::FILE* open_file, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION open_info, path_info;
    return identity_of(handle_of(open_file), open_info) && identity_of(path, path_info) &&
           same_identity(open_info, path_info);
}

bool names_file(const std::string& path, const file_identity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    return identity.known && identity_of(path, info) && info.dwVolumeSerialNumber == identity.device &&
           ((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow) == identity.index;
}

bool is_same_file(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return identity_of(a, first) && identity_of(b, second) && same_identity(first, second);
}

bool path_exists(const std::string& path) {
    return GetFileAttributesW(wide_name(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(std::FILE* file) {
    BY_HANDLE_FILE_INFORMATION info;
    return identity_of(handle_of(file), info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_reserved_file_name(const std::string& name) {
    // A colon names a stream of another file (or a drive); Windows drops
    // trailing dots and blanks, so "a." would be written as "a".
    if (name.find(':') != std::string::npos) return true;
    for (const unsigned char c : name)
        if (c < 32 || std::string_view("<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos) return true;
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return true;
    // Device names stay devices with any extension and blanks before it.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    return is_device_stem(stem);
}

int remove_file(const std::string& path) {
    // A link the system shows as the file it leads to would take that file
    // with it: a file of the run's own takes its name first, and goes.
    if (leads_elsewhere(path)) {
        const HANDLE own = replace_by_rename(path);
        if (own == INVALID_HANDLE_VALUE) return -1;
        CloseHandle(own);
    }
    return DeleteFileW(wide_name(path).c_str()) ? 0 : -1;
}

int rename_file(const std::string& from, const std::string& to) {
    // Like MoveFileA, and like a POSIX rename over an existing file; no copy
    // to another drive: the callers copy themselves when this fails.
    return MoveFileExW(wide_name(from).c_str(), wide_name(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

std::int64_t open_file_size(std::FILE* file) {
    LARGE_INTEGER size;
    if (!file || std::fflush(file) != 0 || !GetFileSizeEx(handle_of(file), &size)) return -1;
    return size.QuadPart;
}

int set_path_size(const std::string& path, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) return -1;
    const int fd = _wopen(wide_name(path).c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) return -1;
    const bool cut = _chsize_s(fd, static_cast<__int64>(size)) == 0;
    return _close(fd) == 0 && cut ? 0 : -1;
}

std::int64_t read_at(std::FILE* file, std::uint64_t offset, void* bytes, std::size_t count) {
    const HANDLE handle = handle_of(file);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED position = at_offset(offset);
    DWORD got = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    if (!ReadFile(handle, bytes, asked, &got, &position)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

int write_at(std::FILE* file, std::uint64_t offset, const void* bytes, std::size_t count) {
    // The C runtime carries out appending itself, by seeking before each
    // write of its own: a write with an offset goes where it is told.
    const HANDLE handle = handle_of(file);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        OVERLAPPED position = at_offset(offset);
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        if (!WriteFile(handle, at, chunk, &written, &position) || written == 0) return -1;
        at += written;
        count -= written;
        offset += written;
    }
    return 0;
}

bool is_readable(std::FILE* file) {
    // Reading nothing still asks for the right to read.
    char none;
    DWORD got = 0;
    const HANDLE handle = handle_of(file);
    return handle != INVALID_HANDLE_VALUE && ReadFile(handle, &none, 0, &got, nullptr) != 0;
}

}  // namespace xavro
