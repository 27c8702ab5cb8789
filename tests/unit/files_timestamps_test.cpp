// Packed DOS timestamps in local time, and moving finished files into place.
#include <gtest/gtest.h>

#include "support/system_calls.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/settings.h"
#include "base/text_io.h"
#include "files/files.h"
#include "files_test_support.h"
#include "platform/platform.h"

namespace xavro::testing {
namespace {

// Gives scratch files known local times and checks how they are read and written as packed DOS
// timestamps, then how set_file_size, replace_file and copy_file treat contents and times. The
// zone set here belongs to the whole process and stays set after a test, so tests that depend on
// local time choose theirs first, before a time is converted. File handles are closed before the
// results are checked through the path.
void use_time_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// Gives -1 when the file can't be examined, which differs from the times the tests set.
std::time_t modification_time(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return -1;
    return info.st_mtime;
}

std::time_t access_time(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return -1;
    return info.st_atime;
}

// A file that can't be opened gives 0xFFFFFFFF, to keep it apart from the 0 that
// get_file_timestamp returns when there is no usable time.
std::uint32_t timestamp_of(const std::string& path) {
    file_handle file = open_file(path.c_str(), "rb");
    return file ? get_file_timestamp(file.get()) : 0xFFFFFFFF;
}

TEST(FilesTimestamps, ReadsLocalWallClockTime) {
    XAVRO_SKIP_ON_WINDOWS("local time from the TZ variable (Windows converts with the system time zone)");
    struct time_case {
        const char* zone;
        int year, month, day, hour, minute, second;
        std::uint32_t packed;
    };
    // The upper half holds the date and the lower half the time. For 2001-03-03 the date is (2001
    // - 1980) << 9 | 3 << 5 | 3 = 0x2A63, and for 08:15:42 the time is 8 << 11 | 15 << 5 | 42 / 2
    // = 0x41F5. Seconds are stored in steps of two, so 59 is kept as 29 (0x1D). The zone doesn't
    // enter the value: the same wall clock time packs alike in UTC and CET.
    const time_case cases[] = {
        {"UTC", 2001, 3, 3, 8, 15, 42, 0x2A6341F5},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2001, 3, 3, 8, 15, 42, 0x2A6341F5},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2001, 7, 1, 23, 59, 59, 0x2AE1BF7D},
        {"UTC", 1980, 1, 1, 0, 0, 0, 0x00210000},
        {"UTC", 2107, 12, 31, 23, 59, 58, 0xFF9FBF7D},
    };
    for (const auto& c : cases) {
        use_time_zone(c.zone);
        scratch_dir dir;
        const std::string path = dir / "f";
        write_file(path, "x");
        set_local_mtime(path, c.year, c.month, c.day, c.hour, c.minute, c.second);
        console_capture console;
        EXPECT_EQ(timestamp_of(path), c.packed) << c.zone << " " << c.year;
        EXPECT_EQ(console.text(), "");
    }
}

TEST(FilesTimestamps, OutsideTheDosRangeReadsAsNone) {
    use_time_zone("UTC");
    // Seven bits count the years from 1980, so 1980 to 2107 can be stored; the cases lie on both
    // sides of that range.
    for (int year : {1979, 1975, 2108}) {
        scratch_dir dir;
        const std::string path = dir / "f";
        write_file(path, "x");
        set_local_mtime(path, year, 6, 1, 12, 0, 0);
        console_capture console;
        EXPECT_EQ(timestamp_of(path), 0u) << year;
        EXPECT_EQ(console.text(), "\a\nCan't get file's timestamp!\n");
    }
}

TEST(FilesTimestamps, SettingChangesOnlyTheLastWriteTime) {
    XAVRO_SKIP_ON_WINDOWS("local time from the TZ variable (Windows converts with the system time zone)");
    use_time_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    scratch_dir dir;
    const std::string path = dir / "f";
    write_file(path, "data");
    set_local_mtime(path, 2010, 1, 1, 0, 0, 0);
    // Taken before the timestamp is set, and compared below before read_file runs, because reading
    // the contents may itself move the access time.
    const std::time_t accessed = access_time(path);
    console_capture console;
    {
        // Append mode allows writing without cutting the file. The block closes the handle before
        // the times are checked.
        file_handle file = open_file(path.c_str(), "ab");
        set_file_timestamp(file.get(), 0x2A6341F5);
    }
    EXPECT_EQ(modification_time(path), local_time(2001, 3, 3, 8, 15, 42));
    EXPECT_EQ(access_time(path), accessed);
    EXPECT_EQ(timestamp_of(path), 0x2A6341F5u);
    EXPECT_EQ(read_file(path), "data");
    EXPECT_EQ(console.text(), "");
}

