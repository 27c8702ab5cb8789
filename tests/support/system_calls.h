// The system calls that tests make to set up their cases: the POSIX
// headers, or on Windows the same names over the Windows C library where an
// equivalent exists. What has none (symbolic links for most users) fails
// as the POSIX call would, and the tests that need it skip themselves.
#pragma once

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

using rlim_t = unsigned long long;

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// No such open flags: a link is a reparse point the C library's open never
// makes, and opening never waits on a file.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef F_OK
#define F_OK 0
#endif
// Descriptors are inherited by the programs a test starts unless kept back.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

inline int mkdir(const char* path, int) { return _mkdir(path); }
// A reparse point (the only kind of link) is reported as a regular file by
// the C library's stat; its attribute tells.
inline int lstat(const char* path, struct stat* info) {
    if (stat(path, info) == 0) {
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            info->st_mode = static_cast<decltype(info->st_mode)>((info->st_mode & ~_S_IFMT) | 0120000);
        return 0;
    }
    return -1;
}
// A symbolic link, where the system lets this user make one (Windows in
// developer mode, or an administrator); Wine 8 takes the call but makes
// nothing, so the link is looked for afterwards.
inline int symlink(const char* target, const char* path) {
    const std::string name = path;
    const std::string dir = name.substr(
        0, name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    const DWORD target_attributes = GetFileAttributesA((dir + target).c_str());
    DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (target_attributes != INVALID_FILE_ATTRIBUTES && (target_attributes & FILE_ATTRIBUTE_DIRECTORY))
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (CreateSymbolicLinkA(path, target, flags)) {
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
    }
    errno = ENOSYS;
    return -1;
}
inline int link(const char* existing, const char* path) {
    if (CreateHardLinkA(path, existing, nullptr)) return 0;
    errno = EEXIST;
    return -1;
}
// Named pipes live in their own name space (\\.\pipe\) on Windows: none
// can be put into a directory.
inline int mkfifo(const char*, int) {
    errno = ENOSYS;
    return -1;
}
// A reader of a file as the program's own readers open it: sharing it for
// deletion and renaming, as POSIX files always do.
inline int open_shared_reader(const char* path) {
    const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    return _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
}
inline long long pread(int fd, void* bytes, unsigned count, long long offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return _read(fd, bytes, count);
}
// The read-only attribute binds every user of a Windows file system alike.
inline unsigned geteuid() { return 1000; }
// The lock another run holds on a file: LockFileEx on its first byte, as the
// program takes it.
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
inline int flock(int fd, int operation) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED first_byte{};
    if (operation & LOCK_UN) return UnlockFileEx(handle, 0, 1, 0, &first_byte) ? 0 : -1;
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | ((operation & LOCK_NB) ? LOCKFILE_FAIL_IMMEDIATELY : 0);
    return LockFileEx(handle, flags, 0, 1, 0, &first_byte) ? 0 : -1;
}
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
// _mktemp_s knows only 26 names per pattern and process: the X's are
// filled from the process, a counter and the clock instead.
inline char* mkdtemp(char* pattern) {
    const std::string model = pattern;
    const std::size_t xs = model.size() - model.find_last_not_of('X') - 1;
    static unsigned long long counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned long long seed = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ (++counter << 48) ^
                                  GetTickCount64();
        seed = (seed ^ (seed >> 31)) * 0x9E3779B97F4A7C15ull;
        seed ^= seed >> 29;
        std::string name = model;
        for (std::size_t i = name.size() - xs; i < name.size(); ++i, seed /= 36)
            name[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[seed % 36];
        if (_mkdir(name.c_str()) == 0) {
            name.copy(pattern, name.size());
            return pattern;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}
inline struct tm* localtime_r(const time_t* when, struct tm* fields) {
    return localtime_s(fields, when) == 0 ? fields : nullptr;
}
#ifndef S_ISDIR
#define S_ISDIR(mode) (((mode)&_S_IFMT) == _S_IFDIR)
#define S_ISREG(mode) (((mode)&_S_IFMT) == _S_IFREG)
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) (((mode)&_S_IFMT) == 0120000)
#endif
#define XAVRO_TEST_ON_WINDOWS 1
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
inline int open_shared_reader(const char* path) { return open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK); }
#define XAVRO_TEST_ON_WINDOWS 0
#endif

// Skips the test on a system without the facility it needs, naming it.
#define XAVRO_SKIP_ON_WINDOWS(needs)                                    \
    do {                                                                \
        if (XAVRO_TEST_ON_WINDOWS) GTEST_SKIP() << "needs " << (needs); \
    } while (0)

// Skips the test where the program runs under an emulator for another
// processor (qemu-user), which takes no seccomp filters: the filter would
// apply to the emulator's own system calls, so it refuses them.
#ifdef XAVRO_RUNNER
#define XAVRO_UNDER_EMULATOR 1
#define XAVRO_SKIP_UNDER_EMULATOR(needs) GTEST_SKIP() << "needs " << (needs) << " (not under qemu-user)"
#else
#define XAVRO_UNDER_EMULATOR 0
#define XAVRO_SKIP_UNDER_EMULATOR(needs) \
    do {                                 \
    } while (0)
#endif

// Whether the file system here takes symbolic links from this user (tried
// once): Windows makes them in developer mode or for an administrator,
// Wine 8 not at all.
bool symbolic_links_work();
#define XAVRO_SKIP_WITHOUT_SYMBOLIC_LINKS()                                           \
    do {                                                                              \
        if (!symbolic_links_work())                                                   \
            GTEST_SKIP() << "needs symbolic links (on Windows reparse points, which " \
                            "this system does not make)";                             \
    } while (0)
