// The question before a decoded file replaces an existing one, answered
// "no" and a new name: the whole typed line is the name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// Decodes a set beside an older file of the same name, answers the overwrite question with 'n' and
// types another name on a pseudo-terminal. The older file must keep its bytes and the decoded data
// must appear under the typed name.
TEST(OverwriteQuery, TheWholeTypedLineIsTheNewName) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    struct name_case {
        std::string typed;
        std::string written;  // the decoded file's new name
    };
    // Blanks inside a name stay, while blanks and tabs around it are dropped. The literal is split
    // after \x9F because the 'e' that follows would be read as another hex digit.
    const name_case cases[] = {
        {"second copy.tar.gz\r", "second copy.tar.gz"},
        {"   blanks around.bin  \t\r", "blanks around.bin"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e 2.txt\r",
         "Gr\xC3\xBC\xC3\x9F"
         "e 2.txt"},
        {"one\r", "one"},
    };
    const std::string data = random_bytes(3000, 9);
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.written);
        scratch_dir sender, receiver;
        write_file(sender / "backup.tar.gz", data);
        ASSERT_EQ(run_xavro({"backup.tar.gz", "-s", "20"}, sender.path()).exit_code, 0);
        for (const std::string& name : list_dir(sender.path()))
            if (name != "backup.tar.gz") write_file(receiver / name, read_file(sender / name));
        // Without this file in the way the question would not come up.
        write_file(receiver / "backup.tar.gz", "kept");
        // The 'n' is sent without a return, whereas each typed name brings its own \r.
        const run_output run = run_xavro_on_terminal(
            {"backup_t"}, receiver.path(),
            {{"already exists, overwrite? [y/n/a] ", "n"}, {"ENTER to break : ", c.typed}});
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(receiver / "backup.tar.gz"), "kept");
        ASSERT_TRUE(file_exists(receiver / c.written)) << run.console;
        EXPECT_EQ(read_file(receiver / c.written), data);
    }
}

}  // namespace
}  // namespace xavro::testing
