// File times as DOS date and time in local time, and file sizes, through
// the handle of the open stream.
#include <windows.h>
#include <io.h>

#include <limits>

#include "platform/platform.h"
#include "platform/windows_handles.h"

namespace xavro {

// The local time of a file's date is the one its date had, summer time or
// not, as a POSIX system gives it: the conversions between file times and
// local file times apply the offset in force today instead, which puts a
// summer file an hour off in winter. The time zone's rules for the file's
// date are applied here.
int get_dos_file_time(std::FILE* file, std::uint16_t* date, std::uint16_t* time) {
    const HANDLE handle = handle_of(file);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    FILETIME written, local;
    SYSTEMTIME universal, fields;
    WORD dos_date = 0, dos_time = 0;
    if (!GetFileTime(handle, nullptr, nullptr, &written) || !FileTimeToSystemTime(&written, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &fields) || !SystemTimeToFileTime(&fields, &local))
        return -1;
    // Not every implementation of the conversion refuses the years that
    // DOS dates cannot hold; Wine's wraps them.
    if (fields.wYear < 1980 || fields.wYear > 2107 || !FileTimeToDosDateTime(&local, &dos_date, &dos_time)) return -1;
    *date = dos_date;
    *time = dos_time;
    return 0;
}

int set_dos_file_time(std::FILE* file, std::uint16_t date, std::uint16_t time) {
    const HANDLE handle = handle_of(file);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    FILETIME local, system;
    SYSTEMTIME fields, universal;
    if (!DosDateTimeToFileTime(date, time, &local) || !FileTimeToSystemTime(&local, &fields) ||
        !TzSpecificLocalTimeToSystemTime(nullptr, &fields, &universal) || !SystemTimeToFileTime(&universal, &system))
        return -1;
    // Bytes still in the stream's buffer would move the time again when
    // they reach the file.
    std::fflush(file);
    return SetFileTime(handle, nullptr, nullptr, &system) ? 0 : -1;
}

int set_file_size(std::FILE* file, std::uint64_t size) {
    if (!file) return -1;
    if (size > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) return -1;
    if (std::fflush(file) != 0) return -1;
    const int fd = _fileno(file);
    if (fd < 0) return -1;
    // Extends with zero bytes written out, as the size change of POSIX does.
    return _chsize_s(fd, static_cast<__int64>(size)) == 0 ? 0 : -1;
}

}  // namespace xavro
