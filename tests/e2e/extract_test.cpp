// Extraction from a captured mailbox log as a receiver runs it: the parts
// come out of the log under their own names and decode to the sent file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "charset/transcoding.h"
#include "platform/platform.h"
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
    ASSERT_EQ(parts.size(), 3u);

    // What a terminal program captured: prompts, mail headers, long lines,
    // one part with LF line ends whose header lost its leading blank, one
    // with lone CR line ends.
    const std::string log =
        "DB0XYZ> R 4711-4713\r\nFrom: DL1ABC @ DB0XYZ.#BAY.DEU.EU\r\nSubject: report.dat 1/3\r\n\r\n" + parts[0] +
        "\r\n73, Hans\r\n" + std::string(170, '-') + "\r\n\r\nSubject: report.dat 2/3\n\n" +
        with_line_ends(parts[1].substr(1), "\n") + "\nDB0XYZ>\rSubject: report.dat 3/3\r" +
        with_line_ends(parts[2], "\r") + "\rDB0XYZ> B\r\n*** Disconnected\r\n";
    scratch_dir receiver;
    write_file(receiver / "capture.txt", log);

    const run_output extracted = run_xavro({"capture.txt", "-x"}, receiver.path());
    EXPECT_EQ(extracted.exit_code, 0);
    EXPECT_EQ(list_dir(receiver.path()),
              (std::vector<std::string>{"capture.txt", "report.p01", "report.p02", "report.p03"}));
    for (int part = 0; part < 3; ++part)
        EXPECT_EQ(read_file(receiver / ("report.p0" + std::to_string(part + 1))), parts[part]) << part + 1;
    EXPECT_NE(extracted.console.find("File         Length Lines\n------------ ------ -----\nreport.p01 "),
              std::string::npos);
    EXPECT_NE(extracted.console.find("\nAll done!\n"), std::string::npos);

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
    for (const char* part : {"report.p01", "report.p03"}) write_file(receiver / part, read_file(sender / part));
    // Part 2 lost its data lines 10 to 69 on the way.
    const std::string part2 = read_file(sender / "report.p02");
    std::size_t cut_from = 0;
    for (int line = 0; line < 11; ++line) cut_from = part2.find("\r\n", cut_from) + 2;
    std::size_t cut_to = cut_from;
    for (int line = 0; line < 60; ++line) cut_to = part2.find("\r\n", cut_to) + 2;
    write_file(receiver / "report.p02", part2.substr(0, cut_from) + part2.substr(cut_to));
    ASSERT_EQ(run_xavro({"report"}, receiver.path()).exit_code, 11);

    write_file(sender / "report.err", read_file(receiver / "report.err"));
    ASSERT_EQ(run_xavro({"report.err", "-s", "20"}, sender.path()).exit_code, 0);
    std::string log = "From: DL1ABC\r\nSubject: corrections for report.dat\r\n\r\n";
    std::vector<std::string> corrections = {"report.cor", "report.c01", "report.c02", "report.c03"};
    for (const std::string& name : corrections) {
        ASSERT_TRUE(file_exists(sender / name)) << name;
        log += read_file(sender / name) + "\r\nDB0XYZ> \r\n";
    }
    ASSERT_FALSE(file_exists(sender / "report.c04"));
    write_file(receiver / "mail.x", log);

    EXPECT_EQ(run_xavro({"mail.x"}, receiver.path()).exit_code, 0);
    for (const std::string& name : corrections) EXPECT_EQ(read_file(receiver / name), read_file(sender / name)) << name;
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
        std::vector<typed_key> keys;
        int exit_code;
        std::vector<std::string> files;
        std::string console;                                   // a piece of what the user sees
        std::vector<std::string> kept_before = {"notes.p01"};  // there before the run, holding "kept"
    };
    const std::vector<query_case> cases = {
        {"yes",
         {{query, "y"}},
         0,
         {"log.txt", "notes.p01", "notes.p02", "notes.p03"},
         "yes\n\nFile         Length Lines\n------------ ------ -----\nnotes.p01 "},
        {"no, then ENTER",
         {{query, "n"}, {"ENTER to break : ", "\r"}},
         10,
         {"log.txt", "notes.p01"},
         "no\nEnter new name (max 12 chars)\nor simply press ENTER to break : \nBreak.\n"},
        {"no, then a new name",
         {{query, "n"}, {"ENTER to break : ", "other.p01\r"}},
         0,
         {"log.txt", "notes.p01", "notes.p02", "notes.p03", "other.p01"},
         "\nFile         Length Lines\n------------ ------ -----\nnotes.p01 "},
        // "always" answers the query of every later file of the run.
        {"always",
         {{query, "a"}},
         0,
         {"log.txt", "notes.p01", "notes.p02", "notes.p03"},
         "Existing 'notes.p03' overwritten with new file.\n",
         {"notes.p01", "notes.p03"}},
    };
    for (const query_case& c : cases) {
        SCOPED_TRACE(c.answer);
        scratch_dir dir;
        write_file(dir / "log.txt", parts[0] + parts[1] + parts[2]);
        for (const std::string& name : c.kept_before) write_file(dir / name, "kept");
        const run_output run = run_xavro_on_terminal({"log.txt", "-x"}, dir.path(), c.keys);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(list_dir(dir.path()), c.files);
        EXPECT_NE(without_cr(run.console).find(c.console), std::string::npos) << without_cr(run.console);
        if (c.answer == "yes" || c.answer == "always") {
            EXPECT_EQ(read_file(dir / "notes.p01"), parts[0]);
        } else {
            EXPECT_EQ(read_file(dir / "notes.p01"), "kept");
        }
        if (c.answer == "always") {
            EXPECT_EQ(read_file(dir / "notes.p03"), parts[2]);
            EXPECT_EQ(run.console.find(query), run.console.rfind(query)) << "asked more than once";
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
    const std::string log =
        " go_info. CAP.LOG\r\nsome info\r\n stop_info.\r\n go_info. NOTE.TXT\r\nnote\r\n stop_info.\r\n";
    write_file(dir / "cap.log", log);
    const run_output run = run_xavro({"cap.log", "-x"}, dir.path());
    EXPECT_EQ(run.exit_code, 2) << run.console;  // not every file could be written
    EXPECT_EQ(read_file(dir / "cap.log"), log);
    EXPECT_NE(run.console.find("'cap.log' is being read. Lines passed over."), std::string::npos) << run.console;
    // Nothing was overwritten, and nothing says so.
    EXPECT_EQ(run.console.find("overwritten"), std::string::npos) << run.console;
    EXPECT_EQ(read_file(dir / "note.txt"), "note\r\n");
}

}  // namespace
}  // namespace xavro::testing

