// A receiver that passes frames failing their CRC on hands the same frames
// to the log twice, once damaged: the log then holds two copies of one
// report. The extractor keeps the intact copy under the report's name and
// no second copy beside it, so that the sender answers the report that came
// through; reports of other receivers under the same name are still
// numbered for joining.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/apply_support.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// The lines of a report as they arrive in a log, each ending in CR LF.
std::string text_of(const std::vector<std::string>& lines, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) text += lines[i] + "\r\n";
    return text;
}

// The report with three characters of its first list line changed: its
// CRC line fails, its coded copy is whole.
std::string garbled(const std::vector<std::string>& lines, std::size_t count) {
    std::vector<std::string> copy = lines;
    for (const std::size_t column : {0u, 2u}) copy.at(3)[column] = copy.at(3)[column] == 'X' ? 'Y' : 'X';
    return text_of(copy, count);
}

TEST(DuplicateCopies, TheIntactCopyOfAReportTakesItsNameAndTheRoundEndsInTheFile) {
    transfer t(6 * 30 * 62, {"-s", "30"});
    for (int part = 1; part <= 6; ++part) t.send(readme_part(part));
    // A second receiver that lost other lines sends its own report.
    scratch_dir other;
    for (int part = 1; part <= 6; ++part)
        write_file(other / readme_part(part), read_file(t.receiver / readme_part(part)));
    t.spoil_line(readme_part(2), 4);
    t.spoil_line(readme_part(5), 17);
    ASSERT_EQ(run_xavro({"readme"}, t.receiver.path()).exit_code, 11);
    const std::string report = read_file(t.receiver / "readme.err");
    const std::vector<std::string> lines = split_crlf(report);
    auto part3 = split_crlf(read_file(other / readme_part(3)));
    for (const std::size_t column : {5u, 30u, 50u}) part3.at(10)[column] ^= 0x01;  // beyond repair
    write_file(other / readme_part(3), join_crlf(part3));
    ASSERT_EQ(run_xavro({"readme"}, other.path()).exit_code, 11);
    const std::string others = read_file(other / "readme.err");
    ASSERT_NE(others, report);

    const std::string head = "From: DL1ABC  To: ALL @EU  Subject: readme.err\r\n\r\n";
    struct copies_case {
        std::string what;
        std::string log;
        std::vector<std::string> files;  // beside the log
        std::string err;                 // what readme.err holds
        std::string said;
    };
    const std::vector<copies_case> cases = {
        {"a damaged piece first, then the whole report",
         head + garbled(lines, 5) + head + report,
         {"readme.err"},
         report,
         "readme.err   not used: a copy of the same file as 'readme.e01', which is intact."},
        {"the whole report, then a damaged piece",
         head + report + head + garbled(lines, 5),
         {"readme.err"},
         report,
         "readme.e01   not used: a copy of the same file as 'readme.err', which is intact."},
        {"a damaged whole copy first",
         head + garbled(lines, lines.size()) + report,
         {"readme.err"},
         report,
         "readme.e01   placed as 'readme.err'."},
        {"the report cut short, then the same report",
         head + text_of(lines, 4) + report,
         {"readme.err"},
         report,
         "not used: a copy of the same file"},
        {"another receiver's report after this one",
         head + report + head + others,
         {"readme.e01", "readme.err"},
         report,
         "!not used"},
        {"a damaged report, then another receiver's intact one",
         head + garbled(lines, lines.size()) + head + others,
         {"readme.e01", "readme.err"},
         others,
         "readme.e01   placed as 'readme.err'."},
    };
    for (const copies_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir sender;
        write_file(sender / "readme.txt", t.original);
        for (const std::string& name : list_dir(t.sender.path()))
            if (name != "readme.txt") write_file(sender / name, read_file(t.sender / name));
        set_local_mtime(sender / "readme.txt", 2001, 3, 3, 8, 15, 42);
        write_file(sender / "report.log", c.log);
        const run_output extracted = run_xavro({"report.log", "-x"}, sender.path());
        EXPECT_EQ(extracted.exit_code, 0) << extracted.console;
        std::vector<std::string> texts;
        for (const std::string& name : list_dir(sender.path()))
            if (name.compare(0, 8, "readme.e") == 0) texts.push_back(name);
        EXPECT_EQ(texts, c.files) << extracted.console;
        EXPECT_EQ(read_file(sender / "readme.err"), c.err) << extracted.console;
        if (c.said[0] == '!') {
            EXPECT_EQ(extracted.console.find(c.said.substr(1)), std::string::npos) << extracted.console;
        } else {
            EXPECT_NE(extracted.console.find(c.said), std::string::npos) << extracted.console;
        }
        if (c.err != report) continue;
        // The sender answers the report that came through: the receiver's
        // file is complete after this one round.
        const run_output answered = run_xavro({"readme.err"}, sender.path());
        ASSERT_EQ(answered.exit_code, 0) << answered.console;
        scratch_dir receiver;
        for (const std::string& name : list_dir(t.receiver.path()))
            write_file(receiver / name, read_file(t.receiver / name));
        write_file(receiver / "readme.cor", read_file(sender / "readme.cor"));
        const run_output corrected = run_xavro({"readme"}, receiver.path());
        EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
        EXPECT_EQ(read_file(receiver / "readme.txt"), t.original);
    }
}

}  // namespace
}  // namespace xavro::testing
