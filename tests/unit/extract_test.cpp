// The log extractor on captured mailbox sessions: what it writes, under which
// names, and the table it shows.
#include <gtest/gtest.h>
#include "support/system_calls.h"
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/settings.h"
#include "code/code.h"
#include "extract/extract.h"
#include "extract/log_lines.h"
#include "support/test_support.h"

namespace xavro {
namespace {

using testing::file_exists;
using testing::list_dir;
using testing::read_file;
using testing::scratch_dir;
using testing::write_file;

// The banner is printed before the log is opened: it also stands in front of the message about a
// log that can't be opened, where the table head is absent.
constexpr char banner[] = "\n--------------------\nXAVRO file extractor\n--------------------\n";
constexpr char head[] = "File         Length Lines\n------------ ------ -----\n";

// Collects everything said on the console stream during a test.
class console_capture {
public:
    // stream_ is built before this body runs, so get() has a stream to give. A settings reset
    // belongs before the capture, not inside its lifetime.
    console_capture() { start_up_settings().console = stream_.get(); }
    // The body runs before stream_ is destroyed, so the settings never point to a dead stream.
    ~console_capture() { start_up_settings().console = stdout; }
    std::string text() { return stream_.text(); }

private:
    testing::memory_stream stream_;
};

// One part of an encoded file as the encoder writes it, CR LF line ends.
std::string encoded_part(const std::string& data, int part, int parts, int lines_per_part) {
    // Rounds up to whole lines of 62 bytes: 300 bytes give 361 / 62 = 5.
    const int total_lines = static_cast<int>((data.size() + 61) / 62);
    const int first = (part - 1) * lines_per_part;
    const int count = std::min(lines_per_part, total_lines - first);
    char line[80];
    std::string text;
    // Appends whatever the shared buffer holds, so each format or pack call must be followed by
    // its own add() before the next one overwrites line.
    const auto add = [&] { text += std::string(line) + "\r\n"; };
    format_header_line(line, part, parts, "TEST.TXT", static_cast<long>(data.size()), static_cast<unsigned>(count * 64),
                       static_cast<unsigned>(lines_per_part));
    add();
    // Only the first part carries the extended name. This is why part 1 has 5 lines in the
    // expected tables and part 2, with as many data lines, has 4.
    if (part == 1) {
        format_extended_name_line(line, "test.txt");
        add();
    }
    for (int i = 0; i < count; ++i) {
        // Starts as zeros, so the last line is padded: of 300 bytes, 4 * 62 = 248 are gone by
        // then, leaving 52 and 10 zeros.
        std::uint8_t bytes[62] = {};
        const std::size_t offset = static_cast<std::size_t>(first + i) * 62;
        for (std::size_t k = 0; k < 62 && offset + k < data.size(); ++k)
            bytes[k] = static_cast<std::uint8_t>(data[offset + k]);
        // The number is i and not first + i, because line numbers start again at 0 in every part.
        pack_line(bytes, static_cast<unsigned>(i), line);
        add();
    }
    format_footer_line(line, "TEST", part, parts, 0x5A2B3C4D);
    add();
    return text;
}

// A report's second line carries the long name and runs past 80 characters.
std::string error_report(const std::string& list) {
    // The list must bring its own CR LF ends. The CRC text is the same for any list, and the cases
    // still expect the report to be written as it came. With one part and one missing line it
    // comes to 183 bytes.
    return " go_text. TEST.ERR\r\n"
           "XAVRO error report: TEST.TXT 002 /" +
           std::string(70, 'n') + "/ 300\r\n" + list + "[5A2B3C4D]\r\n00\r\nCRC 1A2B\r\n stop_text.\r\n";
}

std::string correction_file(const std::string& part_line) {
    std::uint8_t bytes[62] = {1, 2, 3};
    char coded[80];
    pack_line(bytes, 3, coded);
    return " go_text. TEST.COR\r\nXAVRO correction: TEST.TXT 300 002 [5A2B3C4D]\r\n" + part_line + "\r\n L003:\r\n" +
           coded + "\r\n P00:\r\nCRC 0F0F\r\n stop_text.\r\n";
}

// The same text with its CR LF line ends replaced.
std::string with_line_ends(std::string text, const std::string& line_end) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a full CR LF pair is replaced, and the extra step over the LF keeps it from being
        // copied as well. A CR or LF standing alone passes unchanged.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += line_end;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct extract_run {
    result_code result;
    std::string console;
};

class Extract : public ::testing::Test {
protected:
    // The reset comes first, as it would undo the settings made after it. The output goes to a
    // directory of its own beside the log, so a listing of it shows just what the extractor wrote.
    void SetUp() override {
        reset_settings();
        start_up_settings().assume_yes = true;
        std::filesystem::create_directory(dir / "out");
        start_up_settings().output_dir = dir / "out/";
    }
    void TearDown() override { reset_settings(); }