namespace xavro::testing {
namespace {

// The lines of a text file as the encoder writes them, without line ends.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string text_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// A character in the header's columns that is another one there: the line
// no longer passes its checks.
std::string changed(std::string line, std::initializer_list<std::size_t> columns) {
    for (const std::size_t column : columns) line[column] = line[column] == 'X' ? 'Y' : 'X';
    return line;
}

// Three parts of notes.txt (20, 20 and 9 data lines) as the sender made them.
struct three_parts {
    std::string sent = random_bytes(3000, 21);
    std::vector<std::string> parts = encoded_parts("notes.txt", sent, {"-s", "20"});
    std::vector<std::vector<std::string>> lines;
    three_parts() {
        for (const std::string& part : parts) lines.push_back(lines_of(part));
    }
};

enum class comes_out { as_sent, as_logged, without_footer, not_written };

// A footer and the header after it lost in one go: part 1's lines and part
// 2's follow one another in the log. Line numbers tell them apart; a part
// whose header was lost or damaged is kept when its footer and another
// part's header name it beyond doubt, else its lines are left out.
TEST(ExtractEndToEnd, LostOrDamagedHeadersNeverMergePartsNorCostMoreThanThemselves) {
    const three_parts set;
    ASSERT_EQ(set.parts.size(), 3u);
    struct damage {
        int part;
        int line;        // index in the part's lines; -1 for the footer
        std::string to;  // the line as it arrives, empty when it is lost
    };
    const std::string& header2 = set.lines[1][0];
    const std::string& header3 = set.lines[2][0];
    struct header_case {
        std::string what;
        std::vector<damage> damages;
        std::vector<comes_out> parts;
        int decoded;  // exit status of the decoding after, -1 when it is not tried
        std::string said;
        bool converted = false;  // a gateway turned the log's lines into UTF-8
    };
    const std::vector<header_case> cases = {
        {"footer of 1 and header of 2 lost",
         {{0, -1, ""}, {1, 0, ""}},
         {comes_out::without_footer, comes_out::as_sent, comes_out::as_sent},
         0,
         ""},
        {"header of 2 lost",
         {{1, 0, ""}},
         {comes_out::as_sent, comes_out::as_sent, comes_out::as_sent},
         0,
         "notes.p02    its header was lost; made anew from its footer and the other parts."},
        {"header of 1 lost: its extended-name line stays",
         {{0, 0, ""}},
         {comes_out::as_sent, comes_out::as_sent, comes_out::as_sent},
         0,
         ""},
        {"header of 2 lost in a log converted to UTF-8",
         {{1, 0, ""}},
         {comes_out::as_sent, comes_out::as_sent, comes_out::as_sent},
         0,
         "",
         true},
        {"header of 2 damaged beyond repair",
         {{1, 0, changed(header2, {9, 12})}},
         {comes_out::as_sent, comes_out::as_sent, comes_out::as_sent},
         0,
         ""},
        {"one character of part 3's name changed",
         {{2, 0, changed(header3, {20})}},
         {comes_out::as_sent, comes_out::as_sent, comes_out::as_logged},
         0,
         ""},
        {"two characters of part 3's name changed",
         {{2, 0, changed(header3, {20, 21})}},
         {comes_out::as_sent, comes_out::as_sent, comes_out::as_sent},
         0,
         ""},
        {"header and footer of 2 lost",
         {{1, 0, ""}, {1, -1, ""}},
         {comes_out::as_sent, comes_out::not_written, comes_out::as_sent},
         -1,
         "20 data lines without a header are left out"},
        {"header of 2 lost, no other part's footer to confirm the set",
         {{1, 0, ""}, {0, -1, ""}, {2, -1, ""}},
         {comes_out::without_footer, comes_out::not_written, comes_out::without_footer},
         -1,
         "20 data lines without a header are left out"},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> logged = set.lines;
        for (const damage& d : c.damages) {
            std::vector<std::string>& lines = logged[static_cast<std::size_t>(d.part)];
            const std::size_t at = d.line < 0 ? lines.size() - 1 : static_cast<std::size_t>(d.line);
            lines[at] = d.to.empty() ? std::string("\x01") : d.to;  // marked, taken out below
        }
        std::string log = "DB0XYZ> R 12-14\r\n";
        for (std::vector<std::string>& lines : logged) {
            lines.erase(std::remove(lines.begin(), lines.end(), std::string("\x01")), lines.end());
            for (const std::string& line : lines) {
                std::string utf8(line.size() * 3, '\0');
                utf8.resize(convert_to_utf8(line, text_charset::cp437, utf8.data()));
                log += (c.converted ? utf8 : line) + "\r\n";
            }
        }
        scratch_dir dir;
        write_file(dir / "cap.log", log);
        const run_output run = run_xavro({"cap.log", "-x"}, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        for (std::size_t part = 0; part < 3; ++part) {
            const std::string name = "notes.p0" + std::to_string(part + 1);
            SCOPED_TRACE(name);
            std::vector<std::string> without_footer = set.lines[part];
            without_footer.pop_back();
            switch (c.parts[part]) {
            case comes_out::as_sent:
                EXPECT_EQ(read_file(dir / name), set.parts[part]);
                break;
            case comes_out::as_logged:
                EXPECT_EQ(read_file(dir / name), text_of(logged[part]));
                break;
            case comes_out::without_footer:
                EXPECT_EQ(read_file(dir / name), text_of(without_footer));
                break;
            case comes_out::not_written:
                EXPECT_FALSE(file_exists(dir / name));
                break;
            }
        }
        const auto written = std::count_if(c.parts.begin(), c.parts.end(),
                                           [](comes_out part) { return part != comes_out::not_written; });
        EXPECT_EQ(list_dir(dir.path()).size(), 1u + static_cast<std::size_t>(written)) << run.console;
        if (!c.said.empty()) {
            EXPECT_NE(run.console.find(c.said), std::string::npos) << run.console;
        }
        if (c.decoded >= 0) {
            const run_output decoded = run_xavro({"notes"}, dir.path());
            EXPECT_EQ(decoded.exit_code, c.decoded) << decoded.console;
            EXPECT_EQ(read_file(dir / "notes.txt"), set.sent);
        }
    }
}

// Mailbox prompts and garbled frames between the lines of a part are no
// end of it: every line of the part is extracted, and the file decodes.
TEST(ExtractEndToEnd, JunkFramesBetweenLinesLoseNoLine) {
    const three_parts set;
    const std::vector<std::string> junk = {"DB0XYZ> ",
                                           "go_on, 73 de DL1ABC",
                                           "<Return>=more, A=abort >",
                                           std::string("\x9f\x32 frame cut by a NUL \0 and more", 33),
                                           std::string(60, '\xdb') + "\xfc\xb0",
                                           std::string("\0led by a NUL", 13)};
    std::string log;
    for (const std::vector<std::string>& lines : set.lines)
        for (std::size_t i = 0; i < lines.size(); ++i) {
            log += lines[i] + "\r\n";
            if (i % 4 == 3) log += junk[i / 4 % junk.size()] + "\r\n";
        }
    scratch_dir dir;
    write_file(dir / "cap.log", log);
    const run_output run = run_xavro({"cap.log", "-x"}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    for (std::size_t part = 0; part < 3; ++part) {
        const std::string text = read_file(dir / ("notes.p0" + std::to_string(part + 1)));
        for (const std::string& line : set.lines[part])
            EXPECT_NE(text.find(line + "\r\n"), std::string::npos) << "part " << part + 1;
    }
    const run_output decoded = run_xavro({"notes"}, dir.path());
    EXPECT_EQ(decoded.exit_code, 0) << decoded.console;
    EXPECT_EQ(read_file(dir / "notes.txt"), set.sent);
}

// Of two copies of one part in a log the one with more intact lines is
// kept, whichever comes first; a damaged header starts no file at all.
TEST(ExtractEndToEnd, ADamagedOrShorterCopyNeverReplacesAWholePart) {
    const three_parts set;
    const std::vector<std::string>& part1 = set.lines[0];
    const std::vector<std::string> short_copy(part1.begin(), part1.begin() + 7);  // header, name, 5 lines
    std::vector<std::string> damaged_copy = short_copy;
    damaged_copy[0] = changed(part1[0], {12, 40});  // still "001", but "of" and the lines field hit
    damaged_copy.erase(damaged_copy.begin() + 1);
    struct copy_case {
        std::string what;
        std::string log;
        std::string said;
    };
    const std::string rest = set.parts[1] + set.parts[2];
    const std::vector<copy_case> cases = {
        {"a damaged duplicate header and some lines after the whole part", set.parts[0] + text_of(damaged_copy) + rest,
         "\a5 data lines without a header are left out"},
        {"a shorter copy after the whole part", set.parts[0] + text_of(short_copy) + rest,
         "notes.p01    not used: the copy before it holds as many intact lines or more."},
        {"the whole part after a shorter copy", text_of(short_copy) + set.parts[0] + rest, "notes.p01 "},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        write_file(dir / "cap.log", c.log);
        const run_output run = run_xavro({"cap.log", "-x"}, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"cap.log", "notes.p01", "notes.p02", "notes.p03"}));
        EXPECT_EQ(read_file(dir / "notes.p01"), set.parts[0]) << run.console;
        EXPECT_NE(run.console.find(c.said), std::string::npos) << run.console;
    }
}

}  // namespace
}  // namespace xavro::testing

