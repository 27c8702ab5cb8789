// Correction files with recovery lines (`xavro name.err -fec N`): a
// correction that loses some of its own lines on the way still completes the
// file, one that loses more asks again for just what is left, and a
// recovery line that arrives wrong with sound checks never gives a wrong file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "code/code.h"
#include "e2e/apply_support.h"
#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"

namespace xavro::testing {
namespace {

constexpr std::size_t file_size = 60000;  // 968 lines
constexpr std::uint32_t total_lines = 968;

// A correction file as lines, with where its records stand.
struct correction_text {
    std::vector<std::string> lines;
    std::uint32_t groups = 0;
    struct record {
        std::uint32_t number;  // global data line, or recovery row
        std::size_t marker;    // index of its marker line; the coded line follows
    };
    std::vector<record> data;
    std::vector<record> rows;

    explicit correction_text(const std::string& text) : lines(split_crlf(text)) {
        unsigned long lines_per_part = 0, part = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.rfind("XAVRO correction:", 0) == 0) {
                char name[16];
                long length = 0;
                std::sscanf(line.c_str() + 18, "%15s %ld %lx", name, &length, &lines_per_part);
            } else if (line.rfind(" R: ", 0) == 0) {
                groups = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 4, nullptr, 16));
            } else if (line.size() == 5 && line.rfind(" P", 0) == 0) {
                part = std::strtoul(line.c_str() + 2, nullptr, 16);
            } else if (line.size() == 6 && line.rfind(" L", 0) == 0) {
                const unsigned long number = std::strtoul(line.c_str() + 2, nullptr, 16);
                data.push_back({static_cast<std::uint32_t>((part - 1) * lines_per_part + number), i});
            } else if (line.size() == 8 && line.rfind(" R", 0) == 0) {
                rows.push_back({static_cast<std::uint32_t>(std::strtoul(line.c_str() + 2, nullptr, 16)), i});
            }
        }
    }

    std::uint32_t group_of_row(std::uint32_t row) const { return row % groups; }
    std::uint32_t row_index(std::uint32_t row) const { return row / groups; }
    // The first `count` data records of group `group`.
    std::vector<record> data_of(std::uint32_t group, std::size_t count) const {
        std::vector<record> found;
        for (const record& r : data)
            if (r.number % groups == group && found.size() < count) found.push_back(r);
        return found;
    }
    const record& row_of(std::uint32_t group, std::uint32_t j) const {
        for (const record& r : rows)
            if (group_of_row(r.number) == group && row_index(r.number) == j) return r;
        throw std::runtime_error("no such row");
    }
};

// What happens to the correction on its way: data lines of groups lost,
// recovery rows lost, a recovery row that arrives as another row with sound
// checks; and what the receiver must then still miss.
struct correction_loss {
    const char* name;
    std::map<std::uint32_t, std::size_t> data_lost;                       // group → how many of its data lines
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows_lost = {};  // group, j
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows_wrong = {};
    enum class outcome { complete, lost_lines_asked, whole_groups_asked } expected = outcome::complete;
    std::set<std::uint32_t> groups_asked = {};  // whole groups asked again
    // The end of the list (" P00:") and the first layout line lost as well.
    bool list_end_lost = false;
};

std::set<std::uint32_t> missing_lines(const std::string& metafile_path) {
    std::set<std::uint32_t> missing;
    file_handle metafile = open_file(metafile_path.c_str(), "rb");
    index_info info;
    if (!metafile || !read_index_info(metafile.get(), info)) return {0xFFFFFFFFu};
    for (std::uint32_t g = 0; g < total_lines; ++g)
        if (info.line_missing(g)) missing.insert(g);
    return missing;
}

