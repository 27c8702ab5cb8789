// Extraction from a captured mailbox log as a receiver runs it: the parts
// come out of the log under their own names and decode to the sent file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// The sender's parts of `name`: xavro's own output for `bytes`.
std::vector<std::string> encoded_parts(const std::string& name, const std::string& bytes,
                                       const std::vector<std::string>& options) {
    // The run happens in its own scratch directory, so whatever is there afterwards besides the
    // input was written by xavro.
    scratch_dir sender;
    write_file(sender / name, bytes);
    std::vector<std::string> args = {name};
    args.insert(args.end(), options.begin(), options.end());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
    // failed run therefore still returns here, and callers check the number of parts before they
    // index into them.
    EXPECT_EQ(run_xavro(args, sender.path()).exit_code, 0);
    std::vector<std::string> parts;
    // Callers take element 0 as part 1, element 1 as part 2 and so on, which relies on list_dir
    // giving the names in ascending order.
    for (const std::string& file : list_dir(sender.path()))
        if (file != name) parts.push_back(read_file(sender / file));
    return parts;
}

// Replaces each CR LF pair and copies a lone CR or LF unchanged: "a\r\nb" with "\n" becomes
// "a\nb".
std::string with_line_ends(const std::string& text, const std::string& line_end) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0) {
            out += line_end;
            // The pair is two characters long; without this extra step its LF would be copied
            // after the replacement.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Console text from a terminal can have CR before LF, while the expected pieces in the tests use
// LF alone.
std::string without_cr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

TEST(ExtractEndToEnd, PartsFromAMailboxLogDecodeToTheSentFile) {
    const std::string sent = random_bytes(20000, 11);
    const std::vector<std::string> parts = encoded_parts("report.dat", sent, {});
    // Must stop the test on a mismatch, since the log below indexes parts 0 to 2.
    ASSERT_EQ(parts.size(), 3u);

    // What a terminal program captured: prompts, mail headers, long lines,
    // one part with LF line ends whose header lost its leading blank, one
    // with lone CR line ends.
    const std::string log = "DB0XYZ> R 4711-4713\r\nFrom: DL1ABC @ DB0XYZ.#BAY.DEU.EU\r\nSubject: report.dat 1/3\r\n\r\n" +
                            parts[0] + "\r\n73, Hans\r\n" + std::string(170, '-') + "\r\n\r\nSubject: report.dat 2/3\n\n" +
                            with_line_ends(parts[1].substr(1), "\n") + "\nDB0XYZ>\rSubject: report.dat 3/3\r" +
                            with_line_ends(parts[2], "\r") + "\rDB0XYZ> B\r\n*** Disconnected\r\n";
    scratch_dir receiver;
    write_file(receiver / "capture.txt", log);

    const run_output extracted = run_xavro({"capture.txt", "-x"}, receiver.path());
    EXPECT_EQ(extracted.exit_code, 0);
    EXPECT_EQ(list_dir(receiver.path()),
              (std::vector<std::string>{"capture.txt", "report.p01", "report.p02", "report.p03"}));
    // The comparison is byte for byte with the sender's parts, so the extractor has to restore CR
    // LF line ends in parts 2 and 3 and the blank cut from the start of part 2.
    for (int part = 0; part < 3; ++part)
        EXPECT_EQ(read_file(receiver / ("report.p0" + std::to_string(part + 1))), parts[part]) << part + 1;
    EXPECT_NE(extracted.console.find("File         Length Lines\n------------ ------ -----\nreport.p01 "),
              std::string::npos);
    EXPECT_NE(extracted.console.find("\nAll done!\n"), std::string::npos);

    // The receiver never had report.dat, so the file compared below can only come from decoding
    // the extracted parts.
    const run_output decoded = run_xavro({"report"}, receiver.path());
    EXPECT_EQ(decoded.exit_code, 0) << decoded.console;
    EXPECT_EQ(read_file(receiver / "report.dat"), sent);
}

// Every correction file starts with the same line naming REPORT.COR; the
// extractor must give them back the continuation names the receiver's
// correction run looks for.
TEST(ExtractEndToEnd, CorrectionFilesFromALogCompleteTheFile) {
    const std::string sent = random_bytes(20000, 13);
    scratch_dir sender, receiver;
    write_file(sender / "report.dat", sent);
    ASSERT_EQ(run_xavro({"report.dat"}, sender.path()).exit_code, 0);
    for (const char* part : {"report.p01", "report.p03"})
        write_file(receiver / part, read_file(sender / part));
    // Part 2 lost its data lines 10 to 69 on the way.
    const std::string part2 = read_file(sender / "report.p02");
    std::size_t cut_from = 0;
    for (int line = 0; line < 11; ++line) cut_from = part2.find("\r\n", cut_from) + 2;
    std::size_t cut_to = cut_from;
    for (int line = 0; line < 60; ++line) cut_to = part2.find("\r\n", cut_to) + 2;
    write_file(receiver / "report.p02", part2.substr(0, cut_from) + part2.substr(cut_to));
    // The gap must be noticed here: exit code 11 goes with an incomplete file, and this run has to
    // leave the report.err that the sender needs next.
    ASSERT_EQ(run_xavro({"report"}, receiver.path()).exit_code, 11);

    write_file(sender / "report.err", read_file(receiver / "report.err"));
    // The small size given with -s spreads the corrections over several files, so that
    // continuation names come into play at all.
    ASSERT_EQ(run_xavro({"report.err", "-s", "20"}, sender.path()).exit_code, 0);
    std::string log = "From: DL1ABC\r\nSubject: corrections for report.dat\r\n\r\n";
    std::vector<std::string> corrections = {"report.cor", "report.c01", "report.c02", "report.c03"};
    for (const std::string& name : corrections) {
        ASSERT_TRUE(file_exists(sender / name)) << name;
        // The line end and prompt keep the files apart, as other text would in a captured session.
        log += read_file(sender / name) + "\r\nDB0XYZ> \r\n";
    }
    // A fourth continuation would be missing from the log, and the final decode would then fail
    // for a reason unrelated to extraction.
    ASSERT_FALSE(file_exists(sender / "report.c04"));
    // The .x extension alone selects extraction, so the run below needs no -x.
    write_file(receiver / "mail.x", log);

    EXPECT_EQ(run_xavro({"mail.x"}, receiver.path()).exit_code, 0);
    for (const std::string& name : corrections) EXPECT_EQ(read_file(receiver / name), read_file(sender / name)) << name;
    // The same command that ended with 11 now succeeds, because the extracted corrections lie
    // beside the damaged part.
    const run_output corrected = run_xavro({"report"}, receiver.path());
    EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
    EXPECT_EQ(read_file(receiver / "report.dat"), sent);
}

TEST(ExtractEndToEnd, LogExtensionOrOptionAndFilterText) {
    const std::vector<std::string> parts = encoded_parts("notes.txt", random_bytes(3000, 3), {"-s", "20"});
    ASSERT_EQ(parts.size(), 3u);
    struct extract_case {
        std::string log_name;
        std::vector<std::string> args;
        std::vector<std::string> files;
    };
    // The extension and the filter text both match in either case: "P02" picks notes.p02. The
    // option may also come before the log name. A filter that matches nothing, such as "readme",
    // still counts as success and leaves just the log.
    const std::vector<extract_case> cases = {
        {"session.x", {"session.x"}, {"notes.p01", "notes.p02", "notes.p03", "session.x"}},
        {"session.X", {"session.X", "P02"}, {"notes.p02", "session.X"}},
        {"session.log", {"-x", "session.log", "p03"}, {"notes.p03", "session.log"}},
        {"session.log", {"-x", "session.log", "readme"}, {"session.log"}},
    };
    for (const extract_case& c : cases) {
        SCOPED_TRACE(c.args.back());
        // A new directory for each case, so that files extracted by one case can't turn up in the
        // listing of the next.
        scratch_dir dir;
        write_file(dir / c.log_name, parts[0] + parts[1] + parts[2]);
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(list_dir(dir.path()), c.files);
    }
}

TEST(ExtractEndToEnd, OverwriteQueryOnATerminal) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    const std::vector<std::string> parts = encoded_parts("notes.txt", random_bytes(3000, 5), {"-s", "20"});
    ASSERT_EQ(parts.size(), 3u);
    const std::string query = "already exists, overwrite? [y/n/a] ";
    struct query_case {
        std::string answer;
        // Each entry pairs a prompt with the keys that answer it, in the order of the dialogue.
        // The y/n answers need no ENTER, but a new file name ends with "\r".
        std::vector<typed_key> keys;
        int exit_code;
        std::vector<std::string> files;
        std::string console;  // a piece of what the user sees
    };
    // Breaking off ends the whole extraction with code 10, so parts 2 and 3 are not written
    // either. With a new name, part 1 goes to other.p01, yet the table is still expected to begin
    // with notes.p01.
    const std::vector<query_case> cases = {
        {"yes", {{query, "y"}}, 0, {"log.txt", "notes.p01", "notes.p02", "notes.p03"},
         "yes\n\nFile         Length Lines\n------------ ------ -----\nnotes.p01 "},
        {"no, then ENTER", {{query, "n"}, {"ENTER to break : ", "\r"}}, 10, {"log.txt", "notes.p01"},
         "no\nEnter new name (max 12 chars)\nor simply press ENTER to break : \nBreak.\n"},
        {"no, then a new name", {{query, "n"}, {"ENTER to break : ", "other.p01\r"}}, 0,
         {"log.txt", "notes.p01", "notes.p02", "notes.p03", "other.p01"},
         "\nFile         Length Lines\n------------ ------ -----\nnotes.p01 "},
    };
    for (const query_case& c : cases) {
        SCOPED_TRACE(c.answer);
        scratch_dir dir;
        write_file(dir / "log.txt", parts[0] + parts[1] + parts[2]);
        // Only part 1 meets an existing file, so the query comes up once. The short text shows
        // afterwards whether the file was replaced.
        write_file(dir / "notes.p01", "kept");
        const run_output run = run_xavro_on_terminal({"log.txt", "-x"}, dir.path(), c.keys);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(list_dir(dir.path()), c.files);
        EXPECT_NE(without_cr(run.console).find(c.console), std::string::npos) << without_cr(run.console);
        if (c.answer == "yes") {
            EXPECT_EQ(read_file(dir / "notes.p01"), parts[0]);
        } else {
            EXPECT_EQ(read_file(dir / "notes.p01"), "kept");
        }
        if (c.answer == "no, then a new name") {
            EXPECT_EQ(read_file(dir / "other.p01"), parts[0]);
        }
    }
}

}  // namespace
}  // namespace xavro::testing