namespace xavro::testing {
namespace {

// The names in start lines as the manual states them: any report is
// extracted, what the filter leaves out is no concern of the result, and a
// name beginning with "." is passed over with a message (status 2).
TEST(ExtractEndToEnd, StartLineNamesFollowTheManual) {
    const std::string report = " go_text. LOG FILE.ERR\r\nXAVRO error report: LOG_FILE.TXT 08A\r\n stop_text.\r\n";
    const std::string own = " go_info. README.XMF\r\nnot a metafile\r\n stop_info.\r\n";
    const std::string hidden = " go_info. .HIDDEN\r\nset -x\r\n stop_info.\r\n";
    const std::string part = encoded_parts("photo.jpg", random_bytes(500, 8), {})[0];
    // Numbers no recovery file's name carries: cut to three characters,
    // 0x110 would be written as recovery file 0x11.
    const auto recovery = [](const char* number) {
        return std::string(" go_fec. ") + number +
               " of 300 PHOTO.JPG    0000500 01A (XAVRO v2.2)\r\nlines\r\n"
               " stop_fec. (PHOTO.F01/2C) [0]\r\n";
    };
    struct name_case {
        std::string log;
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> files;
        std::string said;  // a piece of the console, or what must not be there after "!"
    };
    const std::vector<name_case> cases = {
        {report, {"cap.log", "-x"}, 0, {"cap.log", "log_file.err"}, "!passed over"},
        {own + part, {"cap.log", "-x", "photo"}, 0, {"cap.log", "photo.xav"}, "!passed over"},
        {own + part, {"cap.log", "-x"}, 2, {"cap.log", "photo.xav"}, "readme.xmf   passed over"},
        {hidden + part, {"cap.log", "-x"}, 2, {"cap.log", "photo.xav"}, ".hidden      passed over"},
        {recovery("272") + part,
         {"cap.log", "-x"},
         2,
         {"cap.log", "photo.xav"},
         "photo        passed over: recovery file 272; names are numbered 1 to ff only."},
        {recovery("000") + part,
         {"cap.log", "-x"},
         2,
         {"cap.log", "photo.xav"},
         "photo        passed over: recovery file 0; names are numbered 1 to ff only."},
        {recovery("255") + part, {"cap.log", "-x"}, 0, {"cap.log", "photo.fff", "photo.xav"}, "!passed over"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.log.substr(0, c.log.find('\r')) + (c.args.size() > 2 ? " with a filter" : ""));
        scratch_dir dir;
        write_file(dir / "cap.log", c.log);
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, c.exit_code) << run.console;
        EXPECT_EQ(list_dir(dir.path()), c.files) << run.console;
        if (c.said[0] == '!') {
            EXPECT_EQ(run.console.find(c.said.substr(1)), std::string::npos) << run.console;
        } else {
            EXPECT_NE(run.console.find(c.said), std::string::npos) << run.console;
        }
    }
}

// A report that finds every number of its name taken is passed over: no
// name past .eff, which no join and no correction would look for.
TEST(ExtractEndToEnd, RepeatedReportsAreNumberedUpToEff) {
    scratch_dir dir;
    write_file(dir / "test.err", "first");
    for (unsigned n = 1; n <= 0xFE; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "test.e%02x", n);
        write_file(dir / name, "earlier");
    }
    const std::string report = " go_text. TEST.ERR\r\nXAVRO error report: TEST.TXT 08A\r\n stop_text.\r\n";
    write_file(dir / "cap.log", report + report);
    const run_output run = run_xavro({"cap.log", "-x"}, dir.path());
    EXPECT_EQ(run.exit_code, 2) << run.console;
    EXPECT_EQ(read_file(dir / "test.eff"), report);
    EXPECT_FALSE(file_exists(dir / "test.e100"));
    EXPECT_EQ(list_dir(dir.path()).size(), 257u);
    EXPECT_NE(run.console.find("test.err     passed over: its numbers are all taken."), std::string::npos)
        << run.console;
}