// The receiver misses 24 lines in two runs of 12: every one of the four
// groups is asked for 6 lines and gets 3 recovery rows at -fec 50.
struct recovery_correction : transfer {
    recovery_correction() : transfer(file_size) {
        for (const std::string& name : list_dir(sender.path()))
            if (name.rfind("readme.p", 0) == 0) send(name);
        for (int index = 10; index < 22; ++index) spoil_line("readme.p02", index);
        for (int index = 3; index < 15; ++index) spoil_line("readme.p04", index);
    }
};

class correction_recovery : public ::testing::TestWithParam<correction_loss> {};

TEST_P(correction_recovery, CompletesOrAsksForWhatIsLeft) {
    const correction_loss& loss = GetParam();
    recovery_correction t;
    t.report_and_correct({"-fec", "50"});
    correction_text cor(read_file(t.receiver / "readme.cor"));
    ASSERT_EQ(cor.groups, 4u);
    ASSERT_EQ(cor.data.size(), 24u);
    ASSERT_EQ(cor.rows.size(), 12u);

    std::set<std::size_t> dropped;
    std::set<std::uint32_t> lost;
    for (const auto& [group, count] : loss.data_lost)
        for (const correction_text::record& r : cor.data_of(group, count)) {
            dropped.insert(r.marker + 1);
            lost.insert(r.number);
        }
    for (const auto& [group, j] : loss.rows_lost) dropped.insert(cor.row_of(group, j).marker + 1);
    for (std::size_t i = 0; loss.list_end_lost && i < cor.lines.size(); ++i)
        if (cor.lines[i] == " P00:" || (cor.lines[i].rfind(" R: ", 0) == 0 && i < cor.rows.front().marker))
            dropped.insert(i);
    for (const auto& [group, j] : loss.rows_wrong) {
        std::uint8_t bytes[62];
        for (int b = 0; b < 62; ++b) bytes[b] = static_cast<std::uint8_t>(7 * b + group);
        const std::uint32_t number = cor.row_of(group, j).number;
        char line[70];
        pack_line(bytes, number % 512, line);
        cor.lines[cor.row_of(group, j).marker + 1].assign(line, 69);
    }
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < cor.lines.size(); ++i)
        if (!dropped.contains(i)) kept.push_back(cor.lines[i]);
    write_file(t.receiver / "readme.cor", join_crlf(kept));

    const run_output applied = run_xavro({"readme.cor"}, t.receiver.path());
    if (loss.expected == correction_loss::outcome::complete) {
        ASSERT_EQ(applied.exit_code, 0) << applied.console;
        EXPECT_TRUE(says(applied.console, "Correction successful!")) << applied.console;
        EXPECT_TRUE(says(applied.console, std::to_string(lost.size()) + (lost.size() == 1 ? " line" : " lines") +
                                              " rebuilt from recovery lines."))
            << applied.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
        return;
    }
    ASSERT_EQ(applied.exit_code, 16) << applied.console;
    EXPECT_FALSE(file_exists(t.receiver / "readme.txt"));
    std::set<std::uint32_t> expected;
    if (loss.expected == correction_loss::outcome::lost_lines_asked) {
        for (const std::uint32_t line : lost)
            if (loss.groups_asked.contains(line % cor.groups)) expected.insert(line);
    } else {
        for (std::uint32_t line = 0; line < total_lines; ++line)
            if (loss.groups_asked.contains(line % cor.groups)) expected.insert(line);
    }
    EXPECT_EQ(missing_lines(t.receiver / "readme.xmf"), expected) << applied.console;

    // The next round, answered without loss, completes the file.
    t.send_back("readme.err");
    ASSERT_EQ(run_xavro({"readme.err", "-fec", "50"}, t.sender.path()).exit_code, 0);
    for (const std::string& name : list_dir(t.sender.path()))
        if (name.rfind("readme.c", 0) == 0) t.send(name);
    const run_output again = run_xavro({"readme.cor"}, t.receiver.path());
    ASSERT_EQ(again.exit_code, 0) << again.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