namespace xavro::testing {
namespace {

// A log that carries a file under the log's own name keeps its content: the
// file is passed over, the rest of the log is still extracted.
TEST(ExtractEndToEnd, AFileNamedLikeTheLogNeverOverwritesIt) {
    scratch_dir dir;
    // The first name differs from the log's only in case. Extracted files get lower-case names, so
    // CAP.LOG would land on cap.log, the file being read.
    const std::string log = " go_info. CAP.LOG\r\nsome info\r\n stop_info.\r\n go_info. NOTE.TXT\r\nnote\r\n stop_info.\r\n";
    write_file(dir / "cap.log", log);
    const run_output run = run_xavro({"cap.log", "-x"}, dir.path());
    EXPECT_EQ(run.exit_code, 2) << run.console;  // not every file could be written
    EXPECT_EQ(read_file(dir / "cap.log"), log);
    EXPECT_NE(run.console.find("'cap.log' is being read. Lines passed over."), std::string::npos) << run.console;
    // Nothing was overwritten, and nothing says so.
    EXPECT_EQ(run.console.find("overwritten"), std::string::npos) << run.console;
    // The second file proves that reading went on after the refused one. Its content is the line
    // between the go_info and stop_info lines, without those two.
    EXPECT_EQ(read_file(dir / "note.txt"), "note\r\n");
}

}  // namespace
}  // namespace xavro::testing
