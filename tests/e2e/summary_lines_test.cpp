// The lines that sum up a run say what the user asked for, in the words of
// the other runs: the option as typed, the number of files written, and a
// damaged report as damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SummaryLines, EncodingSaysTheOptionAndTheCountOfFiles) {
    struct summary_case {
        std::vector<std::string> options;
        std::string said;
    };
    const summary_case cases[] = {
        {{"-fo", "5"}, " data lines (-fo 5) written to 'x.f01'"},
        {{"-fec", "5"}, " data lines (-fec 5) written to 'x.f01'"},
        {{"-s", "10"}, "Encoded 'x.p01' through 'x.p05' (5 parts).\n"},
        {{"-s", "10", "-fec", "100"},
         "72 recovery lines for 49 data lines (-fec 100) written to 'x.f01' through 'x.f08' (8 files).\n"},
        {{}, "Encoded 'x.xav'.\n"},
    };
    for (const summary_case& c : cases) {
        std::string line = "xavro x";
        for (const std::string& arg : c.options) line += " " + arg;
        SCOPED_TRACE(line);
        scratch_dir dir;
        write_file(dir / "x", random_bytes(3000, 2));
        std::vector<std::string> args = {"x"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const run_output run = run_xavro(args, dir.path());
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(contains(run.console, c.said)) << run.console;
    }
}

// A report that lost a line of its format is corrupted, whichever line it
// was: answering it and joining it say so alike.
TEST(SummaryLines, AReportThatLostALineIsCorrupted) {
    scratch_dir sender, receiver;
    write_file(sender / "x", random_bytes(3000, 4));
    ASSERT_EQ(run_xavro({"x", "-s", "10"}, sender.path()).exit_code, 0);
    for (const char* part : {"x.p01", "x.p03", "x.p04", "x.p05"}) write_file(receiver / part, read_file(sender / part));
    ASSERT_EQ(run_xavro({"x", "-sysop"}, receiver.path()).exit_code, 11);
    const std::string report = read_file(receiver / "x.err");
    struct damage_case {
        const char* lost;  // the line taken out
        std::vector<std::string> args;
        bool answered;  // from the report's coded copy
    };
    const damage_case cases[] = {
        {"00\r\n", {"x.err"}, true},
        {"02\r\n", {"x.err"}, true},
        {"00\r\n", {"x.err", "y.err", "-j"}, false},
        {"02\r\n", {"x.err", "y.err", "-j"}, false},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(std::string(c.lost, 2) + " with " + c.args[0] + (c.args.size() > 2 ? " -j" : ""));
        scratch_dir dir;
        write_file(dir / "x", read_file(sender / "x"));
        std::string damaged = report;
        const std::size_t at = damaged.find(std::string("\n") + c.lost);
        ASSERT_NE(at, std::string::npos);
        damaged.erase(at + 1, 4);
        write_file(dir / "x.err", damaged);
        write_file(dir / "y.err", report);
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code == 0, c.answered) << run.console;
        if (c.answered) {
            EXPECT_TRUE(contains(run.console, "answered from the coded copy it carries")) << run.console;
        }
        EXPECT_TRUE(contains(run.console, "\a\n'x.err' is corrupted.\n")) << run.console;
        EXPECT_FALSE(contains(run.console, "not found")) << run.console;
    }
}

}  // namespace
}  // namespace xavro::testing
