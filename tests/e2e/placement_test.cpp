// A correction killed between cutting the complete metafile's index info and
// renaming it into place: the record it wrote before the cut lets the next
// run finish the step, and a record that is not the program's own, or
// that disagrees with the metafile, is never followed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/apply_support.h"
#include "e2e/decoder_sets.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// CRC-32C, bit by bit.
unsigned whole_file_check(const std::string& bytes) {
    unsigned reg = 0xFFFFFFFFu;
    for (const char c : bytes) {
        reg ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1u) ? (reg >> 1) ^ 0x82F63B78u : reg >> 1;
    }
    return ~reg;
}

TEST(Placement, ACorrectionKilledBeforeItsRenameIsFinishedByTheNextRun) {
    struct record_case {
        const char* what;
        std::string output_name;
        bool right_check;
        bool finished;
    };
    const std::vector<record_case> cases = {
        {"the record the run wrote", "readme.txt", true, true},
        {"a record whose check disagrees", "readme.txt", false, false},
        {"a record that names a path elsewhere", "../elsewhere.txt", true, false},
    };
    for (const record_case& c : cases) {
        SCOPED_TRACE(c.what);
        transfer t(3 * 20 * 62, {"-s", "20"});
        for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
        t.spoil_line("readme.p02", 3);
        ASSERT_EQ(run_xavro({"readme"}, t.receiver.path()).exit_code, 11);
        // Where the kill left it: the metafile cut to the file, the record beside.
        write_file(t.receiver / "readme.xmf", t.original);
        char record[256];
        std::snprintf(record, sizeof record, "XAVRO placement\n%s\n%zu\n2A6341F5\n%08X\n", c.output_name.c_str(),
                      t.original.size(), whole_file_check(t.original) ^ (c.right_check ? 0u : 1u));
        write_file(t.receiver / "readme.xm!", record);
        const run_output run = run_xavro({"readme"}, t.receiver.path());
        if (!c.finished) {
            EXPECT_NE(run.exit_code, 0) << run.console;
            EXPECT_FALSE(file_exists(t.receiver / "readme.txt"));
            EXPECT_FALSE(file_exists(t.receiver.path() + "/../elsewhere.txt"));
            continue;
        }
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_TRUE(says(run.console, "'readme.xmf' holds the complete file; it is put in place as 'readme.txt'."))
            << run.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
        EXPECT_EQ(dos_mtime(t.receiver / "readme.txt"), 0x2A6341F5u);
        EXPECT_FALSE(file_exists(t.receiver / "readme.xm!"));
        EXPECT_FALSE(file_exists(t.receiver / "readme.xmf"));
    }
}

// Killed at any moment, a correction leaves what the same command finishes.
TEST(Placement, ACorrectionKilledAnywhereIsFinishedByTheSameCommand) {
    XAVRO_SKIP_ON_WINDOWS("SIGKILL at a moment of the run");
    transfer t(6 * 30 * 62, {"-s", "30"});
    for (int part = 1; part <= 6; ++part) {
        char name[16];
        std::snprintf(name, sizeof name, "readme.p%02x", part);
        t.send(name);
    }
    t.spoil_line("readme.p03", 7);
    t.report_and_correct();
    const std::string received = t.receiver.path();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("kill after " + std::to_string(round * 150) + " microseconds");
        scratch_dir dir;
        for (const std::string& name : list_dir(received)) write_file(dir / name, read_file(received + "/" + name));
        run_limits limits;
        limits.kill_after = std::chrono::microseconds(round * 150);
        (void)run_xavro_limited({"readme"}, dir.path(), limits);
        const run_output next = run_xavro({"readme"}, dir.path());
        EXPECT_EQ(next.exit_code, 0) << next.console;
        EXPECT_EQ(read_file(dir / "readme.txt"), t.original);
    }
}

}  // namespace
}  // namespace xavro::testing
