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

inline int mkdir(const char* path, int) { return _mkdir(path); }
inline int lstat(const char* path, struct stat* info) { return stat(path, info); }
inline int symlink(const char*, const char*) {
    errno = ENOSYS;
    return -1;
}
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
inline char* mkdtemp(char* pattern) {
    const std::string model = pattern;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = model;
        if (_mktemp_s(name.data(), name.size() + 1) != 0) return nullptr;
        if (_mkdir(name.c_str()) == 0) {
            name.copy(pattern, name.size());
            return pattern;
        }
    }
    return nullptr;
}
inline struct tm* localtime_r(const time_t* when, struct tm* fields) {
    return localtime_s(fields, when) == 0 ? fields : nullptr;
}
#ifndef S_ISDIR
#define S_ISDIR(mode) (((mode) & _S_IFMT) == _S_IFDIR)
#define S_ISREG(mode) (((mode) & _S_IFMT) == _S_IFREG)
#endif
#define XAVRO_TEST_ON_WINDOWS 1
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#define XAVRO_TEST_ON_WINDOWS 0
#endif

// Skips the test on a system without the facility it needs, naming it.
#define XAVRO_SKIP_ON_WINDOWS(needs)                                     \
    do {                                                                 \
        if (XAVRO_TEST_ON_WINDOWS) GTEST_SKIP() << "needs " << (needs); \
    } while (0)

// Skips the test where the program runs under an emulator for another
// processor (qemu-user), which neither follows a program's own exec nor
// takes seccomp filters.
#ifdef XAVRO_RUNNER
#define XAVRO_SKIP_UNDER_EMULATOR(needs) GTEST_SKIP() << "needs " << (needs) << " (not under qemu-user)"
#else
#define XAVRO_SKIP_UNDER_EMULATOR(needs) \
    do {                                 \
    } while (0)
#endif

// Whether the file system here takes symbolic links from this user.
inline bool symbolic_links_work() { return !XAVRO_TEST_ON_WINDOWS; }