using outcome = correction_loss::outcome;
INSTANTIATE_TEST_SUITE_P(
    losses, correction_recovery,
    ::testing::Values(
        // Two lost of three rows: the third, the spare, checks them.
        correction_loss{"two_lost_in_two_groups", {{0, 2}, {1, 2}}},
        // As many lost as rows: no spare, the check of the whole file decides.
        correction_loss{"as_many_lost_as_rows", {{0, 3}, {3, 1}}},
        // Rows lost too: group 2 keeps one row for its one lost line.
        correction_loss{"rows_lost_with_lines", {{2, 1}}, {{2, 0}, {2, 2}}},
        // The layout line behind the rows still gives the layout.
        correction_loss{"list_end_and_layout_lost", {{1, 2}}, {}, {}, outcome::complete, {}, true},
        // Group 0 lost more than it has rows; group 1 lost as many as it has,
        // which only the whole file could check, and the file is not whole:
        // both are asked again. Group 2 had a spare and is rebuilt.
        correction_loss{"more_lost_than_rows", {{0, 4}, {1, 3}, {2, 1}}, {}, {}, outcome::lost_lines_asked, {0, 1}},
        correction_loss{"rows_lost_beyond_the_lines", {{3, 2}}, {{3, 1}, {3, 2}}, {}, outcome::lost_lines_asked, {3}},
        // A wrong row with sound checks: the spare disagrees, and every line
        // of the group, present ones too, is asked again.
        correction_loss{"wrong_row_caught_by_spare", {{2, 1}}, {}, {{2, 0}}, outcome::whole_groups_asked, {2}},
        // Without a spare the whole file's check catches it; the group's
        // rebuilt lines are not used.
        correction_loss{"wrong_row_caught_by_file_check", {{1, 3}}, {}, {{1, 0}}, outcome::lost_lines_asked, {1}}),
    [](const ::testing::TestParamInfo<correction_loss>& param) { return std::string(param.param.name); });

// A correction made from another version of the file, of the same length
// and time: its recovery rows would contradict every present line of their
// groups, and are not used; the present lines stay.
TEST(CorrectionRecovery, RowsOfAnotherVersionAreNotUsed) {
    recovery_correction t;
    ASSERT_EQ(run_xavro({"readme"}, t.receiver.path()).exit_code, 11);
    std::string changed = t.original;
    for (std::size_t b = 0; b < changed.size(); b += 97) changed[b] = static_cast<char>(changed[b] ^ 0x55);
    write_file(t.sender / "readme.txt", changed);
    set_local_mtime(t.sender / "readme.txt", 2001, 3, 3, 8, 15, 42);
    t.send_back("readme.err");
    ASSERT_EQ(run_xavro({"readme.err", "-fec", "50"}, t.sender.path()).exit_code, 0);
    correction_text cor(read_file(t.sender / "readme.cor"));
    std::set<std::size_t> dropped;
    std::set<std::uint32_t> lost;
    for (const correction_text::record& r : cor.data_of(0, 2)) {
        dropped.insert(r.marker + 1);
        lost.insert(r.number);
    }
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < cor.lines.size(); ++i)
        if (!dropped.contains(i)) kept.push_back(cor.lines[i]);
    write_file(t.receiver / "readme.cor", join_crlf(kept));

    const run_output applied = run_xavro({"readme.cor"}, t.receiver.path());
    EXPECT_EQ(applied.exit_code, 16) << applied.console;
    EXPECT_TRUE(says(applied.console, "were made from another version of the file")) << applied.console;
    EXPECT_EQ(missing_lines(t.receiver / "readme.xmf"), lost) << applied.console;
}

// A layout line as a sender writes it, with its check, for any fields.
std::string forged_layout(unsigned long groups, unsigned per_group, unsigned long file_crc) {
    char text[48];
    std::snprintf(text, sizeof text, " R: %05lX %02X %08lX", groups, per_group, file_crc);
    char check[8];
    std::snprintf(check, sizeof check, " %04X", protected_line_crc(0, text));
    return std::string(text) + check;
}

