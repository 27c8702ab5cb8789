// Reports and correction files in a log captured from a noisy packet
// channel. A receiver that passes frames failing their CRC on hands the
// same frames to the log twice, once damaged: the log then holds two copies
// of one report, and the extractor keeps the intact copy under the report's
// name and no second copy beside it, so that the sender answers the report
// that came through; reports of other receivers under the same name are
// still numbered for joining. A start line lost on the way costs no report,
// and the trash a demodulator finds in the noise between a correction's
// lines costs none of its lines.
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

TEST(ExtractFromChannel, TheIntactCopyOfAReportTakesItsNameAndTheRoundEndsInTheFile) {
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

// A receiver's report after the parts of readme.txt lost two lines, the
// sender ready to answer it.
struct reported_transfer {
    transfer t{6 * 30 * 62, {"-s", "30"}};
    std::string report;
    reported_transfer() {
        for (int part = 1; part <= 6; ++part) t.send(readme_part(part));
        for (const int line : {4, 9, 17, 21}) t.spoil_line(readme_part(2), line);
        t.spoil_line(readme_part(5), 17);
        EXPECT_EQ(run_xavro({"readme"}, t.receiver.path()).exit_code, 11);
        report = read_file(t.receiver / "readme.err");
    }
};

TEST(ExtractFromChannel, AReportWhoseStartLineWasLostIsNamedByItsOwnLine) {
    const reported_transfer r;
    const std::vector<std::string> lines = split_crlf(r.report);
    ASSERT_EQ(lines[0], " go_text. README.ERR");
    const auto without_start = [&](const std::string& start, std::size_t own_changed_at) {
        std::vector<std::string> copy = lines;
        copy[0] = start;
        if (own_changed_at > 0) {
            copy[1][own_changed_at] = 'X';               // the name the own line gives
            copy[3][0] = copy[3][0] == '0' ? '1' : '0';  // and the CRC fails
        }
        return "From: DL1ABC  To: ALL @EU  Subject: readme.err\r\n\r\n" + text_of(copy, copy.size());
    };
    struct start_case {
        std::string what;
        std::string log;
        bool named;
        std::string said;
    };
    const std::vector<start_case> cases = {
        {"the start line damaged", without_start(" go_text. RE\x8d\x44ME.ERR", 0), true,
         "readme.err   its start line was lost; named by its own line."},
        {"the start line lost", without_start("", 0), true,
         "readme.err   its start line was lost; named by its own line."},
        {"the start line lost, the name in the own line damaged", without_start("", 22), false,
         "not used: its start line was lost, and its own line, which names it, is damaged."},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir sender;
        for (const std::string& name : list_dir(r.t.sender.path()))
            write_file(sender / name, read_file(r.t.sender / name));
        set_local_mtime(sender / "readme.txt", 2001, 3, 3, 8, 15, 42);
        write_file(sender / "report.log", c.log);
        const run_output extracted = run_xavro({"report.log", "-x"}, sender.path());
        EXPECT_NE(extracted.console.find(c.said), std::string::npos) << extracted.console;
        std::vector<std::string> texts;
        for (const std::string& name : list_dir(sender.path()))
            if (name.find(".e") != std::string::npos) texts.push_back(name);
        EXPECT_EQ(texts, c.named ? std::vector<std::string>{"readme.err"} : std::vector<std::string>{})
            << extracted.console;
        if (!c.named) continue;
        const run_output answered = run_xavro({"readme.err"}, sender.path());
        ASSERT_EQ(answered.exit_code, 0) << answered.console;
        write_file(r.t.receiver / "readme.cor", read_file(sender / "readme.cor"));
        scratch_dir receiver;
        for (const std::string& name : list_dir(r.t.receiver.path()))
            write_file(receiver / name, read_file(r.t.receiver / name));
        const run_output corrected = run_xavro({"readme"}, receiver.path());
        EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
        EXPECT_EQ(read_file(receiver / "readme.txt"), r.t.original);
    }
}

// Frames of noise between a correction's lines: after a line marker, where
// the coded line belongs, and as an empty line among the records. A
// correction made with -fec also loses a coded line, which its recovery
// lines behind the check line give back.
TEST(ExtractFromChannel, TrashBetweenTheLinesOfACorrectionCostsNoneOfThem) {
    struct trash_case {
        std::string what;
        std::size_t before;  // the line it comes before
        std::string trash;
    };
    const std::vector<trash_case> cases = {
        {"after the first line marker", 4, "\x8e\xe4~m6\x01\x92\xb3 noise"},
        {"an empty line after a coded line", 5, ""},
        {"a short piece after a coded line", 7, "@T012"},
    };
    for (const bool with_recovery : {false, true}) {
        reported_transfer r;
        write_file(r.t.sender / "readme.err", r.report);
        std::vector<std::string> answer = {"readme.err"};
        if (with_recovery) answer.insert(answer.end(), {"-fec", "10"});
        ASSERT_EQ(run_xavro(answer, r.t.sender.path()).exit_code, 0);
        const std::vector<std::string> lines = split_crlf(read_file(r.t.sender / "readme.cor"));
        ASSERT_EQ(lines.at(2), " P02:");
        ASSERT_EQ(lines.at(3), " L004:");
        ASSERT_EQ(lines.at(7), " L011:");
        for (const trash_case& c : cases) {
            SCOPED_TRACE(c.what + std::string(with_recovery ? ", with recovery lines" : ""));
            std::vector<std::string> received = lines;
            if (with_recovery) received.erase(received.begin() + 8);  // line 0x11 of part 2 lost
            received.insert(received.begin() + static_cast<std::ptrdiff_t>(c.before), c.trash);
            scratch_dir receiver;
            for (const std::string& name : list_dir(r.t.receiver.path()))
                write_file(receiver / name, read_file(r.t.receiver / name));
            write_file(receiver / "cor.log",
                       "From: DL1ABC  To: ALL @EU  Subject: readme.cor\r\n\r\n" + text_of(received, received.size()));
            const run_output extracted = run_xavro({"cor.log", "-x"}, receiver.path());
            EXPECT_EQ(extracted.exit_code, 0) << extracted.console;
            const run_output corrected = run_xavro({"readme"}, receiver.path());
            EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
            EXPECT_EQ(read_file(receiver / "readme.txt"), r.t.original);
        }
    }
}

// A frame of a part heard twice, first damaged: its lines come again, the
// clean copy after the damaged one. The extractor ends the part where the
// numbers go back; the lines of both pieces make the part whole again.
TEST(ExtractFromChannel, APartFrameHeardTwiceFirstDamagedLosesNoLine) {
    transfer t(6 * 30 * 62, {"-s", "30"});
    const std::vector<std::string> part = split_crlf(read_file(t.sender / readme_part(2)));
    ASSERT_EQ(part.at(0).compare(0, 7, " go_XQ."), 0);
    const auto spoiled = [](std::string line) {
        for (const std::size_t column : {5u, 30u, 50u}) line[column] ^= 0x01;
        return line;
    };
    // Data line k is part[1 + k]; the frame of lines 10 to 12 comes twice.
    const auto with_first_copy = [&](const std::vector<bool>& damaged) {
        std::vector<std::string> lines(part.begin(), part.begin() + 11);
        for (std::size_t k = 0; k < damaged.size(); ++k)
            lines.push_back(damaged[k] ? spoiled(part[11 + k]) : part[11 + k]);
        lines.insert(lines.end(), part.begin() + 11, part.end());
        return text_of(lines, lines.size());
    };
    struct frame_case {
        std::string what;
        std::vector<bool> damaged;  // the first copy's lines 10, 11 and 12
    };
    const std::vector<frame_case> cases = {
        {"its first line damaged", {true, false, false}},
        {"its first lines damaged, the last one sound", {true, true, false}},
        {"its middle line damaged", {false, true, false}},
    };
    for (const frame_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir receiver;
        std::string log = "From: DL1ABC  To: ALL @EU  Subject: readme\r\n\r\n";
        for (int p = 1; p <= 6; ++p) log += p == 2 ? with_first_copy(c.damaged) : read_file(t.sender / readme_part(p));
        write_file(receiver / "capture.log", log);
        const run_output extracted = run_xavro({"capture.log", "-x"}, receiver.path());
        EXPECT_EQ(extracted.exit_code, 0) << extracted.console;
        const run_output decoded = run_xavro({"readme"}, receiver.path());
        EXPECT_EQ(decoded.exit_code, 0) << extracted.console << decoded.console;
        EXPECT_EQ(read_file(receiver / "readme.txt"), t.original);
    }
}

}  // namespace
}  // namespace xavro::testing
