// Result 0 means the sender's bytes: lines that pass only one of their two
// checks, parts of another version, parts run together, and corrections
// made from a changed file never end in a wrong file with success.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/apply_support.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// The data lines of a part file begin after its header and, in part 1,
// the extended-name line.
std::size_t first_data(int part) { return part == 1 ? 2 : 1; }

// Bit 7 or bit 6 of a character flipped, lines taking turns; a flip that
// would make a line end or a NUL of it takes the next lower bit, so that
// every line keeps one fault.
char flipped(char c, std::size_t line) {
    for (unsigned bit = line % 2 == 0 ? 0x80 : 0x40; bit != 0; bit >>= 1) {
        const char result = static_cast<char>(static_cast<unsigned char>(c) ^ bit);
        if (result != '\r' && result != '\n' && result != '\0') return result;
    }
    return c;
}

// One character of every data line changed at one column, by a bit that the
// data check alone misses far more often than its 14 bits suggest: the file
// comes back whole, or the run says it did not, never a wrong file with 0.
TEST(ExactFile, OneChangedCharacterInEveryLineAtEveryColumn) {
    transfer t(300 * 62, {"-s", "100"});
    const int parts = 3;
    for (int column = 0; column < 69; ++column) {
        SCOPED_TRACE("column " + std::to_string(column));
        scratch_dir receiver;
        for (int part = 1; part <= parts; ++part) {
            auto lines = split_crlf(read_file(t.sender / readme_part(part)));
            for (std::size_t i = first_data(part); i + 1 < lines.size(); ++i)
                lines[i][static_cast<std::size_t>(column)] = flipped(lines[i][static_cast<std::size_t>(column)], i);
            write_file(receiver / readme_part(part), join_crlf(lines));
        }
        const run_output run = run_xavro({"readme"}, receiver.path());
        if (run.exit_code == 0) {
            EXPECT_EQ(read_file(receiver / "readme.txt"), t.original);
        } else {
            EXPECT_FALSE(file_exists(receiver / "readme.txt")) << run.console;
        }
        EXPECT_EQ(run.exit_code, 0) << "every line has one fault, which line repair mends\n" << run.console;
    }
}

// The sender encodes readme.txt again after a change: same name, length and
// split, another time (or the same time and other bytes). The earlier
// version's parts are in `earlier`.
struct two_versions {
    static constexpr int parts = 4;
    transfer t{parts * 100 * 62 - 40, {"-s", "100"}};
    scratch_dir earlier;
    std::string earlier_bytes;

    explicit two_versions(bool same_time) {
        earlier_bytes = t.original;
        earlier_bytes[5000] ^= 0x55;
        earlier_bytes[12000] ^= 0x55;
        write_file(earlier / "readme.txt", earlier_bytes);
        if (same_time) set_local_mtime(earlier / "readme.txt", 2001, 3, 3, 8, 15, 42);
        else set_local_mtime(earlier / "readme.txt", 2000, 6, 1, 10, 0, 0);
        EXPECT_EQ(run_xavro({"readme.txt", "-s", "100"}, earlier.path()).exit_code, 0);
    }
};

