// Decoding sets large enough that the parts are read and the metafile is
// written in many blocks: every kind of line end, noise and loss across the
// block edges still gives exactly the bytes and the metafile of a small set.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/decoder_sets.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// 1 MB in parts of 512 lines: 34 parts, each larger than a reading block's
// half, the whole far larger than a metafile block.
constexpr std::size_t large_size = 1'000'003;
constexpr unsigned large_lines_per_part = 512;

std::vector<part_lines> large_set(const std::string& bytes) {
    set_options options;
    options.lines_per_part = large_lines_per_part;
    return encode_set(bytes, options);
}

// Every part with its own line ends: CR LF, LF alone or CR alone.
void write_mixed_set(const std::string& dir, const std::vector<part_lines>& set) {
    const char* endings[] = {"\r\n", "\n", "\r"};
    for (std::size_t part = 0; part < set.size(); ++part)
        write_file(dir + "/" + part_file_name("test", static_cast<int>(part + 1), static_cast<int>(set.size())),
                   join_lines(set[part], endings[part % 3]));
}

TEST(DecoderLarge, NoiseAndLineEndsOfEveryKindLoseNoByte) {
    scratch_dir dir;
    const std::string data = random_bytes(large_size, 91);
    auto set = large_set(data);
    for (std::size_t part = 0; part < set.size(); ++part) {
        auto& lines = set[part];
        const std::size_t first = first_data_line(static_cast<int>(part + 1));
        // Noise of every length around a data line's, a NUL inside a line,
        // an overlong line, and a repeated line.
        lines.insert(lines.begin() + static_cast<long>(first + 7),
                     {std::string(69, 'N'), std::string(70, 'O'), std::string(71, 'P'), std::string("ab\0cd", 5),
                      std::string(300, 'L'), lines[first + 3]});
    }
    write_mixed_set(dir.path(), set);
    const run_output out = run_xavro({"test", "-y"}, dir.path());
    ASSERT_EQ(out.exit_code, 0) << out.console;
    EXPECT_TRUE(read_file(dir / "test.txt") == data);
}

TEST(DecoderLarge, LostLinesBecomeZerosInTheirPlaces) {
    scratch_dir dir;
    const std::string data = random_bytes(large_size, 92);
    auto set = large_set(data);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> missing;
    for (std::size_t part = 0; part < set.size(); ++part) {
        auto& lines = set[part];
        const std::size_t first = first_data_line(static_cast<int>(part + 1));
        // Every 40th data line from the part's end, so that the losses fall
        // on every offset in the metafile's blocks.
        for (std::size_t i = lines.size() - 2; i >= first && i - first >= 39; i -= 40) {
            const auto global = static_cast<std::uint32_t>(part * large_lines_per_part + (i - first));
            missing.push_back({global, global + 1});
            lines.erase(lines.begin() + static_cast<long>(i));
        }
    }
    std::sort(missing.begin(), missing.end());
    write_mixed_set(dir.path(), set);
    const run_output out = run_xavro({"test", "-y"}, dir.path());
    ASSERT_EQ(out.exit_code, 11) << out.console;
    EXPECT_TRUE(read_file(dir / "test.xmf") ==
                expected_metafile(data, "test.txt", "test.txt", sample_timestamp, large_lines_per_part, missing));
}

}  // namespace
}  // namespace xavro::testing