    // Each call overwrites the log and starts with new overwrite_queries, so no answer carries
    // over from one run to the next. Files in the output directory stay, and a test that needs it
    // empty has to clear it. The console text is copied out before the capture ends.
    extract_run extract(const std::string& log, const std::optional<std::string>& filter = std::nullopt) {
        write_file(log_path(), log);
        console_capture console;
        overwrite_queries queries;
        const result_code result = extract_files(log_path(), filter, queries);
        return {result, console.text()};
    }
    std::string log_path() const { return dir / "log.txt"; }
    std::string out(const std::string& name) const { return dir / ("out/" + name); }
    std::string scanning() const { return "\nScanning '" + log_path() + "' for XAVRO-files.\n\n" + head; }

    scratch_dir dir;
    const std::string data = testing::random_bytes(300, 7);  // 5 lines: parts of 2, 2 and 1
};

TEST_F(Extract, MailboxSessionGivesEveryFileWithCrLfLineEnds) {
    const std::string p1 = encoded_part(data, 1, 3, 2), p2 = encoded_part(data, 2, 3, 2),
                      p3 = encoded_part(data, 3, 3, 2);
    const std::string report = error_report("01\r\n003 FFF\r\n");
    const std::string correction = correction_file(" P01:");
    // The log mixes three kinds of line ends with lines that must not start a file: "go_home" and
    // a go_text line without a usable file name. The row of 200 equals signs is longer than the 80
    // character buffers the coded lines are made in.
    const std::string log =
        "*** Connected to DB0XYZ\r\nFrom: DL1ABC @ DB0XYZ\r\nTo: ALL\r\nSubject: test.txt 1/3\r\n\r\n" + p1 + "\r\n" +
        std::string(200, '=') + "\r\nDB0XYZ> R 1235\r\ngo_home\r\n\r\n" +
        with_line_ends(p2.substr(1), "\n") +  // the capture lost the header's leading blank
        "\nDB0XYZ>\n go_text. no report here\n" + with_line_ends(p3, "\r") + "\r73 de DL1ABC\r\n\r\n" +
        with_line_ends(report, "\n") + "Subject: correction\r\n" + correction + "DB0XYZ> B\r\n";

    const extract_run run = extract(log);

    EXPECT_EQ(run.result, result_code::ok);
    EXPECT_EQ(list_dir(dir / "out"),
              (std::vector<std::string>{"test.cor", "test.err", "test.p01", "test.p02", "test.p03"}));
    EXPECT_EQ(read_file(out("test.p01")), p1);
    // Compared with the part as encoded, so the extractor has to put back the leading blank of the
    // header and turn the LF ends into CR LF.
    EXPECT_EQ(read_file(out("test.p02")), p2);
    EXPECT_EQ(read_file(out("test.p03")), p3);
    EXPECT_EQ(read_file(out("test.err")), report);
    EXPECT_EQ(read_file(out("test.cor")), correction);
    // The report's long second line arrives as two pieces, each counted.
    EXPECT_EQ(run.console, banner + scanning() +
                               "test.p01        355     5\n"
                               "test.p02        284     4\n"
                               "test.p03        213     3\n"
                               "test.err        183     9\n"
                               "test.cor        183     8\n"
                               "------------ ====== -----\n"
                               "      Total:   1218\n"
                               "\nAll done!\n");
}

TEST_F(Extract, RepeatedReportsAndContinuationFilesGetNumberedNames) {
    // This file is there before the run and must survive it even with assume_yes set: the report
    // for the same name goes to other.e01.
    write_file(out("other.err"), "kept");
    // Three receivers' reports of one file: each misses other lines.
    const std::string report = error_report("01\r\n003 FFF\r\n");
    // Reports and corrections alternate to show that each kind is numbered on its own. The first
    // keeps .err or .cor, the second gets 01 and the third 02 behind the first letter of the
    // extension.
    const std::string log = report + correction_file(" P01:") + error_report("01\r\n004 FFF\r\n") +
                            correction_file(" P02:") + error_report("02\r\n003 FFF\r\n") + correction_file(" P03:") +
                            " go_text. OTHER.ERR\r\nXAVRO error report: OTHER.TXT 002 300\r\n stop_text.\r\n";

    const extract_run run = extract(log);

    EXPECT_EQ(run.result, result_code::ok);
    EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"other.e01", "other.err", "test.c01", "test.c02",
                                                               "test.cor", "test.e01", "test.e02", "test.err"}));
    EXPECT_EQ(read_file(out("other.err")), "kept");
    EXPECT_EQ(read_file(out("test.c02")), correction_file(" P03:"));
    EXPECT_EQ(read_file(out("test.e02")), error_report("02\r\n003 FFF\r\n"));
    EXPECT_NE(run.console.find("test.c01        183     8\n"), std::string::npos);
    EXPECT_NE(run.console.find("test.e02        183     9\n"), std::string::npos);
}