// A file is written aside and takes its name only once whole: a write that
// fails leaves the older file as it was, and nothing beside it.
TEST(ExtractEndToEnd, AFailedWriteLeavesTheOlderFileInPlace) {
    XAVRO_SKIP_ON_WINDOWS("a file size limit (setrlimit) that makes writes fail");
    const std::vector<std::string> parts = encoded_parts("notes.txt", random_bytes(3000, 5), {"-s", "20"});
    scratch_dir dir;
    write_file(dir / "cap.log", parts[0]);
    write_file(dir / "notes.p01", "kept");
    run_limits limits;
    limits.file_size = 1000;  // below the log's size, which is only read
    const limited_output run = run_xavro_limited({"cap.log", "-x", "-y"}, dir.path(), limits);
    EXPECT_EQ(run.exit_code, 1) << run.console;
    EXPECT_EQ(read_file(dir / "notes.p01"), "kept");
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"cap.log", "notes.p01"}));
}

}  // namespace
}  // namespace xavro::testing

namespace xavro::testing {
namespace {

// Extraction takes the lock of each transfer it writes files of: while
// another run holds it, that transfer's files are passed over, the others
// written.
TEST(ExtractEndToEnd, ATransferInUseByAnotherRunIsPassedOver) {
    const std::vector<std::string> held = encoded_parts("held.dat", random_bytes(9000, 3), {});
    const std::vector<std::string> free = encoded_parts("free.dat", random_bytes(3000, 4), {});
    scratch_dir receiver;
    std::string log;
    for (const std::string& part : held) log += part + "\r\n";
    for (const std::string& part : free) log += part + "\r\n";
    write_file(receiver / "capture.txt", log);
    file_lock lock;
    ASSERT_EQ(take_file_lock(lock, receiver / "held.lk$", 0), lock_status::taken);
    const run_output extracted = run_xavro({"capture.txt", "-x"}, receiver.path());
    release_file_lock(lock);
    EXPECT_EQ(extracted.exit_code, 2) << extracted.console;
    EXPECT_NE(extracted.console.find("'held.p01' is in use by another run of XAVRO. Lines passed over."),
              std::string::npos)
        << extracted.console;
    EXPECT_FALSE(file_exists(receiver / "held.p01"));
    EXPECT_TRUE(file_exists(receiver / "free.xav"));
}

}  // namespace
}  // namespace xavro::testing