// Layout lines and row markers made up with sound checks, as a forger or a
// rare damage would: nothing crashes, and the file is never given with
// wrong bytes; what the rows cannot rebuild is asked for again.
struct forged_rows {
    const char* name;
    // Fields of the layout lines: 0 keeps the sender's; `first_only` forges
    // only the one before the rows.
    unsigned long groups = 0;
    unsigned per_group = 0;
    bool first_only = false;
    long renumber_row = -1;  // the first row's marker gets this number
    bool duplicate_row = false;
};

class ForgedRows : public ::testing::TestWithParam<forged_rows> {};

TEST_P(ForgedRows, NeverGiveAWrongFile) {
    const forged_rows& c = GetParam();
    recovery_correction t;
    t.report_and_correct({"-fec", "50"});
    correction_text cor(read_file(t.receiver / "readme.cor"));
    std::set<std::size_t> dropped;
    for (const correction_text::record& r : cor.data_of(0, 2)) dropped.insert(r.marker + 1);
    bool first_layout = true;
    for (std::string& line : cor.lines) {
        if (line.rfind(" R: ", 0) != 0) continue;
        unsigned long groups = 0, crc = 0;
        unsigned per_group = 0;
        std::sscanf(line.c_str() + 4, "%lx %x %lx", &groups, &per_group, &crc);
        if ((c.groups != 0 || c.per_group != 0) && (first_layout || !c.first_only))
            line = forged_layout(c.groups != 0 ? c.groups : groups, c.per_group != 0 ? c.per_group : per_group, crc);
        first_layout = false;
    }
    const std::size_t first_row = cor.rows.front().marker;
    if (c.renumber_row >= 0) {
        char marker[16];
        std::snprintf(marker, sizeof marker, " R%05lX:", static_cast<unsigned long>(c.renumber_row));
        cor.lines[first_row] = marker;
    }
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < cor.lines.size(); ++i) {
        if (dropped.contains(i)) continue;
        kept.push_back(cor.lines[i]);
        if (c.duplicate_row && i == first_row + 1) {
            // The row once more under the next row's number.
            kept.push_back(cor.lines[cor.rows[1].marker]);
            kept.push_back(cor.lines[i]);
        }
    }
    write_file(t.receiver / "readme.cor", join_crlf(kept));

    const run_output applied = run_xavro({"readme.cor"}, t.receiver.path());
    if (applied.exit_code == 0) {
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original) << applied.console;
        return;
    }
    ASSERT_EQ(applied.exit_code, 16) << applied.console;
    EXPECT_FALSE(file_exists(t.receiver / "readme.txt"));
    EXPECT_FALSE(missing_lines(t.receiver / "readme.xmf").empty()) << applied.console;
}

INSTANTIATE_TEST_SUITE_P(
    forged, ForgedRows,
    ::testing::Values(forged_rows{"no_groups", 0x00000, 0, false, -1, false},
                      forged_rows{"more_groups_than_lines", 0xFFFFF}, forged_rows{"one_group", 1},
                      forged_rows{"five_groups", 5}, forged_rows{"rows_per_group_beyond_the_code", 0, 0xFF},
                      forged_rows{"one_row_per_group", 0, 1}, forged_rows{"first_layout_only", 5, 0, true},
                      forged_rows{"row_out_of_range", 0, 0, false, 0xFFFFF},
                      forged_rows{"row_numbered_as_another", 0, 0, false, 4},
                      forged_rows{"row_twice", 0, 0, false, -1, true}),
    [](const ::testing::TestParamInfo<forged_rows>& shown) { return std::string(shown.param.name); });

std::size_t correction_bytes(const scratch_dir& dir) {
    std::size_t bytes = 0;
    for (const std::string& name : list_dir(dir.path()))
        if (name.rfind("readme.c", 0) == 0) bytes += read_file(dir / name).size();
    return bytes;
}

