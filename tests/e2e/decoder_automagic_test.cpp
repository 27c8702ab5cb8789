// The receiver's usual run: decoding first, then, on later runs, filling the
// metafile from parts that have arrived since.
#include <gtest/gtest.h>

#include "e2e/decoder_sets.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

std::vector<part_lines> sample_set() {
    set_options options;
    options.lines_per_part = 20;
    return encode_set(random_bytes(3000, 12), options);
}

TEST(DecoderAutomagic, ALaterRunFillsTheMetafileFromPartsReceivedAgain) {
    scratch_dir dir;
    const auto set = sample_set();
    auto damaged = set;
    damaged[1].erase(damaged[1].begin() + 4);
    write_set(dir.path(), "test", damaged);
    ASSERT_EQ(run_xavro({"test"}, dir.path()).exit_code, 11);
    ASSERT_TRUE(file_exists(dir / "test.xmf"));

    // Part 2 still damaged: lines stay missing, and without a correction file
    // that is an incomplete decoding again.
    EXPECT_EQ(run_xavro({"test"}, dir.path()).exit_code, 11);
    ASSERT_TRUE(file_exists(dir / "test.xmf"));

    write_set(dir.path(), "test", set);
    const run_output out = run_xavro({"test"}, dir.path());
    EXPECT_EQ(out.exit_code, 0) << out.console;
    EXPECT_EQ(read_file(dir / "test.txt"), random_bytes(3000, 12));
    EXPECT_FALSE(file_exists(dir / "test.xmf"));
}

TEST(DecoderAutomagic, OnATerminalTheDecoderLeavesTheClosingLinesToAFollowingCorrection) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    scratch_dir dir;
    auto set = sample_set();
    set[0].erase(set[0].begin() + 5);
    write_set(dir.path(), "test", set);
    write_file(dir / "test.cor", "no correction lines here\r\n");
    const run_output out = run_xavro_on_terminal({"test"}, dir.path(), {});
    EXPECT_TRUE(contains(out.console, "done...")) << out.console;
    EXPECT_FALSE(contains(out.console, "Decoding of 'test.txt' not successful.")) << out.console;
    EXPECT_TRUE(file_exists(dir / "test.xmf"));
}

}  // namespace
}  // namespace xavro::testing