TEST_F(Extract, InfoFileKeepsOnlyTheLinesBetweenItsFramingLines) {
    const extract_run run = extract(
        "Welcome\r\n go_info. NOTES.TXT\r\nLine one\r\nLine two\r\n stop_info.\r\nafter\r\n");

    // Unlike parts, reports and corrections, an info file loses its go_info and stop_info lines.
    // Two lines of 8 characters and CR LF make the 20 bytes in the table.
    EXPECT_EQ(read_file(out("notes.txt")), "Line one\r\nLine two\r\n");
    EXPECT_EQ(run.console, banner + scanning() +
                               "notes.txt        20     2\n"
                               "------------ ====== -----\n"
                               "      Total:     20\n"
                               "\nAll done!\n");
}

TEST_F(Extract, FileWithoutStopLineEndsAtNextStartOrEndOfLog) {
    const std::string p1 = encoded_part(data, 1, 3, 2), p2 = encoded_part(data, 2, 3, 2);
    // Leaves the header, the name line and two data lines, 4 * 71 = 284 bytes. The header of part
    // 2 then follows at once and has to close part 1.
    const std::string p1_cut = p1.substr(0, p1.find(" stop_XQ"));  // a new start line before its footer
    // Keeps the header, one data line and 30 characters of the next, 172 bytes in all. The broken
    // line is written as it is, without an added line end, and counts as the third line.
    const std::string p2_cut = p2.substr(0, 71 * 2 + 30);          // capture ended inside a line

    const extract_run run = extract(p1_cut + p2_cut);

    EXPECT_EQ(read_file(out("test.p01")), p1_cut);
    EXPECT_EQ(read_file(out("test.p02")), p2_cut);
    // The dash at the end of a row marks a file that had no stop line. Its bytes still count in
    // the total: 284 + 172 = 456.
    EXPECT_EQ(run.console, banner + scanning() +
                               "test.p01        284     4 -\n"
                               "test.p02        172     3 -\n"
                               "------------ ====== -----\n"
                               "      Total:    456\n"
                               "\nAll done!\n");
}

TEST_F(Extract, FilterTextPassesOverOtherNamesWhateverItsCase) {
    const std::string p2 = encoded_part(data, 2, 3, 2);
    const std::string log = encoded_part(data, 1, 3, 2) + p2 + encoded_part(data, 3, 3, 2);

    const extract_run run = extract(log, "P02");

    EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"test.p02"}));
    EXPECT_EQ(read_file(out("test.p02")), p2);
    // A file passed over keeps its row, with dashes for length and lines, but is not created and
    // adds nothing to the total.
    EXPECT_EQ(run.console, banner + scanning() +
                               "test.p01     ------ -----\n"
                               "test.p02        284     4\n"
                               "test.p03     ------ -----\n"
                               "------------ ====== -----\n"
                               "      Total:    284\n"
                               "\nAll done!\n");
}