// One correction for three receivers with different losses: their joined
// report keeps each one's list, and the correction made with -fec carries
// recovery lines for the most any one of them misses in each group, in
// place of the union of their lines. Each rebuilds its own lines from it,
// one of them after the correction lost a line on the way.
TEST(BroadcastCorrection, EveryReceiverCompletesFromFewerBytes) {
    transfer t(file_size);
    scratch_dir receivers[3];
    const std::vector<std::pair<std::string, std::vector<int>>> losses[3] = {
        {{"readme.p01", {3, 4, 5, 40, 41, 42}}, {"readme.p03", {7, 8, 9}}},
        {{"readme.p02", {10, 11, 12, 13, 14, 15}}, {"readme.p05", {60, 61, 62}}},
        {{"readme.p03", {20, 21, 22}}, {"readme.p06", {0, 1, 2, 90, 91, 92}}, {"readme.p08", {0}}},
    };
    for (int r = 0; r < 3; ++r) {
        for (const std::string& name : list_dir(t.sender.path()))
            if (name.rfind("readme.p", 0) == 0) write_file(receivers[r] / name, read_file(t.sender / name));
        for (const auto& [part, lines] : losses[r])
            for (const int line : lines) spoil_part_line(receivers[r], part, line);
        ASSERT_EQ(run_xavro({"readme"}, receivers[r].path()).exit_code, 11);
        const std::string name = r == 0 ? "readme.err" : "readme.e0" + std::to_string(r);
        write_file(t.sender / name, read_file(receivers[r] / "readme.err"));
    }
    const run_output joined = run_xavro({"readme.err", "-j"}, t.sender.path());
    ASSERT_EQ(joined.exit_code, 0) << joined.console;

    scratch_dir union_answer;
    write_file(union_answer / "readme.err", read_file(t.sender / "readme.err"));
    write_file(union_answer / "readme.txt", t.original);
    ASSERT_EQ(run_xavro({"readme.err"}, union_answer.path()).exit_code, 0);
    // The joined report comes back damaged in a receiver's list: its coded
    // copy still gives every list.
    std::string report_text = read_file(t.sender / "readme.err");
    const std::size_t second_receiver = report_text.find("EEE\r\n", report_text.find("EEE\r\n") + 1);
    ASSERT_NE(second_receiver, std::string::npos);
    report_text[second_receiver + 6] ^= 0x01;
    write_file(t.sender / "readme.err", report_text);
    const run_output broadcast = run_xavro({"readme.err", "-fec", "10"}, t.sender.path());
    ASSERT_EQ(broadcast.exit_code, 0) << broadcast.console;
    EXPECT_TRUE(says(broadcast.console, "It is answered from the coded copy")) << broadcast.console;
    EXPECT_TRUE(says(broadcast.console, "A correction for the 3 receivers of the report")) << broadcast.console;
    EXPECT_LT(correction_bytes(t.sender), correction_bytes(union_answer));

    for (int r = 0; r < 3; ++r) {
        correction_text cor(read_file(t.sender / "readme.cor"));
        EXPECT_TRUE(cor.data.empty());
        std::vector<std::string> lines = cor.lines;
        // The last receiver's copy loses its first recovery line on the way.
        if (r == 2) lines.erase(lines.begin() + static_cast<long>(cor.rows.front().marker) + 1);
        write_file(receivers[r] / "readme.cor", join_crlf(lines));
        const run_output applied = run_xavro({"readme.cor"}, receivers[r].path());
        ASSERT_EQ(applied.exit_code, 0) << "receiver " << r << "\n" << applied.console;
        EXPECT_TRUE(says(applied.console, "rebuilt from recovery lines.")) << applied.console;
        EXPECT_EQ(read_file(receivers[r] / "readme.txt"), t.original) << "receiver " << r;
    }
}

}  // namespace
}  // namespace xavro::testing
