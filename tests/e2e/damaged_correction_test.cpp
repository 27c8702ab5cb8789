// A correction file that lost some of its lines on the way, its part lines
// among them (its CRC line then fails): no line of one part is ever placed
// into another, and a wrong line that still got in is asked for again until
// the file is the sender's.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/apply_support.h"
#include "platform/platform.h"
#include "report/report.h"

namespace xavro::testing {
namespace {

constexpr int lines_per_part = 100;
constexpr std::uint32_t total_lines = 4 * lines_per_part;

// The receiver misses `lost` (part, line within the part) of a transfer of
// four parts of 100 lines.
struct part_transfer : transfer {
    explicit part_transfer(const std::vector<std::pair<int, int>>& lost) : transfer(total_lines * 62, {"-s", "100"}) {
        for (int part = 1; part <= 4; ++part) send(readme_part(part));
        for (const auto& [part, line] : lost) spoil_line(readme_part(part), line);
    }
};

std::uint32_t global(int part, int line) { return static_cast<std::uint32_t>((part - 1) * lines_per_part + line); }

// Index of the " Lxxx:" line of `line` in `part` of a correction file.
std::size_t marker_at(const std::vector<std::string>& lines, int part, int line) {
    int in = 0;
    char marker[8];
    std::snprintf(marker, sizeof marker, " L%03X:", line);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() == 5 && lines[i].rfind(" P", 0) == 0) in = std::stoi(lines[i].substr(2, 2), nullptr, 16);
        else if (in == part && lines[i] == marker) return i;
    }
    throw std::runtime_error("no such record");
}

// The lines from index `from` through `to` of the correction go missing.
void lose_lines(const scratch_dir& dir, std::size_t from, std::size_t to) {
    std::vector<std::string> lines = split_crlf(read_file(dir / "readme.cor"));
    lines.erase(lines.begin() + static_cast<long>(from), lines.begin() + static_cast<long>(to) + 1);
    write_file(dir / "readme.cor", join_crlf(lines));
}

// The metafile's missing lines; every other line must hold the sender's bytes.
std::set<std::uint32_t> missing_and_sound(const std::string& metafile_path, const std::string& original) {
    const std::string bytes = read_file(metafile_path);
    file_handle metafile = open_file(metafile_path.c_str(), "rb");
    index_info info;
    if (!metafile || !read_index_info(metafile.get(), info)) return {0xFFFFFFFFu};
    std::set<std::uint32_t> missing;
    for (std::uint32_t g = 0; g < total_lines; ++g) {
        if (info.line_missing(g)) missing.insert(g);
        else EXPECT_EQ(bytes.substr(g * 62, 62), original.substr(g * 62, 62)) << "line " << g << " is wrong";
    }
    return missing;
}

struct lost_part_line {
    const char* name;
    // The lines lost: from a record's marker (+0) or its coded line (+1)
    // through another's.
    std::pair<int, int> from;
    int from_offset;
    std::pair<int, int> to;
    int to_offset;
    std::set<std::pair<int, int>> still_missing;
};

void PrintTo(const lost_part_line& c, std::ostream* out) { *out << c.name; }

class LostPartLine : public ::testing::TestWithParam<lost_part_line> {};

// Part 2 misses 30..33, 40, 41 (hexadecimal), part 3 misses 02, 03, 40, 41:
// part 3's 40 and 41 would fill part 2's.
TEST_P(LostPartLine, NoLineOfTheNextPartFillsThePartBefore) {
    const lost_part_line& c = GetParam();
    part_transfer t(
        {{2, 0x30}, {2, 0x31}, {2, 0x32}, {2, 0x33}, {2, 0x40}, {2, 0x41}, {3, 0x02}, {3, 0x03}, {3, 0x40}, {3, 0x41}});
    t.report_and_correct();
    const std::vector<std::string> lines = split_crlf(read_file(t.receiver / "readme.cor"));
    lose_lines(t.receiver, marker_at(lines, c.from.first, c.from.second) + static_cast<std::size_t>(c.from_offset),
               marker_at(lines, c.to.first, c.to.second) + static_cast<std::size_t>(c.to_offset));

    const run_output applied = run_xavro({"readme.cor"}, t.receiver.path());
    EXPECT_EQ(applied.exit_code, 16) << applied.console;
    EXPECT_FALSE(says(applied.console, "does not match the sender's check")) << applied.console;
    std::set<std::uint32_t> expected;
    for (const auto& [part, line] : c.still_missing) expected.insert(global(part, line));
    EXPECT_EQ(missing_and_sound(t.receiver / "readme.xmf", t.original), expected) << applied.console;

    t.answer_report();
    const run_output again = run_xavro({"readme.cor"}, t.receiver.path());
    ASSERT_EQ(again.exit_code, 0) << again.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

INSTANTIATE_TEST_SUITE_P(
    losses, LostPartLine,
    ::testing::Values(
        // Part 2's last record, part 3's part line and its first marker: part
        // 3's numbers start again below part 2's.
        lost_part_line{
            "NumbersFallBack", {2, 0x41}, 0, {3, 0x02}, 0, {{2, 0x41}, {3, 0x02}, {3, 0x03}, {3, 0x40}, {3, 0x41}}},
        // From part 2's last coded line to part 3's second marker: part 3's
        // coded line 03 stands under part 2's marker 33, and its numbers
        // after it rise above 33.
        lost_part_line{"CodedLineUnderAnotherMarker",
                       {2, 0x33},
                       1,
                       {3, 0x03},
                       0,
                       {{2, 0x33}, {2, 0x40}, {2, 0x41}, {3, 0x02}, {3, 0x03}, {3, 0x40}, {3, 0x41}}}),
    [](const ::testing::TestParamInfo<lost_part_line>& shown) { return std::string(shown.param.name); });

// Part 2 misses 05, 20, 30 and part 3 misses 30: losing part 2's last two
// records and part 3's part line, part 3's 30 fills part 2's with bytes that
// pass every check of their own. Nothing tells it until the file is whole,
// a round later; then every line that corrections filled is asked for again,
// and the round after completes the file.
TEST(DamagedCorrection, AWrongLineFromAnEarlierRoundIsAskedForAgain) {
    part_transfer t({{2, 0x05}, {2, 0x20}, {2, 0x30}, {3, 0x30}});
    t.report_and_correct();
    const std::vector<std::string> lines = split_crlf(read_file(t.receiver / "readme.cor"));
    lose_lines(t.receiver, marker_at(lines, 2, 0x20), marker_at(lines, 3, 0x30) - 1);
    ASSERT_EQ(run_xavro({"readme.cor"}, t.receiver.path()).exit_code, 16);

    t.answer_report();
    const run_output second = run_xavro({"readme.cor"}, t.receiver.path());
    ASSERT_EQ(second.exit_code, 16) << second.console;
    EXPECT_TRUE(says(second.console, "does not match the sender's check")) << second.console;
    EXPECT_TRUE(says(second.console, "The 4 lines that corrections filled are asked for again.")) << second.console;

    t.answer_report();
    const run_output third = run_xavro({"readme.cor"}, t.receiver.path());
    ASSERT_EQ(third.exit_code, 0) << third.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

}  // namespace
}  // namespace xavro::testing
