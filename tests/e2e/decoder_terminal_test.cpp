// The decoder on a terminal: the status table, and the question before the
// decoded file replaces an existing one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "e2e/decoder_sets.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

std::string row(const char* name, int part, int parts, long corrupted, long rebuilt, const char* status) {
    char text[128];
    std::snprintf(text, sizeof text, "%-12s %3d %3d %6ld  %6ld   %-30s\r", name, part, parts, corrupted, rebuilt,
                  status);
    return text;
}

// A terminal turns every line feed into carriage return and line feed.
std::string as_written(std::string console) {
    // A carriage return is dropped when a line feed follows directly, so the one that ends a table
    // row survives: "done...\r" and then "\n" arrive from the terminal as "\r\r\n" and leave here
    // as "\r\n".
    std::string text;
    for (std::size_t i = 0; i < console.size(); ++i) {
        if (console[i] == '\r' && i + 1 < console.size() && console[i + 1] == '\n') continue;
        text += console[i];
    }
    return text;
}

std::vector<part_lines> three_parts(const std::string& bytes) {
    set_options options;
    // 3000 bytes make 49 lines of 62 bytes, the last one holding 24, so 20 lines per part give
    // parts of 20, 20 and 9 lines.
    options.lines_per_part = 20;
    return encode_set(bytes, options);
}

TEST(DecoderTerminal, TheStatusTableShowsEveryPartRebuildAndGap) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    scratch_dir dir;
    auto set = three_parts(random_bytes(3000, 1));
    std::string& changed = set[0][2 + 4];  // part 1, line 4: rebuilt
    changed[7] = changed[7] == 'A' ? 'B' : 'A';
    set[1][1 + 6].erase(20, 1);            // part 2, line 6: rebuilt
    set[2].erase(set[2].begin() + 1 + 3);  // part 3, line 3: missing
    write_set(dir.path(), "test", set);
    const run_output out = run_xavro_on_terminal({"test"}, dir.path(), {});
    EXPECT_EQ(out.exit_code, 11) << out.console;
    const std::string console = as_written(out.console);

    const std::vector<std::string> expected_in_order = {
        "File         Pt# of# Errors Rebuilt   Status\n",
        row("test.p01", 1, 3, 0, 0, "decoding..."),
        row("test.p01", 1, 3, 0, 0, "### rebuilding a line ###"),
        row("test.p01", 1, 3, 0, 1, "decoding..."),
        row("test.p02", 2, 3, 0, 1, "*** rebuilding a line ***"),
        row("test.p02", 2, 3, 0, 2, "decoding..."),
        row("test.p03", 3, 3, 0, 2, "decoding..."),
        row("test.p03", 3, 3, 1, 2, "decoding..."),
        row("test.p03", 3, 3, 1, 2, "done..."),
        "\n\nDecoding of 'test.txt' not successful.\n",
    };
    std::size_t from = 0;
    for (const std::string& text : expected_in_order) {
        const std::size_t found = console.find(text, from);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << text << "\n" << console;
        from = found + text.size();
    }
    // The summary line is for redirected consoles only.
    EXPECT_FALSE(contains(console, "rebuilt.\n"));
}

// Every data line of three parts changed in one character: rows come for
// every repair, but a terminal is given a few and then about one in 100 ms,
// and each part's last row all the same (the last part's is the closing row).
std::vector<part_lines> every_line_changed(int parts, std::uint32_t seed) {
    set_options options;
    options.lines_per_part = 400;
    auto set = encode_set(random_bytes(static_cast<std::size_t>(parts) * 400 * 62, seed), options);
    for (int part = 1; part <= parts; ++part) {
        part_lines& lines = set[static_cast<std::size_t>(part - 1)];
        for (std::size_t i = first_data_line(part); i + 1 < lines.size(); ++i)
            lines[i][10] = lines[i][10] == 'A' ? 'B' : 'A';
    }
    return set;
}

std::size_t count_of(const std::string& text, char c) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

TEST(DecoderTerminal, ManyRepairsDrawFewRowsButEveryPartsLast) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    scratch_dir dir;
    write_set(dir.path(), "test", every_line_changed(3, 4));
    const run_output out = run_xavro_on_terminal({"test"}, dir.path(), {});
    EXPECT_EQ(out.exit_code, 0) << out.console;
    const std::string console = as_written(out.console);
    // 1,200 repairs, two rows each: drawn, they would be 2,400.
    EXPECT_LT(count_of(console, '\r'), 100u) << console;
    const std::vector<std::string> expected_in_order = {
        row("test.p01", 1, 3, 0, 400, "decoding..."),
        row("test.p02", 2, 3, 0, 800, "decoding..."),
        row("test.p03", 3, 3, 0, 1200, "done..."),
        "\nDecoding successful! 'test.txt', 74400 bytes.\n",
    };
    std::size_t from = 0;
    for (const std::string& text : expected_in_order) {
        const std::size_t found = console.find(text, from);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << text << "\n" << console;
        from = found + text.size();
    }
}

// A message that breaks off the table finds on the screen the row it would
// have found had every row been drawn: the row held back is drawn first.
TEST(DecoderTerminal, AMessageFollowsTheLatestRowEvenWhenItWasHeld) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    scratch_dir dir;
    auto set = every_line_changed(3, 5);
    set[1] = {"no header in this part"};
    write_set(dir.path(), "test", set);
    const run_output out = run_xavro_on_terminal({"test"}, dir.path(), {});
    EXPECT_NE(out.exit_code, 0) << out.console;
    const std::string console = as_written(out.console);
    EXPECT_TRUE(contains(
        console, row("test.p01", 1, 3, 0, 400, "decoding...") + "\a'test.p02': XAVRO-startline not found. Break.\n"))
        << console;
}

TEST(DecoderTerminal, DecliningTheOverwriteOffersANewName) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    scratch_dir dir;
    const std::string bytes = random_bytes(3000, 2);
    write_set(dir.path(), "test", three_parts(bytes));
    write_file(dir / "test.txt", "keep me");
    const run_output out = run_xavro_on_terminal(
        {"test"}, dir.path(), {{"overwrite? [y/n/a] ", "n"}, {"or simply press ENTER to break : ", "new.txt\n"}});
    EXPECT_EQ(out.exit_code, 0) << out.console;
    EXPECT_EQ(read_file(dir / "new.txt"), bytes);
    EXPECT_EQ(dos_mtime(dir / "new.txt"), sample_timestamp);
    EXPECT_EQ(read_file(dir / "test.txt"), "keep me");
    EXPECT_FALSE(file_exists(dir / "test.xmf"));
    EXPECT_TRUE(contains(as_written(out.console), "\nDecoding successful! 'new.txt', 3000 bytes.\n"));
}

TEST(DecoderTerminal, BreakingOffAtTheQueryKeepsTheCompleteMetafile) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    scratch_dir dir;
    const std::string bytes = random_bytes(3000, 3);
    write_set(dir.path(), "test", three_parts(bytes));
    write_file(dir / "test.txt", "keep me");
    const run_output out = run_xavro_on_terminal(
        {"test"}, dir.path(), {{"overwrite? [y/n/a] ", "n"}, {"or simply press ENTER to break : ", "\n"}});
    EXPECT_EQ(out.exit_code, 10) << out.console;
    EXPECT_EQ(read_file(dir / "test.txt"), "keep me");
    EXPECT_EQ(read_file(dir / "test.xmf"), bytes);  // complete, without index info
}

}  // namespace
}  // namespace xavro::testing
