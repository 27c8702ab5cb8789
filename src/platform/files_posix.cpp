// Creating, comparing, renaming and removing files, sizes and positioned
// access on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/platform.h"

namespace xavro {

std::FILE* open_new_file(const std::string& path, new_file_use use) {
    // "x" creates the file only where no name is (O_EXCL, a link counting as
    // one) and "e" keeps it from programs the run starts (O_CLOEXEC): one
    // call per file, where open and fdopen cost the set of parts two.
    return std::fopen(path.c_str(), use == new_file_use::update ? "w+bxe" : "wbxe");
}

bool is_same_file(std::FILE* open_file, const std::string& path) {
    struct stat open_info, path_info;
    // An inode number is unique only within its file system, hence the device is compared too.
    // False can also mean that a file could not be examined.
    return open_file && fstat(fileno(open_file), &open_info) == 0 && stat(path.c_str(), &path_info) == 0 &&
           open_info.st_dev == path_info.st_dev && open_info.st_ino == path_info.st_ino;
}

bool names_file(const std::string& path, const file_identity& identity) {
    struct stat info;
    return identity.known && stat(path.c_str(), &info) == 0 &&
           static_cast<std::uint64_t>(info.st_dev) == identity.device &&
           static_cast<std::uint64_t>(info.st_ino) == identity.index;
}

bool is_same_file(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool path_exists(const std::string& path) {
    struct stat info;
    // Because stat follows links, a dangling link gives false here, although open_new_file still
    // refuses that name.
    return stat(path.c_str(), &info) == 0;
}

bool is_directory(std::FILE* file) {
    struct stat info;
    return file && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_reserved_file_name(const std::string&) { return false; }

int remove_file(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : -1; }

int rename_file(const std::string& from, const std::string& to) {
    // What is moved is a regular file with no other name, and the new name
    // is looked at afterwards: a link that another user of the directory
    // swapped in between the look and the move took the name, and goes again.
    struct stat moved, placed;
    if (lstat(from.c_str(), &moved) != 0) return -1;
    if (!S_ISREG(moved.st_mode) || moved.st_nlink != 1) {
        errno = EPERM;
        return -1;
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) return -1;
    if (lstat(to.c_str(), &placed) == 0 && placed.st_dev == moved.st_dev && placed.st_ino == moved.st_ino) return 0;
    (void)unlink(to.c_str());
    errno = EPERM;
    return -1;
}

std::int64_t open_file_size(std::FILE* file) {
    struct stat info;
    // fstat sees only what has reached the system: without the flush, bytes still in the stream's
    // buffer would not be counted.
    if (!file || std::fflush(file) != 0 || fstat(fileno(file), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

int set_path_size(const std::string& path, std::uint64_t size) {
    // off_t is signed, so a larger size would turn negative in the cast below.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    return truncate(path.c_str(), static_cast<off_t>(size)) == 0 ? 0 : -1;
}

std::int64_t read_at(std::FILE* file, std::uint64_t offset, void* bytes, std::size_t count) {
    if (!file || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    ssize_t got;
    do {
        // pread leaves the descriptor's own position alone. Only an interrupted call is repeated;
        // a short count goes back to the caller as it is.
        got = pread(fileno(file), bytes, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

int write_at(std::FILE* file, std::uint64_t offset, const void* bytes, std::size_t count) {
    if (!file || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    const int fd = fileno(file);
    // On Linux pwrite ignores its offset on a descriptor opened for
    // appending, so appending is off while the bytes go in.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    // The flag belongs to the open file description, so duplicates of this descriptor also stop
    // appending until it is restored.
    if ((flags & O_APPEND) != 0 && fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return -1;
    const auto* at = static_cast<const unsigned char*>(bytes);
    int result = 0;
    while (count > 0) {
        // One call may take only part: of 10 bytes at offset 100, 6 written leave 4 for offset
        // 106.
        const ssize_t written = pwrite(fd, at, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        // Zero bytes written counts as failure, or the loop might never end. Leaving by break
        // still reaches the restoring of the flags.
        if (written <= 0) {
            result = -1;
            break;
        }
        at += written;
        count -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    if ((flags & O_APPEND) != 0) fcntl(fd, F_SETFL, flags);
    return result;
}

bool is_readable(std::FILE* file) {
    const int flags = file ? fcntl(fileno(file), F_GETFL) : -1;
    // The access mode is a field of values, not separate bits, so it is masked and compared whole.
    // A null stream arrives as -1 and gives false.
    return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

}  // namespace xavro