TEST_F(Extract, NothingFoundSaysSo) {
    const std::string log = "From: DL1ABC\r\n go_text. hello\r\n stop_text.\r\ngo_away\r\n";
    const extract_run all = extract(log);
    // A log with nothing in it to extract is no failure for the calling program.
    EXPECT_EQ(exit_status(all.result), 0);
    EXPECT_EQ(all.console, banner + scanning() + "No files found....\n");

    // The part is found but the filter rejects it, which gives a row of dashes and another closing
    // message than an empty search.
    const extract_run matching = extract(encoded_part(data, 1, 3, 2), "readme");
    EXPECT_EQ(matching.console, banner + scanning() + "test.p01     ------ -----\nNo matching files found....\n");
    EXPECT_TRUE(list_dir(dir / "out").empty());
}

TEST_F(Extract, MissingLogIsReported) {
    // Does without the fixture's extract(), which would write the log first.
    console_capture console;
    overwrite_queries queries;
    EXPECT_EQ(extract_files(dir / "absent.log", std::nullopt, queries), result_code::cannot_open);
    EXPECT_EQ(console.text(), std::string(banner) + "\a\n'" + (dir / "absent.log") + "': Can't open. Break.\n");
}

// Names come from the log, which anybody may have written: whatever a start
// line says, the file lands in the output directory under a plain name.
TEST_F(Extract, HostileStartLinesNeverLeaveTheOutputDirectory) {
    // A part's header is believed only when its checks hold: the hostile
    // names come in headers made as a sender makes them.
    const auto header = [](const std::string& name) {
        char line[80];
        format_header_line(line, 1, 2, name, 300, 2 * 64, 2);
        return std::string(line);
    };
    struct hostile_case {
        std::string start_line;
        std::string name;                       // empty: no file is started
        std::optional<std::string> on_windows;  // where Windows keeps the name for a device
        result_code result = result_code::ok;
    };
    // Path parts are cut from the name, and characters unfit for a file name become underscores:
    // the four behind the A in "A\x01\xff*?" give a____. A dot name is refused with cannot_open,
    // while a start line that yields no name is ignored and the result stays ok.
    const std::vector<hostile_case> cases = {
        {"go_text. ../../x.ERR", "x.err"},
        {" go_text. /etc/x.COR", "x.cor"},
        {" go_text. ..ERR", "", {}, result_code::cannot_open},  // hidden: passed over with a message
        {" go_text. .ERR", "", {}, result_code::cannot_open},
        {" go_info. ..", "", {}, result_code::cannot_open},
        {" go_info. /", ""},
        {" go_info.", ""},
        {header("../../etc/pw"), "_.p01"},
        {header("/etc/passwd"), "pas.p01"},
        {header(".."), "_.p01"},
        {header("A\x01\xff*?.TXT"), "a____.p01"},
        {" go_XQ. 001 of 002 " + std::string(300, 'A'), ""},  // no header's checks hold
        {" go_XQ. " + std::string(300, '9') + " of 002 X.TXT", ""},
        {" go_XQ. 001 of", ""},
        {" go_text. " + std::string(300, 'C') + ".ERR", ""},
        {header("CON.TXT"), "con.p01", ""},
        {" go_text. NUL.ERR", "nul.err", ""},
        {" go_info. Com1.INF", "com1.inf", ""},
        {header("LPT9"), "lpt9.p01", ""},
    };
    // Taken by copy, as the expected name is replaced on Windows. There an empty on_windows means
    // that no file may be started, while elsewhere the device names are ordinary file names.
    for (hostile_case c : cases) {
        if (XAVRO_TEST_ON_WINDOWS && c.on_windows) c.name = *c.on_windows;
        SCOPED_TRACE(c.start_line);
        // Clears what the case before has left, or its file would appear in this listing and could
        // change the name given to the next one.
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        const extract_run run = extract(c.start_line + "\r\ncontent\r\n stop_text.\r\n");
        EXPECT_EQ(run.result, c.result) << run.console;
        // Lists the directory above the output, where a name that climbed one level would show up.
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"log.txt", "out"}));
        if (c.name.empty()) {
            EXPECT_TRUE(list_dir(dir / "out").empty());
        } else {
            EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{c.name});
        }
    }
}