TEST(ExactFile, APartOfAnotherVersionIsNamedAndItsLinesAreNotUsed) {
    struct version_case {
        const char* what;
        bool same_time;
        std::vector<std::string> options;
        int lost_part;  // a part that did not arrive, 0 for none
        int earlier_part;
        const char* says;
    };
    const std::vector<version_case> cases = {
        {"another time, part 1 decides",
         false,
         {},
         0,
         3,
         "'readme.p03' is part 3 of another version of 'readme.txt' (sent 2000-06-01 10:00; part 1 2001-03-03 "
         "08:15). Its lines are not used."},
        {"the same time, other bytes",
         true,
         {},
         0,
         2,
         "'readme.p02' is part 2 of another version of 'readme.txt' (sent at the same time, 2001-03-03 08:15, "
         "with other contents than part 1). Its lines are not used."},
        {"without part 1, most parts decide",
         false,
         {"-sysop"},
         1,
         2,
         "'readme.p02' is part 2 of another version of 'readme.txt' (sent 2000-06-01 10:00; the other parts "
         "2001-03-03 08:15). Its lines are not used."},
    };
    for (const version_case& c : cases) {
        SCOPED_TRACE(c.what);
        two_versions v(c.same_time);
        transfer& t = v.t;
        for (int part = 1; part <= two_versions::parts; ++part) {
            if (part == c.lost_part) continue;
            const std::string& from = part == c.earlier_part ? v.earlier.path() : t.sender.path();
            write_file(t.receiver / readme_part(part), read_file(from + "/" + readme_part(part)));
        }
        std::vector<std::string> args = {"readme"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const run_output run = run_xavro(args, t.receiver.path());
        ASSERT_EQ(run.exit_code, 11) << run.console;
        EXPECT_TRUE(says(run.console, c.says)) << run.console;
        // Its lines are asked for, and the correction brings the exact file.
        t.answer_report();
        const run_output corrected = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
}

// The encoder writes an earlier part of its own again in place: a run
// killed halfway leaves the new version's first lines before the earlier
// version's last lines and footer. Each line passes its checks, and the
// part is never taken for one of the new set.
TEST(ExactFile, APartWrittenAgainInPlaceAndCutShortIsNeverTakenForTheNewOne) {
    for (const bool same_time : {false, true}) {
        SCOPED_TRACE(same_time ? "the same time, other bytes" : "another time");
        two_versions v(same_time);
        transfer& t = v.t;
        for (int part = 1; part <= two_versions::parts; ++part) t.send(readme_part(part));
        const auto written = split_crlf(read_file(t.sender / readme_part(2)));
        const auto earlier = split_crlf(read_file(v.earlier / readme_part(2)));
        ASSERT_EQ(written.size(), earlier.size());
        const std::size_t cut = first_data(2) + 50;
        std::vector<std::string> mixed(written.begin(), written.begin() + static_cast<long>(cut));
        mixed.insert(mixed.end(), earlier.begin() + static_cast<long>(cut), earlier.end());
        ASSERT_NE(mixed, written);
        write_file(t.receiver / readme_part(2), join_crlf(mixed));
        const run_output run = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(run.exit_code, 11) << run.console;
        EXPECT_FALSE(file_exists(t.receiver / "readme.txt")) << run.console;
        t.answer_report();
        const run_output corrected = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
}

// Whatever passes every line's checks but is not the sender's file: one line
// of another version of the same time in place of its own, or a correction
// made from a file that changed since its parts were made.
TEST(ExactFile, BytesTheSenderDidNotSendNeverEndInSuccess) {
    {
        SCOPED_TRACE("a line of another version of the same time");
        two_versions v(true);
        transfer& t = v.t;
        for (int part = 1; part <= two_versions::parts; ++part) t.send(readme_part(part));
        auto lines = split_crlf(read_file(t.receiver / readme_part(1)));
        const auto earlier = split_crlf(read_file(v.earlier / readme_part(1)));
        const std::size_t changed = first_data(1) + 5000 / 62;
        ASSERT_NE(lines[changed], earlier[changed]);
        lines[changed] = earlier[changed];
        write_file(t.receiver / readme_part(1), join_crlf(lines));
        const run_output run = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(run.exit_code, 11) << run.console;
        EXPECT_TRUE(says(run.console, "do not match the sender's check of the whole file")) << run.console;
        EXPECT_FALSE(file_exists(t.receiver / "readme.txt"));
        t.answer_report();
        const run_output corrected = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
    {
        SCOPED_TRACE("a correction made from a changed file of the same length and time");
        transfer t(3 * 100 * 62, {"-s", "100"});
        for (int part = 1; part <= 3; ++part) t.send(readme_part(part));
        t.spoil_line(readme_part(2), 7);
        ASSERT_EQ(run_xavro({"readme"}, t.receiver.path()).exit_code, 11);
        std::string changed = t.original;
        for (std::size_t b = (100 + 7) * 62; b < (100 + 8) * 62; ++b) changed[b] = static_cast<char>(~changed[b]);
        write_file(t.sender / "readme.txt", changed);
        set_local_mtime(t.sender / "readme.txt", 2001, 3, 3, 8, 15, 42);
        t.answer_report();
        const run_output corrected = run_xavro({"readme"}, t.receiver.path());
        EXPECT_NE(corrected.exit_code, 0) << corrected.console;
        EXPECT_TRUE(says(corrected.console, "does not match the sender's check of the whole file"))
            << corrected.console;
        EXPECT_TRUE(says(corrected.console, "The 1 line that corrections filled is asked for again."))
            << corrected.console;
        EXPECT_FALSE(file_exists(t.receiver / "readme.txt"));
    }
}

// A part file that holds the lines of the next part as well, as a capture
// does where the footer of one part and the header of the next were lost:
// nothing of the next part is taken for the first one's missing lines.
TEST(ExactFile, PartsRunTogetherAreNeverMixed) {
    struct merge_case {
        const char* what;
        std::size_t kept;       // data lines of part 2 that arrived
        std::size_t next_from;  // the first data line of part 3 that follows them
        const char* says;
    };
    const std::vector<merge_case> cases = {
        {"part 3 begins again at line 0", 60, 0, "from a line 0 on it holds the lines of another part"},
        {"part 3 goes on above part 2's last line", 40, 50, "its header names part 2 of 3, its footer part 3 of 3"},
    };
    for (const merge_case& c : cases) {
        SCOPED_TRACE(c.what);
        transfer t(3 * 100 * 62, {"-s", "100"});
        t.send(readme_part(1));
        const auto two = split_crlf(read_file(t.sender / readme_part(2)));
        const auto three = split_crlf(read_file(t.sender / readme_part(3)));
        std::vector<std::string> merged(two.begin(), two.begin() + static_cast<long>(1 + c.kept));
        merged.insert(merged.end(), three.begin() + static_cast<long>(1 + c.next_from), three.end());
        write_file(t.receiver / readme_part(2), join_crlf(merged));
        const run_output run = run_xavro({"readme", "-sysop"}, t.receiver.path());
        ASSERT_EQ(run.exit_code, 11) << run.console;
        EXPECT_TRUE(says(run.console, c.says)) << run.console;
        t.answer_report();
        const run_output corrected = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
}

}  // namespace
}  // namespace xavro::testing
