// Replacing a file by a new one of the same name: what the old name stood
// for keeps its bytes, and anything but a file or a link is left alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/system_calls.h"
#include "support/test_support.h"

namespace xavro {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::scratch_dir;
using testing::write_file;

bool is_regular(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

TEST(FileReplacement, OldNameBecomesANewFile) {
    struct replace_case {
        std::string what;
        void (*plant)(const scratch_dir&);
        bool replaced;
        bool old_bytes = false;       // "part" held "old bytes"
        bool other = false;           // "other" holds "other bytes"
        const char* needs = nullptr;  // what the system must have to plant it
    };
    const replace_case cases[] = {
        {"no file", [](const scratch_dir&) {}, true},
        {"a file", [](const scratch_dir& d) { write_file(d / "part", "old bytes"); }, true, true},
        {"a link to another file",
         [](const scratch_dir& d) {
             write_file(d / "other", "other bytes");
             ASSERT_EQ(symlink("other", (d / "part").c_str()), 0);
         },
         true, false, true, "symbolic links"},
        {"a link to no file", [](const scratch_dir& d) { ASSERT_EQ(symlink("made", (d / "part").c_str()), 0); }, true,
         false, false, "symbolic links"},
        {"another name of a file",
         [](const scratch_dir& d) {
             write_file(d / "other", "other bytes");
             ASSERT_EQ(link((d / "other").c_str(), (d / "part").c_str()), 0);
         },
         true, false, true},
        {"a directory", [](const scratch_dir& d) { ASSERT_EQ(mkdir((d / "part").c_str(), 0755), 0); }, false},
        // Opening a pipe for writing would wait for a reader forever.
        {"a named pipe", [](const scratch_dir& d) { ASSERT_EQ(mkfifo((d / "part").c_str(), 0644), 0); }, false, false,
         false, "named pipes in a directory"},
    };
    std::vector<std::string> not_run;
    for (const replace_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool can_plant = !c.needs || (std::string(c.needs) == "symbolic links" ? symbolic_links_work()
                                                                                     : !XAVRO_TEST_ON_WINDOWS);
        if (!can_plant) {
            not_run.push_back(c.what + std::string(" (needs ") + c.needs + ")");
            continue;
        }
        scratch_dir dir;
        c.plant(dir);
        // A reader of the old file goes on reading what it held.
        const int reader = open_shared_reader((dir / "part").c_str());
        std::FILE* stream = replace_with_new_file(dir / "part");
        EXPECT_EQ(stream != nullptr, c.replaced);
        if (stream) {
            EXPECT_GE(std::fputs("new bytes", stream), 0);
            EXPECT_EQ(std::fclose(stream), 0);
            EXPECT_TRUE(is_regular(dir / "part"));
            EXPECT_EQ(read_file(dir / "part"), "new bytes");
        } else {
            EXPECT_FALSE(is_regular(dir / "part"));
        }
        if (c.old_bytes) {
            char old[16] = {};
            ASSERT_GE(reader, 0);
            EXPECT_EQ(pread(reader, old, sizeof old, 0), 9);
            EXPECT_EQ(std::string(old), "old bytes");
        }
        if (reader >= 0) close(reader);
        if (c.other) {
            EXPECT_EQ(read_file(dir / "other"), "other bytes");
        }
        EXPECT_NE(access((dir / "made").c_str(), F_OK), 0);
    }
    // The other cases ran; a failure among them fails the test all the same.
    if (!not_run.empty()) GTEST_SKIP() << "cases this system cannot set up: " << ::testing::PrintToString(not_run);
}

TEST(FileReplacement, FileTheUserMayNotWriteStays) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    scratch_dir dir;
    write_file(dir / "part", "old bytes");
    ASSERT_EQ(chmod((dir / "part").c_str(), 0444), 0);
    EXPECT_EQ(replace_with_new_file(dir / "part"), nullptr);
    EXPECT_EQ(read_file(dir / "part"), "old bytes");
}

// Writing a file again in place is offered for a regular file of the user's
// own with that one name; for anything else nothing is opened or changed,
// and a named pipe is never waited on.
TEST(FileReplacement, OnlyAFileOfTheUsersOwnWithOneNameIsWrittenAgainInPlace) {
    if (XAVRO_TEST_ON_WINDOWS) GTEST_SKIP() << "Windows always replaces the file";
    struct in_place_case {
        std::string what;
        void (*plant)(const scratch_dir&);
        bool offered;
    };
    const in_place_case cases[] = {
        {"a file of the user's own", [](const scratch_dir& d) { write_file(d / "part", "old bytes"); }, true},
        {"a link to such a file",
         [](const scratch_dir& d) {
             write_file(d / "other", "other bytes");
             ASSERT_EQ(symlink("other", (d / "part").c_str()), 0);
         },
         false},
        {"a file with another name",
         [](const scratch_dir& d) {
             write_file(d / "other", "other bytes");
             ASSERT_EQ(link((d / "other").c_str(), (d / "part").c_str()), 0);
         },
         false},
        {"a directory", [](const scratch_dir& d) { ASSERT_EQ(mkdir((d / "part").c_str(), 0755), 0); }, false},
        {"a named pipe", [](const scratch_dir& d) { ASSERT_EQ(mkfifo((d / "part").c_str(), 0644), 0); }, false},
        {"no file", [](const scratch_dir&) {}, false},
    };
    for (const in_place_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        c.plant(dir);
        std::uint64_t size = 0;
        file_identity identity;
        std::FILE* stream = reopen_own_file_in_place(dir / "part", size, identity);
        EXPECT_EQ(stream != nullptr, c.offered);
        if (file_exists(dir / "other")) {
            EXPECT_EQ(read_file(dir / "other"), "other bytes");
        }
        if (!stream) continue;
        EXPECT_EQ(size, 9u);
        EXPECT_TRUE(identity.known);
        // Nothing is cut: the new bytes go over the old from the start.
        EXPECT_GE(std::fputs("new", stream), 0);
        EXPECT_EQ(std::fclose(stream), 0);
        EXPECT_EQ(read_file(dir / "part"), "new bytes");
    }
}

TEST(FileReplacement, AnotherUsersFileIsNeverWrittenAgainInPlace) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs user ids";
#else
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to another user";
    scratch_dir dir;
    write_file(dir / "part", "their bytes");
    ASSERT_EQ(chown((dir / "part").c_str(), 1001, 1001), 0);
    std::uint64_t size = 0;
    file_identity identity;
    EXPECT_EQ(reopen_own_file_in_place(dir / "part", size, identity), nullptr);
    EXPECT_EQ(read_file(dir / "part"), "their bytes");
#endif
}

}  // namespace
}  // namespace xavro
