// Recovery files: lines lost on the way rebuilt by the receiver without a
// round trip, what cannot be rebuilt asked for as before, and recovery data
// that does not belong to the file never applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "base/text_io.h"
#include "code/code.h"
#include "e2e/apply_support.h"
#include "erasure/erasure_code.h"
#include "platform/platform.h"
#include "report/report.h"

namespace xavro::testing {
namespace {

// 60000 bytes: 968 lines in 8 parts of 138 (the last holds 2). With
// -fec 20 the layout has 9 groups of 24 recovery lines each, in two files.
constexpr std::size_t file_size = 60000;
constexpr unsigned per_part = 138;
constexpr std::uint32_t total_lines = 968;
constexpr int parts = 8;

std::string part_name(int part) {
    char name[16];
    std::snprintf(name, sizeof name, "readme.p%02x", part);
    return name;
}

struct located_line {
    int part;
    std::size_t index;  // in the part file's lines
};

located_line locate(std::uint32_t global) {
    const int part = static_cast<int>(global / per_part) + 1;
    return {part, global % per_part + (part == 1 ? 2u : 1u)};
}

// What arrives: the sender's files with some data lines gone, some damaged
// by one character, and some recovery lines gone or damaged.
// A recovery file's start, layout and extended-name line come before its rows.
constexpr std::size_t rows_from = 3;

struct loss_pattern {
    const char* name;
    std::set<std::uint32_t> lost;
    std::set<std::uint32_t> one_character;                   // repairable damage
    std::vector<std::pair<int, std::size_t>> recovery_lost;  // file, line in it (rows from rows_from)
    // Lines that arrive as other lines with sound checks, as a line
    // repaired into a wrong one does.
    std::set<std::uint32_t> wrong = {};
};

std::set<std::uint32_t> range(std::uint32_t first, std::uint32_t end, std::uint32_t step = 1) {
    std::set<std::uint32_t> lines;
    for (std::uint32_t g = first; g < end; g += step) lines.insert(g);
    return lines;
}

std::set<std::uint32_t> joined(std::set<std::uint32_t> a, const std::set<std::uint32_t>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

struct recovery_transfer : transfer {
    explicit recovery_transfer(const std::vector<std::string>& options = {"-fec", "20"})
        : transfer(file_size, options) {}

    void send_damaged(const loss_pattern& pattern) {
        for (int part = 1; part <= parts; ++part) {
            auto lines = split_crlf(read_file(sender / part_name(part)));
            std::vector<bool> drop(lines.size(), false);
            for (std::uint32_t g : pattern.lost)
                if (locate(g).part == part) drop[locate(g).index] = true;
            for (std::uint32_t g : pattern.one_character)
                if (locate(g).part == part) lines[locate(g).index][20] ^= 0x01;
            for (std::uint32_t g : pattern.wrong)
                if (locate(g).part == part) {
                    std::uint8_t bytes[62];
                    for (int b = 0; b < 62; ++b) bytes[b] = static_cast<std::uint8_t>(g + 3 * b);
                    char line[70];
                    pack_line(bytes, g % per_part, line);
                    lines[locate(g).index].assign(line, 69);
                }
            std::vector<std::string> kept;
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (!drop[i]) kept.push_back(lines[i]);
            write_file(receiver / part_name(part), join_crlf(kept));
        }
        for (int file = 1; file_exists(sender / ("readme.f0" + std::to_string(file))); ++file) {
            const std::string name = "readme.f0" + std::to_string(file);
            auto lines = split_crlf(read_file(sender / name));
            std::vector<std::string> kept;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const bool gone = std::count(pattern.recovery_lost.begin(), pattern.recovery_lost.end(),
                                             std::make_pair(file, i)) > 0;
                if (!gone) kept.push_back(lines[i]);
            }
            kept.at(5)[33] ^= 0x02;  // every file: one recovery line damaged, repaired
            write_file(receiver / name, join_crlf(kept));
        }
    }

    std::set<std::uint32_t> missing_in_metafile() const {
        std::set<std::uint32_t> missing;
        file_handle metafile = open_file((receiver / "readme.xmf").c_str(), "rb");
        index_info info;
        if (!metafile || !read_index_info(metafile.get(), info)) return missing;
        for (std::uint32_t g = 0; g < total_lines; ++g)
            if (info.line_missing(g)) missing.insert(g);
        return missing;
    }
};

// Lines of group `group` (9 groups), as many as `count`, from the start.
std::set<std::uint32_t> of_group(std::uint32_t group, std::uint32_t count) {
    std::set<std::uint32_t> lines;
    for (std::uint32_t g = group; lines.size() < count; g += 9) lines.insert(g);
    return lines;
}

TEST(Recovery, LossWithinTheLimitGivesTheExactFileWithoutReport) {
    const std::vector<loss_pattern> patterns = {
        {"a whole part (header and footer arrive)", range(276, 414)},
        {"a burst over two parts", range(200, 416)},
        {"scattered single lines", range(3, total_lines, 10)},
        {"the last, short line and its neighbours", range(900, total_lines)},
        {"part and scattered, one-character damage, recovery lines lost",
         joined(range(552, 690), range(1, 200, 23)),
         range(700, 760, 3),
         {{1, 7}, {2, 30}}},
        {"24 lines of one group, the most it can take", of_group(4, 24)},
    };
    for (const loss_pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        recovery_transfer t;
        t.send_damaged(pattern);
        const run_output run = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
        EXPECT_FALSE(file_exists(t.receiver / "readme.err"));
        EXPECT_FALSE(file_exists(t.receiver / "readme.xmf"));
        const std::string rebuilt = std::to_string(pattern.lost.size()) + " lines rebuilt from recovery lines.";
        EXPECT_NE(run.console.find(rebuilt), std::string::npos) << run.console;
    }
}

TEST(Recovery, LossBeyondTheLimitReportsExactlyWhatStaysLostAndTheCorrectionCompletesIt) {
    struct beyond {
        const char* name;
        loss_pattern pattern;
        std::set<std::uint32_t> unrebuildable;
    };
    const std::vector<beyond> cases = {
        {"one group one line too many", {"", joined(of_group(0, 25), of_group(1, 10))}, of_group(0, 25)},
        {"two whole parts", {"", range(138, 414)}, range(138, 414)},
        {"a group short of its recovery lines",
         {"",
          of_group(2, 20),
          {},
          {{1, rows_from + 2}, {1, rows_from + 11}, {1, rows_from + 20}, {1, rows_from + 29}, {1, rows_from + 38}}},
         of_group(2, 20)},
    };
    for (const beyond& c : cases) {
        SCOPED_TRACE(c.name);
        recovery_transfer t;
        t.send_damaged(c.pattern);
        const run_output run = run_xavro({"readme"}, t.receiver.path());
        ASSERT_EQ(run.exit_code, 11) << run.console;
        EXPECT_EQ(t.missing_in_metafile(), c.unrebuildable);

        t.send_back("readme.err");
        ASSERT_EQ(run_xavro({"readme.err"}, t.sender.path()).exit_code, 0);
        t.send("readme.cor");
        const run_output corrected = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Part files that never arrived: with the file's recovery files beside the
// others, the plain command rebuilds them on the spot and asks only for
// what stays lost; without such files it stops as it always did.
TEST(Recovery, PartFilesThatNeverArrivedAreRebuiltByThePlainCommand) {
    enum class recovery_files { of_the_file, none, of_another_version };
    struct missing_case {
        const char* name;
        std::vector<int> missing;
        recovery_files recovery;
        int result;
        std::set<std::uint32_t> still_missing = {};  // result 11
        const char* says = "";                       // result 2
    };
    const std::vector<missing_case> cases = {
        {"part 3", {3}, recovery_files::of_the_file, 0},
        {"part 1, with the extended name", {1}, recovery_files::of_the_file, 0},
        {"the last part", {parts}, recovery_files::of_the_file, 0},
        {"parts 2 and 3, beyond the limit", {2, 3}, recovery_files::of_the_file, 11, range(138, 414)},
        {"part 3, no recovery files", {3}, recovery_files::none, 2, {}, "You must have all parts"},
        {"part 1, no recovery files", {1}, recovery_files::none, 2, {}, "'readme.xav or readme.p01': Can't open."},
        {"part 3, recovery files of another version",
         {3},
         recovery_files::of_another_version,
         2,
         {},
         "You must have all parts"},
        {"part 1, recovery files of another version",
         {1},
         recovery_files::of_another_version,
         2,
         {},
         "'readme.xav or readme.p01': Can't open."},
    };
    for (const missing_case& c : cases) {
        SCOPED_TRACE(c.name);
        recovery_transfer t;
        t.send_damaged({"", {}});
        for (const int part : c.missing) std::remove((t.receiver / part_name(part)).c_str());
        if (c.recovery != recovery_files::of_the_file)
            for (const char* name : {"readme.f01", "readme.f02"}) std::remove((t.receiver / name).c_str());
        if (c.recovery == recovery_files::of_another_version) {
            scratch_dir other;
            write_file(other / "readme.txt", random_bytes(file_size, 7));  // written now, not in 2001
            ASSERT_EQ(run_xavro({"readme.txt", "-fo", "20"}, other.path()).exit_code, 0);
            for (const char* name : {"readme.f01", "readme.f02"})
                write_file(t.receiver / name, read_file(other / name));
        }
        const std::vector<std::string> before = list_dir(t.receiver.path());

        const run_output run = run_xavro({"readme"}, t.receiver.path());
        ASSERT_EQ(run.exit_code, c.result) << run.console;
        if (c.result == 2) {
            EXPECT_TRUE(has(run.console, c.says)) << run.console;
            EXPECT_EQ(list_dir(t.receiver.path()), before);
            continue;
        }
        for (const int part : c.missing)
            EXPECT_TRUE(has(run.console, "'" + part_name(part) + "': Not found. Its lines are rebuilt")) << run.console;
        EXPECT_FALSE(has(run.console, "You must have all parts")) << run.console;
        if (c.result == 0) {
            EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
            EXPECT_FALSE(file_exists(t.receiver / "readme.xmf"));
            EXPECT_FALSE(file_exists(t.receiver / "readme.err"));
        } else {
            EXPECT_EQ(t.missing_in_metafile(), c.still_missing);
            EXPECT_TRUE(file_exists(t.receiver / "readme.err"));
        }
    }
}

// Random losses of whole parts, bursts and single lines, with and without
// the recovery files: with them, when some group lost more than it has
// sound recovery lines for, exactly the lines of such groups and of those
// left without a spare recovery line to check their rebuild stay missing;
// without them every lost line does, as it always did.
TEST(Recovery, RandomLossesAgainstPlainDecoding) {
    recovery_layout layout;
    ASSERT_TRUE(choose_recovery_layout(total_lines, 20, layout));
    std::mt19937 random(19);
    int complete = 0, reported = 0;
    for (int round = 0; round < 16; ++round) {
        loss_pattern pattern{"random"};
        if (random() % 3 == 0) {
            const std::uint32_t part = random() % 7;
            pattern.lost.merge(range(part * per_part, (part + 1) * per_part));
        }
        const std::uint32_t burst = random() % 900, length = random() % 200;
        pattern.lost.merge(range(burst, std::min(total_lines, burst + length)));
        for (int k = static_cast<int>(random() % 60); k > 0; --k) pattern.lost.insert(random() % total_lines);
        for (int k = 0; k < 10; ++k) {
            const std::uint32_t g = random() % total_lines;
            if (!pattern.lost.count(g)) pattern.one_character.insert(g);
        }
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << pattern.lost.size() << " lost");

        std::vector<std::uint32_t> lost_in_group(layout.groups, 0);
        for (std::uint32_t g : pattern.lost) ++lost_in_group[group_of_line(layout, g)];
        const auto m = static_cast<std::uint32_t>(layout.per_group);
        const bool beyond = std::any_of(lost_in_group.begin(), lost_in_group.end(),
                                        [m](std::uint32_t lost) { return lost > m; });
        std::set<std::uint32_t> expected;
        for (std::uint32_t g : pattern.lost)
            if (beyond && lost_in_group[group_of_line(layout, g)] >= m) expected.insert(g);

        recovery_transfer t;
        t.send_damaged(pattern);
        const run_output run = run_xavro({"readme"}, t.receiver.path());
        ++(expected.empty() ? complete : reported);
        if (expected.empty()) {
            EXPECT_EQ(run.exit_code, 0) << run.console;
            EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
        } else {
            EXPECT_EQ(run.exit_code, 11) << run.console;
            EXPECT_EQ(t.missing_in_metafile(), expected);
        }

        scratch_dir plain;
        for (int part = 1; part <= parts; ++part)
            write_file(plain / part_name(part), read_file(t.receiver / part_name(part)));
        const run_output plain_run = run_xavro({"readme"}, plain.path());
        EXPECT_EQ(plain_run.exit_code, pattern.lost.empty() ? 0 : 11);
        file_handle metafile = open_file((plain / "readme.xmf").c_str(), "rb");
        index_info info;
        if (metafile && read_index_info(metafile.get(), info)) {
            EXPECT_EQ(info.missing_count, pattern.lost.size());
        }
    }
    // The rounds cover both sides of the limit.
    EXPECT_GT(complete, 2);
    EXPECT_GT(reported, 2);
}

// Recovery files of another version with the same name, length and time:
// only the check of the whole file tells them apart. The group that holds
// the difference is asked for; when the sender's own lines still disagree,
// the file is not passed off as complete, and nothing of it was rebuilt
// from the other version's lines; once those recovery files are removed,
// the next run takes it.
TEST(Recovery, RecoveryDataOfAnotherVersionIsNeverApplied) {
    struct version_case {
        const char* name;
        std::set<std::uint32_t> lost;
    };
    for (const version_case& c :
         {version_case{"lines lost in the group that differs", range(10, 40)}, version_case{"nothing lost", {}}}) {
        SCOPED_TRACE(c.name);
        recovery_transfer t;
        t.send_damaged({"", c.lost});
        scratch_dir other;
        std::string changed = t.original;
        changed[100] ^= 0x55;  // line 1, group 1
        write_file(other / "readme.txt", changed);
        set_local_mtime(other / "readme.txt", 2001, 3, 3, 8, 15, 42);
        ASSERT_EQ(run_xavro({"readme.txt", "-fo", "20"}, other.path()).exit_code, 0);
        for (const char* name : {"readme.f01", "readme.f02"}) write_file(t.receiver / name, read_file(other / name));

        const run_output run = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(run.exit_code, 11) << run.console;
        EXPECT_NE(run.console.find("disagree"), std::string::npos) << run.console;
        EXPECT_EQ(t.missing_in_metafile(), range(1, total_lines, 9));

        t.send_back("readme.err");
        ASSERT_EQ(run_xavro({"readme.err"}, t.sender.path()).exit_code, 0);
        t.send("readme.cor");
        const run_output corrected = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(corrected.exit_code, 7) << corrected.console;
        EXPECT_NE(corrected.console.find("does not match the check in its recovery files"), std::string::npos)
            << corrected.console;
        EXPECT_FALSE(file_exists(t.receiver / "readme.txt"));
        // The metafile holds the whole file, and its index info says so.
        EXPECT_EQ(read_file(t.receiver / "readme.xmf").substr(0, t.original.size()), t.original);
        file_handle metafile = open_file((t.receiver / "readme.xmf").c_str(), "rb");
        index_info info;
        ASSERT_TRUE(metafile && read_index_info(metafile.get(), info));
        EXPECT_EQ(info.missing_count, 0u);
        metafile.reset();

        // A run in between, with the recovery files and without the
        // correction file, says the same and asks for nothing.
        std::remove((t.receiver / "readme.cor").c_str());
        const run_output again = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(again.exit_code, 7) << again.console;
        EXPECT_FALSE(file_exists(t.receiver / "readme.txt"));
        EXPECT_TRUE(t.missing_in_metafile().empty());

        // As the message says: without the recovery files, the file is taken
        // as it is.
        for (const char* name : {"readme.f01", "readme.f02"}) std::remove((t.receiver / name).c_str());
        const run_output taken = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(taken.exit_code, 0) << taken.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
}

// Present lines that are not what the sender sent, with sound checks: in a
// group that a spare recovery line checks, in one rebuilt without a spare,
// and in one that lost nothing. None of them is taken for the file; the
// report asks for what needs asking, and after at most two corrections the
// file is exact.
TEST(Recovery, AWrongPresentLineEndsInTheExactFileAfterCorrection) {
    struct wrong_case {
        const char* name;
        loss_pattern pattern;
        int round_trips;
    };
    const std::vector<wrong_case> cases = {
        {"in a group with a spare", {"", of_group(3, 5), {}, {}, {3 + 9 * 50}}, 1},
        {"in a group with a spare, others rebuilt", {"", range(200, 300), {}, {}, {3 + 9 * 50}}, 1},
        {"in a group that lost nothing", {"", of_group(3, 5), {}, {}, {4 + 9 * 50}}, 1},
        {"nothing lost", {"", {}, {}, {}, {4 + 9 * 50}}, 1},
        {"in a group without a spare, another beyond the limit",
         {"", joined(of_group(3, 24), of_group(5, 25)), {}, {}, {3 + 9 * 50}},
         2},
    };
    for (const wrong_case& c : cases) {
        SCOPED_TRACE(c.name);
        recovery_transfer t;
        t.send_damaged(c.pattern);
        run_output run = run_xavro({"readme"}, t.receiver.path());
        ASSERT_EQ(run.exit_code, 11) << run.console;
        EXPECT_FALSE(file_exists(t.receiver / "readme.txt"));
        // Each report replaces the one before.
        for (int trip = 1; trip <= c.round_trips; ++trip) {
            ASSERT_TRUE(file_exists(t.receiver / "readme.err")) << trip;
            t.send_back("readme.err");
            ASSERT_EQ(run_xavro({"readme.err"}, t.sender.path()).exit_code, 0);
            t.send("readme.cor");
            run = run_xavro({"readme"}, t.receiver.path());
            if (trip < c.round_trips) {
                EXPECT_NE(run.exit_code, 0) << run.console;
            }
        }
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
}

// A recovery file that cannot be used is said once, though the rebuild and
// the check of the finished file both look for the recovery files.
TEST(Recovery, AnUnusableRecoveryFileIsReportedOnce) {
    struct unusable_case {
        const char* name;
        bool of_another_file;  // or with its start line beyond repair
        const char* warning;
    };
    for (const unusable_case& c : {unusable_case{"of another file", true, "recovery file of another file or version"},
                                   unusable_case{"damaged", false, "damaged recovery file"}}) {
        SCOPED_TRACE(c.name);
        recovery_transfer t;
        t.send_damaged({"", range(10, 20)});
        if (c.of_another_file) {
            scratch_dir other;
            write_file(other / "readme.txt", t.original.substr(0, 50000));
            ASSERT_EQ(run_xavro({"readme.txt", "-fo", "20"}, other.path()).exit_code, 0);
            write_file(t.receiver / "readme.f02", read_file(other / "readme.f01"));
        } else {
            auto lines = split_crlf(read_file(t.receiver / "readme.f02"));
            for (int column : {3, 9, 20}) lines.at(0)[static_cast<std::size_t>(column)] ^= 0x01;
            write_file(t.receiver / "readme.f02", join_crlf(lines));
        }
        const run_output run = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
        const std::size_t first = run.console.find(c.warning);
        ASSERT_NE(first, std::string::npos) << run.console;
        EXPECT_EQ(run.console.find(c.warning, first + 1), std::string::npos) << run.console;
    }
}

// Part 1 carries the file's long name; when it is lost, the recovery files
// give the name as they give its lines: also when they arrive after the
// rest, when the first one's name line is damaged beyond repair, and for a
// name whose line reads as a data line as well. Recovery files without the
// name (an earlier layout) still rebuild the lines, and the file keeps its
// short name.
TEST(Recovery, APartOneLostTakesItsLongNameFromTheRecoveryFiles) {
    enum class arrival { with_the_parts, after_a_sysop_decoding, first_name_line_spoiled, without_the_name_line };
    struct name_case {
        const char* what;
        std::string long_name;
        arrival recovery;
        std::string decoded_as;
    };
    const name_case cases[] = {
        {"with the parts", "field-report-2026.txt", arrival::with_the_parts, "field-report-2026.txt"},
        {"after the rest was decoded with -sysop", "field-report-2026.txt", arrival::after_a_sysop_decoding,
         "field-report-2026.txt"},
        {"the first file's name line beyond repair", "field-report-2026.txt", arrival::first_name_line_spoiled,
         "field-report-2026.txt"},
        {"a name line that passes a data line's check", "report_14037.txt", arrival::with_the_parts,
         "report_14037.txt"},
        {"without the extended-name line", "field-report-2026.txt", arrival::without_the_name_line, "field-re.txt"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir sender, receiver;
        const std::string original = random_bytes(file_size, 26);
        write_file(sender / c.long_name, original);
        ASSERT_EQ(run_xavro({c.long_name, "-fec", "20"}, sender.path()).exit_code, 0);
        const std::string stem = c.long_name.substr(0, 8);
        std::vector<std::string> recovery_files;
        for (const std::string& name : list_dir(sender.path())) {
            if (name.rfind(stem + ".f", 0) == 0) {
                recovery_files.push_back(name);
            } else if (name.rfind(stem + ".p", 0) == 0 && name != stem + ".p01") {
                write_file(receiver / name, read_file(sender / name));
            }
        }
        ASSERT_GE(recovery_files.size(), 2u);
        auto send_recovery_files = [&] {
            for (const std::string& name : recovery_files) {
                auto lines = split_crlf(read_file(sender / name));
                std::string& name_line = lines.at(rows_from - 1);
                ASSERT_EQ(name_line[0], '/');
                if (c.recovery == arrival::without_the_name_line) {
                    lines.erase(lines.begin() + static_cast<long>(rows_from - 1));
                } else if (c.recovery == arrival::first_name_line_spoiled && name == recovery_files.front()) {
                    for (int column : {5, 30}) name_line[static_cast<std::size_t>(column)] ^= 0x01;
                }
                write_file(receiver / name, join_crlf(lines));
            }
        };
        if (c.recovery == arrival::after_a_sysop_decoding) {
            ASSERT_EQ(run_xavro({stem, "-sysop"}, receiver.path()).exit_code, 11);
        }
        send_recovery_files();

        const run_output run = run_xavro({stem}, receiver.path());
        ASSERT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(receiver / c.decoded_as), original) << run.console;
    }
}

// Recovery files that arrive after the decoding, without parts: the
// metafile is completed from them.
TEST(Recovery, RecoveryFilesArrivingLaterCompleteTheMetafile) {
    recovery_transfer t;
    t.send_damaged({"", range(500, 600)});
    std::remove((t.receiver / "readme.f01").c_str());
    std::remove((t.receiver / "readme.f02").c_str());
    ASSERT_EQ(run_xavro({"readme"}, t.receiver.path()).exit_code, 11);
    for (int part = 1; part <= parts; ++part) std::remove((t.receiver / part_name(part)).c_str());
    t.send("readme.f01");
    t.send("readme.f02");
    const run_output run = run_xavro({"readme", "-k"}, t.receiver.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    EXPECT_FALSE(file_exists(t.receiver / "readme.f01"));
    EXPECT_FALSE(file_exists(t.receiver / "readme.f02"));
}

// A log that lost the end of one recovery file and the head of the next
// glues the two into one: the next file's rows, numbered from 0 again, must
// never pass for this one's (they would make sound present lines look
// wrong). Here f01 keeps its first 18 rows, two for every group, which
// rebuild two lost lines of each; f02 follows with or without its layout
// line.
TEST(Recovery, RowsOfTheNextFileGluedOnAreNotTakenForThisOnes) {
    struct glued_case {
        const char* name;
        std::size_t f02_from;  // its first line that reached the log
    };
    for (const glued_case& c :
         {glued_case{"from the layout line on", 1}, glued_case{"from its first row on", rows_from}}) {
        SCOPED_TRACE(c.name);
        recovery_transfer t;
        std::set<std::uint32_t> lost;
        for (std::uint32_t group = 0; group < 9; ++group) lost = joined(lost, of_group(group, 2));
        t.send_damaged({"", lost});
        const auto f01 = split_crlf(read_file(t.receiver / "readme.f01"));
        const auto f02 = split_crlf(read_file(t.receiver / "readme.f02"));
        std::vector<std::string> glued(f01.begin(), f01.begin() + static_cast<std::ptrdiff_t>(rows_from + 18));
        glued.insert(glued.end(), f02.begin() + static_cast<std::ptrdiff_t>(c.f02_from), f02.end());
        write_file(t.receiver / "readme.f01", join_crlf(glued));
        std::remove((t.receiver / "readme.f02").c_str());

        const run_output run = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
        EXPECT_FALSE(has(run.console, "disagree")) << run.console;
    }
}

// The sender's forms: the recovery files cover the whole file whatever
// range of parts was written, can be written alone, and travel in a joined
// file, with lone-CR line ends and a termination line, extracted from a log.
TEST(Recovery, SenderFormsAllGiveTheSameRecoveryLines) {
    recovery_transfer t;
    const std::string f01 = read_file(t.sender / "readme.f01");
    const std::string f02 = read_file(t.sender / "readme.f02");
    EXPECT_FALSE(file_exists(t.sender / "readme.f03"));

    scratch_dir ranged;
    write_file(ranged / "readme.txt", t.original);
    set_local_mtime(ranged / "readme.txt", 2001, 3, 3, 8, 15, 42);
    ASSERT_EQ(run_xavro({"readme.txt", "-fec", "20", "-r", "3"}, ranged.path()).exit_code, 0);
    EXPECT_EQ(read_file(ranged / "readme.f01"), f01);
    EXPECT_EQ(read_file(ranged / "readme.f02"), f02);
    EXPECT_FALSE(file_exists(ranged / "readme.p01"));
    std::remove((ranged / "readme.f01").c_str());
    std::remove((ranged / "readme.f02").c_str());
    std::remove((ranged / "readme.p03").c_str());
    // A range from the first part reads only some of the file on the way.
    ASSERT_EQ(run_xavro({"readme.txt", "-fec", "20", "-r", "1-2"}, ranged.path()).exit_code, 0);
    EXPECT_EQ(read_file(ranged / "readme.f01"), f01);
    EXPECT_EQ(read_file(ranged / "readme.f02"), f02);
    for (const char* name : {"readme.f01", "readme.f02", "readme.p01", "readme.p02"})
        std::remove((ranged / name).c_str());
    ASSERT_EQ(run_xavro({"readme.txt", "-fo", "20"}, ranged.path()).exit_code, 0);
    EXPECT_EQ(list_dir(ranged.path()), (std::vector<std::string>{"readme.f01", "readme.f02", "readme.txt"}));
    EXPECT_EQ(read_file(ranged / "readme.f01"), f01);

    scratch_dir joined_dir;
    write_file(joined_dir / "readme.txt", t.original);
    set_local_mtime(joined_dir / "readme.txt", 2001, 3, 3, 8, 15, 42);
    ASSERT_EQ(run_xavro({"readme.txt", "-fec", "20", "-j", "-p", "-t", "/EX"}, joined_dir.path()).exit_code, 0);
    std::string log = "mailbox chatter\n" + read_file(joined_dir / "readme.upl") + "bye\n";
    scratch_dir receiver;
    write_file(receiver / "mail.log", log);
    ASSERT_EQ(run_xavro({"mail.log", "-x"}, receiver.path()).exit_code, 0);
    EXPECT_TRUE(file_exists(receiver / "readme.f02"));
    auto lines = split_crlf(read_file(receiver / "readme.p04"));
    write_file(receiver / "readme.p04", join_crlf({lines.front(), lines.back()}));  // part 4 lost
    const run_output run = run_xavro({"readme"}, receiver.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(read_file(receiver / "readme.txt"), t.original);
}

// A joined file applied with -c holds recovery lines after the last part:
// they are coded lines with sound checks and line numbers from 0, but no
// line of any part, also when the recovery file's start line came damaged.
TEST(Recovery, AJoinedFileAppliedWithCTakesNoRecoveryLineForALineOfThePart) {
    recovery_transfer t;
    ASSERT_EQ(run_xavro({"readme.txt", "-fec", "20", "-j"}, t.sender.path()).exit_code, 0);
    // The first line of the last part is lost in the parts and in the joined file.
    const std::uint32_t lost = (parts - 1) * per_part;
    for (int part = 1; part <= parts; ++part) t.send(part_name(part));
    auto last = split_crlf(read_file(t.receiver / part_name(parts)));
    last.erase(last.begin() + 1);
    write_file(t.receiver / part_name(parts), join_crlf(last));
    ASSERT_EQ(run_xavro({"readme"}, t.receiver.path()).exit_code, 11);

    auto lines = split_crlf(read_file(t.sender / "readme.upl"));
    const auto header = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& line) { return line.rfind(" go_XQ. 008", 0) == 0; });
    ASSERT_NE(header, lines.end());
    lines.erase(header + 1);
    for (std::string& line : lines)
        if (line.rfind(" go_fec.", 0) == 0) line[3] ^= 0x01;
    write_file(t.receiver / "readme.upl", join_crlf(lines));
    const run_output run = run_xavro({"-c", "readme.upl"}, t.receiver.path());
    EXPECT_NE(run.exit_code, 0) << run.console;
    EXPECT_FALSE(file_exists(t.receiver / "readme.txt"));
    EXPECT_EQ(t.missing_in_metafile(), std::set<std::uint32_t>{lost});
}

TEST(Recovery, PercentagesOutsideTheRangeAreRefused) {
    scratch_dir dir;
    write_file(dir / "a.txt", "some text");
    for (const char* percent : {"0", "101"}) {
        const run_output run = run_xavro({"a.txt", "-fec", percent}, dir.path());
        EXPECT_EQ(run.exit_code, 1) << percent;
        EXPECT_NE(run.console.find("1 to 100"), std::string::npos);
    }
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(run_xavro({"a.txt", "-fec"}, dir.path()).exit_code, 0);
    EXPECT_TRUE(file_exists(dir / "a.f01"));
}

// A source named like a recovery file: the recovery file before it is
// written over (and said so), the one that would take the source's name is
// refused without any claim that it was overwritten.
TEST(Recovery, OverwrittenIsSaidOnlyOfRecoveryFilesReplaced) {
    scratch_dir dir;
    const std::string bytes = random_bytes(3000, 133);
    write_file(dir / "data.f01", "an older file\r\n");
    write_file(dir / "data.f02", bytes);
    const run_output run = run_xavro({"data.f02", "-s", "16", "-fec", "100"}, dir.path());
    EXPECT_EQ(run.exit_code, 2) << run.console;
    EXPECT_NE(run.console.find("Existing 'data.f01' overwritten with new file."), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("Existing 'data.f02' overwritten"), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("'data.f02' is being read. Break."), std::string::npos) << run.console;
    EXPECT_EQ(read_file(dir / "data.f02"), bytes);
}

}  // namespace
}  // namespace xavro::testing
