// Files in directories that other users and other runs share: creating new,
// reopening without following links, refusing what is not a regular file,
// and advisory locks held by an open file.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/platform.h"

namespace xavro {
namespace {

path_kind kind_of(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return path_kind::regular;
    if (S_ISDIR(info.st_mode)) return path_kind::directory;
    if (S_ISLNK(info.st_mode)) return path_kind::link;
    return path_kind::other;
}

// Takes the descriptor into a stream when it is a regular file; closes it
// otherwise. O_NONBLOCK only kept the open itself from waiting on a pipe:
// on a regular file it changes no read or write, so it stays, and a
// decoding that opens every part this way spends no call on it.
std::FILE* stream_of_regular(int fd, const char* mode, open_status* status) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        if (status) *status = open_status::not_regular;
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, mode);
    if (!stream) {
        close(fd);
        if (status) *status = open_status::failed;
        return nullptr;
    }
    if (status) *status = open_status::opened;
    return stream;
}

open_status status_of_errno() {
    if (errno == ENOENT || errno == ENOTDIR) return open_status::missing;
    // O_NOFOLLOW at a link; a pipe with nobody reading it.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) return open_status::not_regular;
    return open_status::failed;
}

}  // namespace

path_kind probe_path(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return path_kind::missing;
    return kind_of(info);
}

path_kind probe_target(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return path_kind::missing;
    return kind_of(info);
}

std::FILE* open_regular_for_reading(const std::string& path, open_status* status) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = open(path.c_str(), flags);
    if (fd < 0) {
        if (status) *status = status_of_errno();
        return nullptr;
    }
    return stream_of_regular(fd, "rb", status);
}

namespace {

// Whether the file open as `fd` has `path` for its one name. A link
// planted at the name and taken away again between the open and a look at
// the file would leave it with one name, the other one: the name is looked
// at between two looks at the count of names.
bool only_name_of(int fd, const std::string& path) {
    struct stat held, named;
    if (fstat(fd, &held) != 0 || held.st_nlink != 1) return false;
    if (lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) return false;
    return fstat(fd, &held) == 0 && held.st_nlink == 1;
}

}  // namespace

std::FILE* reopen_regular_no_follow(const std::string& path, const char* mode, open_status* status) {
    int flags = O_RDONLY;
    if (std::strchr(mode, 'a')) flags = O_WRONLY | O_APPEND;
    else if (std::strchr(mode, '+')) flags = O_RDWR;
    flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = open(path.c_str(), flags);
    if (fd < 0) {
        if (status) *status = status_of_errno();
        return nullptr;
    }
    // A hard link is a link too: a file with another name may be somebody
    // else's file, and a change through this name would change theirs.
    if ((flags & (O_WRONLY | O_RDWR)) && !only_name_of(fd, path)) {
        close(fd);
        if (status) *status = open_status::not_regular;
        return nullptr;
    }
    return stream_of_regular(fd, mode, status);
}

std::FILE* reopen_own_file_in_place(const std::string& path, std::uint64_t& size, file_identity& identity) {
    // O_NONBLOCK: a named pipe swapped in at the name is never waited on
    // (the look at what was opened then refuses it).
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() || !only_name_of(fd, path)) {
        close(fd);
        return nullptr;
    }
    // fdopen leaves the file as it is: it neither cuts it nor moves to its end.
    std::FILE* stream = fdopen(fd, "wb");
    if (!stream) {
        close(fd);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true};
    return stream;
}

std::size_t longest_path() { return PATH_MAX - 1; }

// NOLINTNEXTLINE(readability-function-cognitive-complexity): each check between open and lock shuts a race
lock_status take_file_lock(file_lock& lock, const std::string& path, int wait_ms) {
    release_file_lock(lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // Another user's file at the name may be held by a run of theirs for as
    // long as it likes, and in a sticky directory it cannot be removed: it
    // is named, never waited on.
    const auto foreign = [&lock](const struct stat& info) {
        if (info.st_uid == geteuid()) return false;
        lock.foreign_owner = static_cast<long>(info.st_uid);
        return true;
    };
    for (;;) {
        struct stat before;
        if (lstat(path.c_str(), &before) == 0 && foreign(before)) return lock_status::foreign;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (lstat(path.c_str(), &before) == 0 && foreign(before)) return lock_status::foreign;
            return lock_status::failed;
        }
        struct stat held;
        if (fstat(fd, &held) != 0 || foreign(held) || !S_ISREG(held.st_mode)) {
            close(fd);
            return lock.foreign_owner >= 0 ? lock_status::foreign : lock_status::failed;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The run before may have removed the file between our open and
            // our lock: a lock on a file no longer under that name is none.
            struct stat named;
            if (lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
                lock.handle = fd;
                lock.path = path;
                return lock_status::taken;
            }
            close(fd);
            continue;
        }
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        if (!busy) return lock_status::failed;
        if (std::chrono::steady_clock::now() >= deadline) return lock_status::busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void release_file_lock(file_lock& lock) {
    lock.foreign_owner = -1;
    if (lock.handle < 0) return;
    unlink(lock.path.c_str());
    close(lock.handle);
    lock.handle = -1;
    lock.path.clear();
}

}  // namespace xavro
