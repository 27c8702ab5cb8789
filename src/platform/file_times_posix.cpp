// File times as DOS date and time in local time, and file sizes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <limits>

#include "platform/platform.h"

namespace xavro {

// Fills date and time only on success. 2024-03-15 13:45:31 gives 44<<9 | 3<<5 | 15 = 0x586F and
// 13<<11 | 45<<5 | 15 = 0x6DAF; the halved seconds come back as 30.
int get_dos_file_time(std::FILE* file, std::uint16_t* date, std::uint16_t* time) {
    if (!file) return -1;
    const int fd = fileno(file);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) return -1;
    std::tm local{};
    const std::time_t when = info.st_mtim.tv_sec;
    if (!localtime_r(&when, &local)) return -1;
    const int year = local.tm_year + 1900;
    // The year has seven bits counted from 1980, so 1980 + 127 = 2107 is the last that fits.
    if (year < 1980 || year > 2107) return -1;
    // A 60 would be packed as 30, which set_dos_file_time unpacks to 60 and refuses.
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
    *date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    *time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
    return 0;
}

int set_dos_file_time(std::FILE* file, std::uint16_t date, std::uint16_t time) {
    if (!file) return -1;
    const int fd = fileno(file);
    if (fd < 0) return -1;
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    const int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    const int second = (time & 0x1F) * 2;
    // An all-zero date stops here, since its month and day are 0.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return -1;

    std::tm local{};
    local.tm_year = (date >> 9) + 1980 - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime decide whether daylight saving applies on that date; a fixed 0 would shift
    // summer times.
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    if (when == static_cast<std::time_t>(-1)) return -1;

    // Bytes still in the stream's buffer would move the time again when
    // they reach the file.
    std::fflush(file);
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the modification time changes.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return futimens(fd, times) == 0 ? 0 : -1;
}

int set_file_size(std::FILE* file, std::uint64_t size) {
    if (!file) return -1;
    // A larger value would not fit the signed off_t that ftruncate takes.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    // Buffered bytes must land before the cut, or a later flush could write past the new end.
    if (std::fflush(file) != 0) return -1;
    const int fd = fileno(file);
    if (fd < 0) return -1;
    return ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : -1;
}

}  // namespace xavro