TEST_F(Extract, FileThatCannotBeCreatedIsReportedAndPassedOver) {
    // A directory under the name of the first part keeps that file from being created, whatever
    // rights the test runs with.
    std::filesystem::create_directory(out("test.p01"));
    const std::string p2 = encoded_part(data, 2, 3, 2);
    const extract_run run = extract(encoded_part(data, 1, 3, 2) + p2);

    // The later part is still written, but the result must keep the earlier failure.
    EXPECT_EQ(run.result, result_code::cannot_open);  // not every file could be written
    EXPECT_EQ(read_file(out("test.p02")), p2);
    EXPECT_NE(run.console.find("'" + out("test.p01") + "' is not a regular file."), std::string::npos);
    EXPECT_NE(run.console.find("test.p02        284     4\n"), std::string::npos);
}

#if !defined(_WIN32)
// The disk is full after 250 bytes of any file: more than the console
// says, less than the part.
void extract_onto_full_disk(const std::string& log) {
    // EXPECT_EXIT matches its pattern against stderr, so the console has to go there.
    start_up_settings().console = stderr;
    // By default this signal ends the process. When it is ignored, the write beyond the limit
    // fails with an error instead, which the extractor can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{250, 250};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
        overwrite_queries queries;
        (void)extract_files(log, std::nullopt, queries);
    } catch (const write_failure&) {
        // The limit, the ignored signal and this exit stay within the child process of the death
        // test. A run without a write failure leaves with 0 below, and so fails the expected code
        // 1.
        std::exit(exit_status(result_code::write_failed));
    }
    std::exit(0);
}
#endif

TEST_F(Extract, WriteFailureEndsTheJob) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a file size limit (setrlimit): Windows limits no file's size";
#else
    // Written by the parent, before any limit applies: the log itself has 355 bytes, more than the
    // 250 allowed later.
    write_file(log_path(), encoded_part(data, 1, 3, 2));
    EXPECT_EXIT(extract_onto_full_disk(log_path()), ::testing::ExitedWithCode(1),
                "Write error. Can't continue. Break.");
#endif
}

}  // namespace
}  // namespace xavro

