// Telling whether a name is a file being read, and creating a file only
// where no file of that name is.
#include <gtest/gtest.h>

#include "support/system_calls.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/text_io.h"
#include "files/files.h"
#include "files_test_support.h"
#include "platform/platform.h"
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

    // The identity taken once tells every name as the stream itself does,
    // another name of the same file included.
    ASSERT_EQ(link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
    const file_identity read = identity_of_open_file(a.get());
    ASSERT_TRUE(read.known);
    for (const char* name : {"a", "link", "hard", "b", "missing"})
        EXPECT_EQ(names_file(dir / name, read), same_file(a.get(), dir / name)) << name;
    EXPECT_TRUE(names_file(dir / "hard", read));
    EXPECT_FALSE(names_file(dir / "a", file_identity{}));
}

TEST(FilesIdentity, CreateNewFileWritesOnlyWhereNoNameIsTaken) {
    XAVRO_SKIP_WITHOUT_SYMBOLIC_LINKS();
    scratch_dir dir;
    created_file fresh;
    ASSERT_TRUE(fresh.create(dir / "fresh", name_in_use::fails));
    std::fputs("new", fresh.get());
    ASSERT_EQ(fresh.place(dir / "fresh", 0), placing::placed);
    ASSERT_TRUE(fresh.close());
    EXPECT_EQ(read_file(dir / "fresh"), "new");

    // A taken name is refused and left as it is: a file, or a link even when
    // it points nowhere (the overwrite query decides about those).
    write_file(dir / "taken", "keep");
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    created_file refused;
    EXPECT_FALSE(refused.create(dir / "taken", name_in_use::fails));
    EXPECT_EQ(read_file(dir / "taken"), "keep");
    EXPECT_FALSE(refused.create(dir / "dangling", name_in_use::fails));
    EXPECT_FALSE(file_exists(dir / "nowhere"));
    EXPECT_FALSE(refused.create(dir / "no-such-dir/file", name_in_use::fails));
}

// Opening a part to read takes the exact name when a file is there, else
// the one file whose name differs only in case, as the lookup does; a
// directory under the exact name is passed over, and the path opened is
// the one given back.
TEST(FilesIdentity, OpeningAnyCaseTakesTheExactNameOrItsOneVariant) {
    XAVRO_SKIP_ON_WINDOWS("names that differ only in case");
    struct opening_case {
        const char* what;
        std::vector<std::string> files;  // "name=content"; a name ending in "/" is a directory
        const char* found;               // nullptr: nothing opened
        const char* content;
    };
    const opening_case cases[] = {
        {"exact name", {"test.p02=exact", "TEST.P02=other"}, "test.p02", "exact"},
        {"other case only", {"TEST.P02=other"}, "TEST.P02", "other"},
        {"directory at the exact name", {"test.p02/", "Test.P02=other"}, "Test.P02", "other"},
        {"two variants", {"TEST.P02=a", "Test.P02=b"}, nullptr, ""},
        {"nothing", {}, nullptr, ""},
    };
    for (const opening_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        for (const std::string& entry : c.files) {
            if (entry.back() == '/') {
                ASSERT_EQ(mkdir((dir / entry.substr(0, entry.size() - 1)).c_str(), 0755), 0);
                continue;
            }
            const std::size_t equals = entry.find('=');
            write_file(dir / entry.substr(0, equals), entry.substr(equals + 1));
        }
        console_capture console;
        std::string found;
        file_handle file(open_any_case_for_reading(dir / "test.p02", found));
        if (!c.found) {
            EXPECT_FALSE(file);
            continue;
        }
        ASSERT_TRUE(file);
        EXPECT_EQ(found, dir / c.found);
        char text[16] = "";
        text[std::fread(text, 1, sizeof text - 1, file.get())] = '\0';
        EXPECT_STREQ(text, c.content);
    }
}

}  // namespace
}  // namespace xavro::testing