TEST(FilesTimestamps, InvalidTimestampIsNotSet) {
    use_time_zone("UTC");
    scratch_dir dir;
    const std::string path = dir / "f";
    write_file(path, "x");
    set_local_mtime(path, 2010, 1, 1, 0, 0, 0);
    // The time set above, 2010, differs from both the bad values and the present, so any change to
    // it would show.
    const std::time_t before = modification_time(path);
    // Month 0, then hour 25.
    for (std::uint32_t bad : {0x2A0341F5u, 0x2A63C9F5u}) {
        console_capture console;
        {
            file_handle file = open_file(path.c_str(), "ab");
            set_file_timestamp(file.get(), bad);
        }
        EXPECT_EQ(console.text(), "\a\nCan't set file's timestamp!") << std::hex << bad;
        EXPECT_EQ(modification_time(path), before);
    }
}

TEST(FilesTimestamps, FileSizeCutsAndExtendsWithZeros) {
    scratch_dir dir;
    const std::string path = dir / "f";
    write_file(path, "abcdef");
    {
        // Opened for update at offset 0, so the X replaces the "a": "abcdef" becomes "Xbcdef" and
        // is cut to "Xbc".
        file_handle file = open_file(path.c_str(), "r+b");
        std::fputc('X', file.get());  // still buffered when the size is set
        EXPECT_EQ(set_file_size(file.get(), 3), 0);
    }
    EXPECT_EQ(read_file(path), "Xbc");
    {
        file_handle file = open_file(path.c_str(), "r+b");
        EXPECT_EQ(set_file_size(file.get(), 6), 0);
    }
    // The length is given because the literal holds zero bytes, at the first of which a plain C
    // string would end.
    EXPECT_EQ(read_file(path), std::string("Xbc\0\0\0", 6));
}

TEST(FilesReplace, MovesIntoPlaceWithTheTime) {
    use_time_zone("UTC");
    scratch_dir dir;
    const std::string source = dir / "name.xmf";
    const std::string destination = dir / "readme.txt";
    write_file(source, "new bytes");
    // Longer than the new contents, so that bytes left over from the old file would show at the
    // end.
    write_file(destination, "old bytes, longer");
    console_capture console;
    replace_file(destination, source, 0x2A6341F5);
    EXPECT_FALSE(file_exists(source));
    EXPECT_EQ(read_file(destination), "new bytes");
    EXPECT_EQ(timestamp_of(destination), 0x2A6341F5u);
    EXPECT_EQ(console.text(), "");
}

TEST(FilesReplace, TimestampZeroKeepsTheTimeTheFileHas) {
    use_time_zone("UTC");
    scratch_dir dir;
    const std::string source = dir / "name.xmf";
    write_file(source, "bytes");
    set_local_mtime(source, 2005, 5, 5, 5, 5, 4);
    replace_file(dir / "out", source, 0);
    EXPECT_EQ(read_file(dir / "out"), "bytes");
    EXPECT_EQ(modification_time(dir / "out"), local_time(2005, 5, 5, 5, 5, 4));
}

TEST(FilesReplace, AcrossFileSystemsByCopyAndDelete) {
    use_time_zone("UTC");
    scratch_dir dir;
    // The process id keeps test runs going on at the same time out of each other's directory.
    const std::string other = "/dev/shm/xavro-files-test-" + std::to_string(getpid());
    struct stat here, there;
    // A rename can't cross file systems, so the test needs two different devices. The mkdir comes
    // last in the chain and runs only once the devices are known to differ.
    if (stat(dir.path().c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev ||
        mkdir(other.c_str(), 0700) != 0)
        GTEST_SKIP() << "no second file system at hand";
    const std::string source = dir / "name.xmf";
    const std::string destination = other + "/readme.txt";
    const std::string bytes = random_bytes(40000, 7);
    write_file(source, bytes);
    replace_file(destination, source, 0x2A6341F5);
    EXPECT_FALSE(file_exists(source));
    EXPECT_EQ(read_file(destination), bytes);
    EXPECT_EQ(timestamp_of(destination), 0x2A6341F5u);
    // This directory lies outside the scratch directory and is removed by hand, the file first
    // because rmdir takes only an empty one. The checks above don't end the test when they fail,
    // so this is still reached.
    unlink(destination.c_str());
    rmdir(other.c_str());
}

TEST(FilesReplace, CopyKeepsSourceAndSetsTime) {
    use_time_zone("UTC");
    scratch_dir dir;
    write_file(dir / "src", "copied");
    EXPECT_EQ(copy_file(dir / "dst", dir / "src", 0x2A6341F5), result_code::ok);
    EXPECT_EQ(read_file(dir / "dst"), "copied");
    EXPECT_EQ(read_file(dir / "src"), "copied");
    EXPECT_EQ(timestamp_of(dir / "dst"), 0x2A6341F5u);
}

// The copy's write failure ends the job with its message, which the run
// turns into status 1; the source stays.
TEST(FilesReplace, CopyWriteFailureRaisesTheWriteFailure) {
    scratch_dir dir;
    write_file(dir / "src", random_bytes(100000, 3));
    console_capture console;
    // Writes to /dev/full fail as on a full disk, while opening it succeeds.
    EXPECT_THROW((void)copy_file("/dev/full", dir / "src", 0), write_failure);
    EXPECT_EQ(console.text(), "\a\nFatal error. Can't write '/dev/full'! Break.\n");
    EXPECT_EQ(read_file(dir / "src").size(), 100000u);
}

}  // namespace
}  // namespace xavro::testing
