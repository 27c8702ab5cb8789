// Telling whether a name is a file being read, and creating a file only
// where no file of that name is.
#include <gtest/gtest.h>

#include "support/system_calls.h"

#include <cstdio>
#include <string>

#include "base/text_io.h"
#include "files/files.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

TEST(FilesIdentity, SameFileSeesThroughLinksAndTellsFilesApart) {
    XAVRO_SKIP_WITHOUT_SYMBOLIC_LINKS();
    scratch_dir dir;
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    ASSERT_EQ(symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
    file_handle a = open_file((dir / "a").c_str(), "rb");
    ASSERT_TRUE(a);
    EXPECT_TRUE(same_file(a.get(), dir / "a"));
    EXPECT_TRUE(same_file(a.get(), dir / "link"));
    EXPECT_FALSE(same_file(a.get(), dir / "b"));
    EXPECT_FALSE(same_file(a.get(), dir / "missing"));
}

TEST(FilesIdentity, CreateNewFileWritesOnlyWhereNoNameIsTaken) {
    XAVRO_SKIP_WITHOUT_SYMBOLIC_LINKS();
    scratch_dir dir;
    std::FILE* fresh = create_new_file(dir / "fresh");
    ASSERT_NE(fresh, nullptr);
    std::fputs("new", fresh);
    ASSERT_EQ(std::fclose(fresh), 0);
    EXPECT_EQ(read_file(dir / "fresh"), "new");

    // A taken name is refused and left as it is: a file, or a link even when
    // it points nowhere (the overwrite query decides about those).
    write_file(dir / "taken", "keep");
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_EQ(create_new_file(dir / "taken"), nullptr);
    EXPECT_EQ(read_file(dir / "taken"), "keep");
    EXPECT_EQ(create_new_file(dir / "dangling"), nullptr);
    EXPECT_FALSE(file_exists(dir / "nowhere"));
    EXPECT_EQ(create_new_file(dir / "no-such-dir/file"), nullptr);
}

}  // namespace
}  // namespace xavro::testing
