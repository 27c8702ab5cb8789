// The one way a file the run creates lives: placed by a rename checked
// right before it, or removed when its owner goes, and then only while its
// name still holds it.
#include <gtest/gtest.h>

#include "support/system_calls.h"

#include <cstdio>
#include <string>
#include <utility>

#include "files/files.h"
#include "platform/platform.h"
#include "files_test_support.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// What happens to a file at the temporary name between the run's writes
// and its placement or removal.
enum class meddling { none, replaced, removed, second_link };

void meddle(meddling how, const std::string& path) {
    const std::string beside = path + ".other";
    switch (how) {
    case meddling::none:
        return;
    case meddling::replaced:
        write_file(beside, "another user's file");
        ASSERT_EQ(std::rename(beside.c_str(), path.c_str()), 0);
        return;
    case meddling::removed:
        ASSERT_EQ(std::remove(path.c_str()), 0);
        return;
    case meddling::second_link:
        ASSERT_EQ(link(path.c_str(), beside.c_str()), 0);
        return;
    }
}

// Both ways a run comes to hold a file: created new under a name of its
// own and renamed into place, or a file of the user's own written again in
// place, held to the identity that reopening it gave.
TEST(CreatedFile, PlacedOnlyWhileItsNameHoldsJustThisFile) {
    XAVRO_SKIP_ON_WINDOWS("hard links and renames over an open file");
    struct place_case {
        meddling how;
        placing result;
    };
    for (const bool in_place : {false, true}) {
        for (const place_case& c :
             {place_case{meddling::none, placing::placed}, place_case{meddling::replaced, placing::moved_away},
              place_case{meddling::removed, placing::moved_away},
              place_case{meddling::second_link, placing::moved_away}}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.how)) + (in_place ? " in place" : " created"));
            scratch_dir dir;
            write_file(dir / "out", "the older file");
            const std::string written = in_place ? dir / "out" : dir / "out$";
            {
                created_file file;
                if (in_place) {
                    std::uint64_t size = 0;
                    file_identity identity;
                    std::FILE* stream = reopen_own_file_in_place(written, size, identity);
                    ASSERT_NE(stream, nullptr);
                    file.adopt_in_place(stream, written, identity);
                } else {
                    ASSERT_TRUE(file.create(written, name_in_use::fails));
                }
                std::fputs("written by the run", file.get());
                meddle(c.how, written);
                EXPECT_EQ(file.place(dir / "out", 0), c.result);
                EXPECT_EQ(file.held(), c.result != placing::placed);
            }
            if (c.result == placing::placed) {
                EXPECT_EQ(read_file(dir / "out"), "written by the run");
            }
            // What another user put at the name is theirs: it stays.
            if (c.how == meddling::replaced) {
                EXPECT_EQ(read_file(written), "another user's file");
            }
            if (!in_place) {
                EXPECT_EQ(read_file(dir / "out"),
                          c.result == placing::placed ? "written by the run" : "the older file");
                EXPECT_EQ(file_exists(written), c.how == meddling::replaced);
            }
        }
    }
}

TEST(CreatedFile, RemovedWhenItsOwnerGoesUnlessPlacedOrMovedOn) {
    scratch_dir dir;
    {
        created_file file;
        ASSERT_TRUE(file.create(dir / "cut", name_in_use::fails));
        std::fputs("cut short", file.get());
    }
    EXPECT_FALSE(file_exists(dir / "cut"));
    // A name in use is never written through when it must be free.
    write_file(dir / "taken", "the user's");
    {
        created_file file;
        EXPECT_FALSE(file.create(dir / "taken", name_in_use::fails));
        EXPECT_FALSE(file.held());
    }
    EXPECT_EQ(read_file(dir / "taken"), "the user's");
    // The duty to remove goes with the file to its new owner, once.
    created_file later;
    {
        created_file first;
        ASSERT_TRUE(first.create(dir / "moved", name_in_use::replaced));
        later = std::move(first);
    }
    EXPECT_TRUE(file_exists(dir / "moved"));
    later.discard();
    EXPECT_FALSE(file_exists(dir / "moved"));
}

}  // namespace
}  // namespace xavro::testing
