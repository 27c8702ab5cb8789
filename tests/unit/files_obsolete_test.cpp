// Deleting what a finished transfer leaves behind (-k, -ka).
#include <gtest/gtest.h>

#include "support/system_calls.h"

#include <string>
#include <vector>

#include "files/files.h"
#include "files_test_support.h"

namespace xavro::testing {
namespace {

class FilesObsolete : public ::testing::Test {
protected:
    void make(const std::vector<std::string>& names) {
        for (const auto& name : names) write_file(dir / name, "x");
    }
    std::string prefix() const { return dir.path() + "/"; }
    // The files of "name" as a run finds them when it begins.
    removable_files found() const {
        removable_files files;
        files.note_present(prefix(), "name");
        return files;
    }
    // Each deleted file is named on a line of its own, on any console.
    std::string deleting(const std::string& name) const { return "Deleted '" + prefix() + name + "'.\n"; }

    scratch_dir dir;
};

TEST_F(FilesObsolete, CompleteDecodingOfThreeParts) {
    make({"name.p01", "name.p03", "name.p04", "name.cor", "name.c01", "name.c02", "name.c0f", "name.err", "name.e01",
          "name.e05", "name.e11", "other.p02", "name.txt"});
    console_capture console;
    start_up_settings().kill_obsolete = kill_mode::known;
    delete_obsolete("name", prefix(), found(), {"p", "cor", "c", "err", "e"}, 3, obsolete_layout::blank_lines_around);
    // p02 is gone already, p04 lies past the count; c0f and e11 lie past
    // eleven missing numbers in a row.
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"name.c0f", "name.e11", "name.p04", "name.txt", "other.p02"}));
    EXPECT_EQ(console.text(), "\n" + deleting("name.p01") + deleting("name.p03") + deleting("name.cor") +
                                  deleting("name.c01") + deleting("name.c02") + deleting("name.err") +
                                  deleting("name.e01") + deleting("name.e05") + "\n");
}

TEST_F(FilesObsolete, AllNumbersTriedWithKaAndInTheFirstGroup) {
    make({"name.c01", "name.c02", "name.c0f", "name.e01", "name.eff"});
    {
        console_capture console;
        start_up_settings().kill_obsolete = kill_mode::all_numbers;
        delete_obsolete("name", prefix(), found(), {"cor", "c"}, 0, obsolete_layout::blank_lines_around);
    }
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"name.e01", "name.eff"}));
    {
        // A first group is never ended by misses, even without -ka.
        console_capture console;
        start_up_settings().kill_obsolete = kill_mode::known;
        delete_obsolete("name", prefix(), found(), {"e"}, 0, obsolete_layout::blank_line_after);
        EXPECT_EQ(console.text(), deleting("name.e01") + deleting("name.eff") + "\n");
    }
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST_F(FilesObsolete, OnePartFileAndLayouts) {
    make({"name.xav", "name.p01"});
    console_capture console;
    start_up_settings().kill_obsolete = kill_mode::known;
    delete_obsolete("name", prefix(), found(), {"xav"}, 1, obsolete_layout::blank_line_before);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"name.p01"});
    EXPECT_EQ(console.text(), "\n" + deleting("name.xav"));
}

TEST_F(FilesObsolete, RedirectedConsoleNamesEachFileThenOneSummaryLine) {
    make({"name.p01", "name.p02"});
    for (int round = 0; round < 2; ++round) {  // also when nothing is left to delete
        console_capture console;
        start_up_settings().kill_obsolete = kill_mode::known;
        start_up_settings().console_redirected = true;
        delete_obsolete("name", prefix(), found(), {"p"}, 2, obsolete_layout::blank_lines_around);
        const std::string named = round == 0 ? deleting("name.p01") + deleting("name.p02") : "";
        EXPECT_EQ(console.text(), "\n" + named + "Obsolete files deleted!\n\n");
    }
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

// Only the files the run found go: one that took a name since (a new
// version's part put in place by an extraction) is named and stays, and so
// is one that a name the run never saw leads to.
TEST_F(FilesObsolete, AFileThatTookTheNameSinceStays) {
    make({"name.p01", "name.p02"});
    const removable_files as_found = found();
    write_file(dir / "new.p02", "the next version");
    ASSERT_EQ(std::remove((dir / "name.p02").c_str()), 0);  // Windows renames over no file
    ASSERT_EQ(std::rename((dir / "new.p02").c_str(), (dir / "name.p02").c_str()), 0);
    write_file(dir / "name.p03", "the next version");
    console_capture console;
    start_up_settings().kill_obsolete = kill_mode::known;
    delete_obsolete("name", prefix(), as_found, {"p"}, 3, obsolete_layout::blank_lines_around);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"name.p02", "name.p03"}));
    EXPECT_EQ(read_file(dir / "name.p02"), "the next version");
    EXPECT_EQ(console.text(), "\n" + deleting("name.p01") + "Kept '" + prefix() +
                                  "name.p02': it is not the file this run found under that name.\n" + "Kept '" +
                                  prefix() + "name.p03': it is not the file this run found under that name.\n\n");
}

TEST_F(FilesObsolete, DirectoryOfThatNameStays) {
    ASSERT_EQ(mkdir((dir / "name.err").c_str(), 0700), 0);
    console_capture console;
    start_up_settings().kill_obsolete = kill_mode::known;
    delete_obsolete("name", prefix(), found(), {"err"}, 0, obsolete_layout::blank_lines_around);
    EXPECT_TRUE(file_exists(dir / "name.err"));
    EXPECT_EQ(console.text(), "\n\n");
}

}  // namespace
}  // namespace xavro::testing