namespace xavro {
namespace {

// Puts '!' in the column, or '#' where a '!' already stands, so the line really changes. The
// column must lie inside the line.
std::string with_change(std::string line, std::size_t column) {
    line[column] = line[column] == '!' ? '#' : '!';
    return line;
}

// What the extractor believes of a received line: only what holds its
// checks, or holds them after one character is repaired.
TEST(LogLines, LinesAreBelievedOnlyWhenTheirChecksHold) {
    std::uint8_t bytes[62] = {9, 8, 7};
    char coded[80];
    pack_line(bytes, 5, coded);
    // Copied out at once, since the next format call reuses the buffer.
    const std::string data = coded;
    format_extended_name_line(coded, "notes.txt");
    const std::string name_line = coded;
    struct data_case {
        std::string what;
        std::string line;
        bool plausible;
    };
    const std::vector<data_case> data_cases = {
        {"as sent", data + "\n", true},
        {"one character changed", with_change(data, 30) + "\n", true},
        {"one character lost", data.substr(0, 20) + data.substr(21) + "\n", true},
        {"two characters changed", with_change(with_change(data, 10), 40) + "\n", false},
        {"without its line end", data, true},
        {"an extended-name line", name_line + "\n", false},
        {"a prompt", "<Return>=more, A=abort >\n", false},
    };
    for (const data_case& c : data_cases) {
        SCOPED_TRACE(c.what);
        const data_line d = read_data_line(c.line.c_str());
        EXPECT_EQ(d.plausible, c.plausible);
        if (c.plausible) {
            EXPECT_EQ(d.number, 5u);
            // The text must equal the line as sent, without a line end, also where a character was
            // changed or lost. The comparison thus covers the repair and not only the verdict.
            EXPECT_EQ(std::string(d.text.data(), d.text.size()), data);
        }
    }

    char header[80];
    // 3000 bytes take 49 lines, split into 20, 20 and 9. Part 2 is therefore full, and lines() and
    // lines_per_part are both 20 below.
    format_header_line(header, 2, 3, "NOTES.TXT", 3000, 20 * 64, 20);
    struct header_case {
        std::string what;
        std::string line;
        bool believed;
    };
    const std::vector<header_case> header_cases = {
        {"as sent", std::string(header) + "\n", true},
        {"one character of the name changed", with_change(header, 20) + "\n", true},
        {"two characters changed", with_change(with_change(header, 9), 20) + "\n", false},
        {"a data line", data + "\n", false},
    };
    for (const header_case& c : header_cases) {
        SCOPED_TRACE(c.what);
        const std::optional<part_identity> id = checked_part_header(c.line.c_str());
        // Has to stop the test on a mismatch, because id is dereferenced below whenever a header
        // is expected.
        ASSERT_EQ(id.has_value(), c.believed);
        if (c.believed) {
            EXPECT_EQ(id->header_name, "NOTES.TXT");
            EXPECT_EQ(id->stem, "NOTES");
            EXPECT_EQ(id->part, 2);
            EXPECT_EQ(id->parts, 3);
            EXPECT_EQ(id->length, 3000);
            EXPECT_EQ(id->lines_per_part, 20u);
            EXPECT_EQ(id->lines(), 20u);
        }
    }
    // The checks of this header hold, as it comes from the same formatter. It is refused for its
    // numbers alone, part 4 of 3.
    format_header_line(header, 4, 3, "NOTES.TXT", 3000, 20 * 64, 20);
    EXPECT_FALSE(checked_part_header(header)) << "a part past the last one";

    char footer[80], footer_with_check[80];
    format_footer_line(footer, "NOTES", 3, 3, 0x5A2B3C4D);
    format_footer_line(footer_with_check, "NOTES", 3, 3, 0x5A2B3C4D, 0x1234ABCDu);
    // A footer with the additional check value gives the same identity as one without, and so does
    // a footer with one changed character. Two changes, tried after the loop, are too many to
    // repair.
    for (const std::string& line :
         {std::string(footer) + "\n", with_change(footer, 12) + "\n", std::string(footer_with_check) + "\n"}) {
        const std::optional<footer_identity> id = checked_footer(line.c_str());
        ASSERT_TRUE(id);
        EXPECT_EQ(id->stem, "NOTES");
        EXPECT_EQ(id->part, 3);
        EXPECT_EQ(id->parts, 3);
        EXPECT_EQ(id->timestamp, 0x5A2B3C4Du);
    }
    EXPECT_FALSE(checked_footer(with_change(with_change(footer, 12), 14).c_str()));
}

TEST(LogLines, ANumberThatGoesBackBeginsTheNextPartUnlessTheLineRepeats) {
    // first sets the leading data byte, so two lines can share a number and still differ in
    // content.
    const auto line = [](unsigned number, std::uint8_t first) {
        std::uint8_t bytes[62] = {first};
        char coded[80];
        pack_line(bytes, number, coded);
        return read_data_line(coded);
    };
    line_sequence part;
    EXPECT_EQ(part.take(line(0, 1)), line_sequence::verdict::taken);
    EXPECT_EQ(part.take(line(3, 1)), line_sequence::verdict::taken);  // lines 1 and 2 lost
    EXPECT_EQ(part.take(line(3, 1)), line_sequence::verdict::repeat);
    EXPECT_EQ(part.take(line(0, 1)), line_sequence::verdict::repeat);
    EXPECT_EQ(part.take(line(1, 1)), line_sequence::verdict::goes_back);  // never taken: the next part's
    EXPECT_EQ(part.take(line(0, 2)), line_sequence::verdict::goes_back);  // another line 0
    EXPECT_EQ(part.count, 2u);
}

}  // namespace
}  // namespace xavro
