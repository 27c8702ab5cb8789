// A job never writes over, or deletes, what it reads or has just made.
#include <gtest/gtest.h>

#include "e2e/apply_support.h"

namespace xavro::testing {
namespace {

// A plain file named like a part ("xavro data.p02") is encoded into parts of
// the same base name: the part that would take the source's name is refused.
TEST(OwnFiles, EncodingNeverWritesOverItsSource) {
    scratch_dir dir;
    const std::string bytes = random_bytes(3000, 21);
    write_file(dir / "data.p02", bytes);
    const run_output run = run_xavro({"data.p02", "-s", "16"}, dir.path());
    EXPECT_EQ(run.exit_code, 2) << run.console;
    EXPECT_NE(
        run.console.find("'data.p02' is being read: its parts would be written over it. Nothing was written.\n"
                         "Name a directory for the parts (xavro data.p02 <directory>) or rename the file. Break."),
        std::string::npos)
        << run.console;
    EXPECT_EQ(read_file(dir / "data.p02"), bytes);
    EXPECT_EQ(run.console.find("Encoding successful"), std::string::npos);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"data.p02"});  // no part 1 of an encoding that stopped
}

// A re-received part may carry binary noise; a line that begins with a NUL
// byte is passed over, not taken for the end of the file.
TEST(OwnFiles, NoiseLineBeginningWithNulInAReceivedPart) {
    transfer t(20000);
    for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
    t.spoil_line("readme.p02", 5);
    ASSERT_EQ(run_xavro({"readme"}, t.receiver.path()).exit_code, 11);
    auto lines = split_crlf(read_file(t.sender / "readme.p02"));
    lines.insert(lines.begin() + 1, std::string("\0noise", 6));
    write_file(t.receiver / "readme.p02", join_crlf(lines));
    const run_output run = run_xavro({"readme.p02", "-c"}, t.receiver.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

// The transferred file's own name may be one that -k removes after a
// correction (here a file named data.p07): it is then put in place under
// the job's name instead of being deleted with the transfer's files.
TEST(OwnFiles, KillObsoleteNeverDeletesTheCorrectedFile) {
    scratch_dir sender, receiver;
    const std::string bytes = random_bytes(3000, 22);
    write_file(sender / "data.p07", bytes);
    ASSERT_EQ(run_xavro({"data.p07", "-s", "16"}, sender.path()).exit_code, 0);
    for (const char* part : {"data.p01", "data.p02", "data.p03", "data.p04"})
        write_file(receiver / part, read_file(sender / part));
    auto lines = split_crlf(read_file(receiver / "data.p02"));
    for (int column : {5, 30, 50}) lines.at(3)[static_cast<std::size_t>(column)] ^= 0x01;
    write_file(receiver / "data.p02", join_crlf(lines));
    ASSERT_EQ(run_xavro({"data"}, receiver.path()).exit_code, 11);
    write_file(sender / "data.err", read_file(receiver / "data.err"));
    ASSERT_EQ(run_xavro({"data.err"}, sender.path()).exit_code, 0);
    write_file(receiver / "data.cor", read_file(sender / "data.cor"));
    const run_output run = run_xavro({"data.cor", "-k"}, receiver.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    ASSERT_TRUE(file_exists(receiver / "data")) << run.console;
    EXPECT_EQ(read_file(receiver / "data"), bytes);
    EXPECT_FALSE(file_exists(receiver / "data.p02"));
}

}  // namespace
}  // namespace xavro::testing
