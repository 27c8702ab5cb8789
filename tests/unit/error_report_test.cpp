// Error reports: the missing-line list layout and the report's fields, as the
// sender's encoder and the joiner read them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/settings.h"
#include "report/report.h"
#include "correction/correction.h"
#include "files/files.h"
#include "support/test_support.h"

namespace xavro {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::scratch_dir;

// The settings of one case, with the console kept in a file.
class report_run {
public:
    // The redirect follows the reset, so whatever reset_settings does to the console, output ends
    // up in this file.
    report_run() : console_(testing::temporary_stream()) {
        reset_settings();
        start_up_settings().console = console_;
    }
    // The settings go back to stdout before the file is closed, so they never hold a closed
    // stream.
    ~report_run() {
        start_up_settings().console = stdout;
        std::fclose(console_);
        reset_settings();
    }
    // Reads from the start up to the end of the file, which leaves the position at the end again:
    // output written later is appended, and another call returns all of it.
    std::string console() {
        std::fflush(console_);
        std::rewind(console_);
        std::string all;
        for (int c; (c = std::getc(console_)) != EOF;) all.push_back(static_cast<char>(c));
        return all;
    }

private:
    std::FILE* console_;
};

index_info info_missing(std::uint32_t lines_per_part, const std::vector<std::uint32_t>& missing) {
    index_info info;
    info.name = "readme.txt";
    info.long_name = "readme.txt";
    info.length = 20000;
    info.lines_per_part = lines_per_part;
    for (std::uint32_t g : missing) info.set_line_missing(g);
    info.missing_count = static_cast<std::uint32_t>(missing.size());
    return info;
}

std::string list_text(const index_info& info) {
    std::FILE* stream = testing::temporary_stream();
    write_missing_list(stream, info);
    std::rewind(stream);
    std::string text;
    for (int c; (c = std::getc(stream)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(stream);
    return text;
}

// The range is half open: lines(0, 20) gives 0 to 19, and from >= to gives an empty list.
std::vector<std::uint32_t> lines(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> all;
    for (std::uint32_t g = from; g < to; ++g) all.push_back(g);
    return all;
}

// The items of a report's list as the encoder and the joiner both take
// them, and the timestamp that ended it.
std::string list_items(const std::string& text) {
    std::FILE* stream = testing::temporary_stream();
    std::fputs(text.c_str(), stream);
    std::rewind(stream);
    report_list_reader list{stream};
    std::string items;
    char item_text[24];
    // number lives across the calls, since read_list_item hands back the part or line number
    // through it. The item kind says which of the two it is.
    for (std::uint32_t number = 0;;) {
        const list_item item = read_list_item(list, number);
        if (item == list_item::list_end) break;
        if (item == list_item::part) std::snprintf(item_text, sizeof item_text, "P%X ", number);
        if (item == list_item::line) std::snprintf(item_text, sizeof item_text, "L%X ", number);
        if (item == list_item::part_end) std::snprintf(item_text, sizeof item_text, "E ");
        items += item_text;
    }
    std::uint32_t number = 0;
    // The end has to be lasting. In the first case "00" still follows the timestamp in the stream,
    // and a reader that went on would take it for something new.
    const bool stays_ended = read_list_item(list, number) == list_item::list_end;
    std::fclose(stream);
    std::snprintf(item_text, sizeof item_text, "| %lX%s", static_cast<unsigned long>(list.timestamp),
                  stays_ended ? "" : " (read on)");
    return items + item_text;
}

TEST(ReportList, ItemsAsTheEncoderAndTheJoinerTakeThem) {
    const struct {
        const char* list;
        const char* items;
    } cases[] = {
        {"01\r\n005 007 FFF\r\n0A\r\n000 FFF\r\n[5D8153C0]\r\n00\r\n", "P1 L5 L7 E PA L0 E | 5D8153C0"},
        // A report of a file with no line missing.
        {"FFF\r\n[0]\r\n00\r\n", "| 0"},
        // Without timestamp the part number 0 ends the list.
        {"01\r\n003 FFF\r\n00\r\n________\r\n", "P1 L3 E | 0"},
        // A mailbox's prompt glued before a number, and one on its own.
        {"01\r\n>005 <Return>=more, 006 FFF\r\n00\r\n", "P1 L5 L6 E | 0"},
        // Cut short before the part's "FFF": the timestamp ends the list,
        // it is no line 0.
        {"02\r\n004\r\n[1A]\r\n00\r\n", "P2 L4 | 1A"},
        // The report ends inside a list, where "00" is line 0.
        {"02\r\n004 00", "P2 L4 L0 | 0"},
        {"", "| 0"},
    };
    // In the first case "01" opens part 1, 005 and 007 are its lines and FFF closes it, after
    // which "0A" is a part number again. What a number means depends on whether a part is open.
    for (const auto& c : cases) EXPECT_EQ(list_items(c.list), c.items) << c.list;
}

// The receivers' lists behind a joined report's timestamp, each entry
// (part << 16) | line.
TEST(ReportList, ReceiverListsTakeOnlyNumbersAsWritten) {
    const struct {
        const char* text;
        receiver_lists expected;
    } cases[] = {
        {"[5D]\r\nEEE\r\n01\r\n005 FFF\r\nEEE\r\n02\r\n003 1FF FFF\r\n00\r\n", {{0x10005}, {0x20003, 0x201FF}}},
        // A longer number would run into the entry's part, or wrap round
        // onto the receiver mark.
        {"[5D]\r\nEEE\r\n01\r\n12345 005 FFF\r\n00\r\n", {{0x10005}}},
        {"[5D]\r\nEEE\r\n01\r\n005 100000EEE 006 FFF\r\n00\r\n", {{0x10005, 0x10006}}},
    };
    for (const auto& c : cases) {
        std::FILE* stream = testing::temporary_stream();
        std::fputs(c.text, stream);
        std::rewind(stream);
        report_list_reader list{stream};
        std::uint32_t number = 0;
        // The report's own list has to be read to its end first, because read_receiver_lists goes
        // on from where this reader stopped in the stream.
        while (read_list_item(list, number) != list_item::list_end) {
        }
        EXPECT_EQ(read_receiver_lists(list), c.expected) << c.text;
        std::fclose(stream);
    }
}

TEST(MissingList, Layout) {
    std::vector<std::uint32_t> example = lines(0, 20);
    example.push_back(2 * 0x28 + 5);
    const std::string row18 = "000 001 002 003 004 005 006 007 008 009 00A 00B 00C 00D 00E 00F 010 011\r\n";
    const struct {
        const char* what;
        index_info info;
        std::string expected;
    } cases[] = {
        {"two parts", info_missing(0x28, example), "01\r\n" + row18 + "012 013 FFF\r\n03\r\n005 FFF\r\n"},
        {"18 lines: FFF alone", info_missing(0x28, lines(0, 18)), "01\r\n" + row18 + "FFF\r\n"},
        {"19th line starts a row", info_missing(0x28, lines(0, 19)), "01\r\n" + row18 + "012 FFF\r\n"},
        {"count restarts per part", info_missing(20, lines(10, 30)),
         "01\r\n00A 00B 00C 00D 00E 00F 010 011 012 013 FFF\r\n02\r\n000 001 002 003 004 005 006 007 008 009 FFF\r\n"},
        {"last part of 255", info_missing(512, {130559}), "FF\r\n1FF FFF\r\n"},
        {"nothing missing", info_missing(0x28, {}), "FFF\r\n"},
    };
    report_run run;
    for (const auto& c : cases) EXPECT_EQ(list_text(c.info), c.expected) << c.what;

    // The cases above rely on the CR LF ends that hold after the reset in report_run. This change
    // lasts until run is destroyed.
    start_up_settings().line_end = line_end_style::lone_cr;
    EXPECT_EQ(list_text(info_missing(0x28, {0, 41})), "01\r000 FFF\r02\r001 FFF\r");
}

// Splits at CR LF only, so a stray CR or LF stays visible inside a line. A rest without a line end
// gets a mark that makes any comparison with the expected line fail.
std::vector<std::string> report_lines(const std::string& path) {
    const std::string text = read_file(path);
    std::vector<std::string> all;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        all.push_back(text.substr(start, end - start));
    if (start < text.size()) all.push_back(text.substr(start) + "<no line end>");
    return all;
}

TEST(ErrorReport, FieldsAndNaming) {
    scratch_dir dir;
    report_run run;
    start_up_settings().output_dir = dir.path() + "/";
    index_info info = info_missing(0x28, {5});
    info.timestamp = 0;
    // The second argument replaces the stem of the output file only: the report is abc.err, while
    // its start line and title still name README.
    ASSERT_EQ(write_error_report(info, std::string("abc")), result_code::ok);
    EXPECT_FALSE(file_exists(dir / "readme.err"));
    EXPECT_FALSE(file_exists(dir / "abc.xmf"));
    const std::vector<std::string> got = report_lines(dir / "abc.err");
    // An assertion rather than an expectation, since the lines below index into got.
    ASSERT_EQ(got.size(), 9u);  // one line of coded copy
    EXPECT_EQ(got[0], " go_text. README.ERR");
    EXPECT_EQ(got[1], "XAVRO error report: README.TXT 028 20000");
    EXPECT_EQ(got[2], "01");
    EXPECT_EQ(got[3], "005 FFF");
    EXPECT_EQ(got[4], "[0]");
    EXPECT_EQ(got[5], "00");
    // Only the label is compared here. The value is left to text_file_crc at the end of the test.
    EXPECT_EQ(got[6].substr(0, 4), "CRC ");
    // The coded copy covers the title up to "00" with LF line ends, without the framing lines and
    // the CRC line. That is 59 characters here, which fit in one coded line.
    EXPECT_EQ(got[7] + "\r\n",
              testing::report_coded_copy("XAVRO error report: README.TXT 028 20000\n01\n005 FFF\n[0]\n00\n"));
    EXPECT_EQ(got[8], " stop_text.");
    EXPECT_EQ(text_file_crc(dir / "abc.err", "XAVRO error report:", "00\n", crc_use::verify), result_code::ok);
    EXPECT_EQ(run.console(), "");
}

TEST(ErrorReport, LongNameTimestampAndTermination) {
    scratch_dir dir;
    report_run run;
    start_up_settings().output_dir = dir.path() + "/";
    start_up_settings().termination_string = "/ex";
    index_info info = info_missing(0x1F4, {600});
    info.name = "data.bin";
    info.long_name = "Data.bin";  // differs in case only: still written
    info.length = 123456;
    info.timestamp = 0x5A3B1C2D;
    ASSERT_EQ(write_error_report(info, std::nullopt), result_code::ok);
    const std::vector<std::string> got = report_lines(dir / "data.err");
    ASSERT_EQ(got.size(), 11u);  // two lines of coded copy
    EXPECT_EQ(got[0], " go_text. DATA.ERR");
    EXPECT_EQ(got[1], "XAVRO error report: DATA.BIN 1F4 /Data.bin/ 123456");
    EXPECT_EQ(got[2], "02");
    EXPECT_EQ(got[3], "064 FFF");
    EXPECT_EQ(got[4], "[5A3B1C2D]");
    // The long name and the full timestamp bring the copied text to 76 characters, hence the
    // second coded line.
    EXPECT_EQ(got[7] + "\r\n" + got[8] + "\r\n",
              testing::report_coded_copy(
                  "XAVRO error report: DATA.BIN 1F4 /Data.bin/ 123456\n02\n064 FFF\n[5A3B1C2D]\n00\n"));
    EXPECT_EQ(got[9], " stop_text.");
    EXPECT_EQ(got[10], "/ex");
}

TEST(ErrorReport, LoneCrLinesKeepTheirCheckValue) {
    scratch_dir dir;
    report_run run;
    start_up_settings().output_dir = dir.path() + "/";
    // 25 lines fill one row of 18 and start another, so the list has a line end in the middle of a
    // part.
    index_info info = info_missing(0x28, lines(0, 25));
    ASSERT_EQ(write_error_report(info, std::string("crlf")), result_code::ok);
    start_up_settings().line_end = line_end_style::lone_cr;
    ASSERT_EQ(write_error_report(info, std::string("cr")), result_code::ok);
    const std::string crlf = read_file(dir / "crlf.err");
    const std::string cr = read_file(dir / "cr.err");
    EXPECT_EQ(cr.find('\n'), std::string::npos);
    std::string converted = crlf;
    // Drops the LF and keeps the CR, so each pass removes one pair and the loop ends. As the rest
    // must match exactly, the CRC line and the coded copy may not depend on the line end setting.
    for (std::size_t at; (at = converted.find("\r\n")) != std::string::npos;) converted.erase(at + 1, 1);
    EXPECT_EQ(cr, converted);
}

TEST(ErrorReport, UnwritableReportIsReported) {
    scratch_dir dir;
    report_run run;
    // The directory is never created, so opening the report fails. The call must return
    // write_failed and name the full path on the console.
    start_up_settings().output_dir = dir / "absent/";
    index_info info = info_missing(0x28, {1});
    EXPECT_EQ(write_error_report(info, std::nullopt), result_code::write_failed);
    EXPECT_EQ(run.console(), "\aCan't write error report '" + (dir / "absent/readme.err") + "'.\n");
}

}  // namespace
}  // namespace xavro
