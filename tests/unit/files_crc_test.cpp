// The CRC line of error reports and correction files: its value, protecting
// in place and verifying.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/code.h"
#include "files/files.h"
#include "files_test_support.h"

namespace xavro::testing {
namespace {

// Checks text_file_crc, which covers the lines from the first one beginning with a start prefix to
// the next one matching an end prefix, and keeps the value as "CRC xxxx" on the line after them.
// Protecting writes that line; verifying compares it and leaves the file alone. The tests build
// small files, run one or both modes under a console_capture and compare bytes, result and
// messages, success being silent. Expected values are either literals or come from feeding the
// region to crc_step from a register of 0.
std::uint16_t crc_over(const std::string& bytes) {
    std::uint16_t reg = 0;
    for (unsigned char c : bytes) reg = crc_step(reg, c);
    return reg;
}

// Four upper-case digits with leading zeros, the form the protected line has: 0xF5 gives "00F5".
std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

TEST(FilesCrc, ProtectsSmallRegionWhateverTheLineEnds) {
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        scratch_dir dir;
        const std::string path = dir / "abc.txt";
        // The eight underscores are as long as "CRC 17F5", so the line can be filled in place
        // without moving the tail behind it.
        write_file(path, "abc" + eol + "________" + eol + "tail" + eol);
        console_capture console;
        EXPECT_EQ(text_file_crc(path, "a", "abc", crc_use::protect), result_code::ok);
        EXPECT_EQ(read_file(path), "abc" + eol + "CRC 17F5" + eol + "tail" + eol);
        EXPECT_EQ(text_file_crc(path, "a", "abc", crc_use::verify), result_code::ok);
        EXPECT_EQ(console.text(), "");
    }
}

// A report as the writers lay it out; protecting and then verifying it must
// agree, and the value is the one of its lines each ended by one LF.
TEST(FilesCrc, ProtectsReportAndVerifiesIt) {
    scratch_dir dir;
    const std::string path = dir / "report.err";
    // The line "001 002" also begins with "00". The end prefix "00\n" includes the line end, so
    // only the last line closes the region.
    const std::string region = "XAVRO error report:\nREADME.TXT\n001 002\n00\n";
    // The writer's file uses CR LF; the value is the same as over LF lines.
    std::string crlf;
    for (char c : region) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    write_file(path, " go_text.\r\n" + crlf + "________\r\n stop_text.\r\n");
    console_capture console;
    ASSERT_EQ(text_file_crc(path, "XA", "00\n", crc_use::protect), result_code::ok);
    EXPECT_EQ(read_file(path), " go_text.\r\n" + crlf + "CRC " + hex4(crc_over(region)) + "\r\n stop_text.\r\n");
    // A longer start prefix than the one used to protect, yet it picks the same line, so the value
    // must agree.
    EXPECT_EQ(text_file_crc(path, "XAVRO error report:", "00\n", crc_use::verify), result_code::ok);
    EXPECT_EQ(console.text(), "");
}

// Each case: file contents, prefixes, the expected result of verifying.
TEST(FilesCrc, VerifyResults) {
    struct verify_case {
        const char* what;
        std::string bytes;
        const char* start;
        const char* end;
        int result;
    };
    const verify_case cases[] = {
        {"matching value", "abc\nCRC 17F5\n", "a", "abc", 0},
        {"lower-case digits", "abc\nCRC 17f5\n", "a", "abc", 0},
        {"four zeros against a register of 0", "a2.\nCRC 0000\n", "a2", "a2.", 0},
        {"lower-case tag", "abc\ncrc 17F5\n", "a", "abc", 17},
        {"five digits", "abc\nCRC 17F50\n", "a", "abc", 7},
        {"file ends with its end line", "abc\n", "a", "abc", 17},
        {"changed character in the region", "abd\nCRC 17F5\n", "a", "ab", 7},
        {"changed character after the CRC line", "abc\nCRC 17F5\nxyz\n", "a", "abc", 0},
        {"only the first start line counts", "abc\nabd\nCRC " + hex4(crc_over("abc\nabd\n")) + "\n", "ab", "abd", 0},
        {"start line that is also the end line", "x\nabc\nCRC 17F5\nabc\n", "a", "a", 0},
        {"end prefix with LF matches the whole line only", "a\n00A\n00\nCRC " + hex4(crc_over("a\n00A\n00\n")) + "\n",
         "a", "00\n", 0},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        const std::string path = dir / "f.txt";
        write_file(path, c.bytes);
        console_capture console;
        EXPECT_EQ(exit_status(text_file_crc(path, c.start, c.end, crc_use::verify)), c.result) << c.what;
        EXPECT_EQ(read_file(path), c.bytes) << c.what;
    }
}

TEST(FilesCrc, FailureMessagesAndNothingWritten) {
    scratch_dir dir;
    const std::string path = dir / "f.txt";
    {
        console_capture console;
        EXPECT_EQ(text_file_crc(dir / "none.txt", "a", "b", crc_use::protect), result_code::cannot_open);
        EXPECT_EQ(console.text(), "\a\n'" + (dir / "none.txt") + "': Can't open. Break.\n");
    }
    const std::string bytes = "x\nabc\n________\n";
    write_file(path, bytes);
    {
        console_capture console;
        EXPECT_EQ(text_file_crc(path, "XA", "00\n", crc_use::protect), result_code::invalid);
        EXPECT_EQ(console.text(), "\n\aCan't calculate CRC\nString 'XA' not found in '" + path + "'.\nBreak.\n");
    }
    {
        console_capture console;
        EXPECT_EQ(text_file_crc(path, "abc", "00\n", crc_use::protect), result_code::invalid);
        EXPECT_EQ(console.text(), "\n\aCan't calculate CRC\nString '00\n' not found in '" + path + "'.\nBreak.\n");
    }
    EXPECT_EQ(read_file(path), bytes);
    write_file(path, "abd\nCRC 17F5\n");
    {
        console_capture console;
        EXPECT_EQ(text_file_crc(path, "a", "ab", crc_use::verify), result_code::invalid);
        EXPECT_EQ(console.text(), "\a\n'" + path + "' is corrupted.\n");
    }
    write_file(path, "abc\n");
    {
        console_capture console;
        EXPECT_EQ(text_file_crc(path, "a", "abc", crc_use::verify), result_code::no_crc_line);
        EXPECT_EQ(console.text(), "\n'" + path +
                                      "': no CRC found.\n(File may be corrupted or from version earlier "
                                      "than XAVRO v1.5)\n");
    }
}

// With no placeholder line to fill, the CRC line is added at the end of the file, without a line
// end of its own. Verifying must accept it in that form.
TEST(FilesCrc, ProtectingFileThatEndsWithItsEndLineAppends) {
    scratch_dir dir;
    const std::string path = dir / "f.txt";
    write_file(path, "abc\r\n");
    console_capture console;
    EXPECT_EQ(text_file_crc(path, "a", "abc", crc_use::protect), result_code::ok);
    EXPECT_EQ(read_file(path), "abc\r\nCRC 17F5");
    EXPECT_EQ(text_file_crc(path, "a", "abc", crc_use::verify), result_code::ok);
}

// A line longer than a piece arrives in 80-character pieces; the tail piece
// "00" of a long name line is no end line, and a tail beginning "XA" no start.
TEST(FilesCrc, PiecesOfLongLinesNeverStartOrEndTheRegion) {
    for (int pieces : {1, 2}) {
        scratch_dir dir;
        const std::string path = dir / "report.err";
        std::string long_line(80 * pieces, 'n');
        // Puts "XA" at the start of the second piece, where a search that took pieces for lines
        // would begin the region too early.
        if (pieces > 1) long_line.replace(80, 2, "XA");
        long_line += "00";
        const std::string region = "XAVRO error report:\n" + long_line + "\n0001 0002\n00\n";
        // The long line stands once ahead of the region, to tempt the start search, and once
        // inside it, where its tail "00" could end the region too soon.
        const std::string before = " go_text.\n" + long_line + "\n";
        write_file(path, before + region + "________\n stop_text.\n");

        // The value the pieces give: each piece but its last character, then LF.
        std::string fed = "XAVRO error report:\n";
        // For two pieces this feeds 79 of the letters n, then "XA" and 77 more, each with an LF in
        // place of the 80th character. The short tail "00" follows whole.
        for (int p = 0; p < pieces; ++p) fed += long_line.substr(80 * p, 79) + "\n";
        fed += "00\n0001 0002\n00\n";

        console_capture console;
        ASSERT_EQ(text_file_crc(path, "XA", "00\n", crc_use::protect), result_code::ok) << pieces;
        EXPECT_EQ(read_file(path), before + region + "CRC " + hex4(crc_over(fed)) + "\n stop_text.\n");
        EXPECT_EQ(text_file_crc(path, "XAVRO error report:", "00\n", crc_use::verify), result_code::ok);
        EXPECT_EQ(console.text(), "");
    }
}

// A writer that keeps the value line by line as it writes (correction files
// do) must get what protecting the finished file writes: lines of every
// length around a piece's 80 characters, and text of every byte.
TEST(FilesCrc, LineByLineValueIsTheOneProtectingWrites) {
    const std::vector<std::size_t> lengths = {0, 1, 3, 4, 5, 69, 78, 79, 80, 81, 159, 160, 161, 250};
    for (const std::size_t length : lengths) {
        scratch_dir dir;
        const std::string path = dir / "c.cor";
        std::string line;
        for (std::size_t i = 0; i < length; ++i) line += static_cast<char>(0x21 + (i * 37 + length) % 0xDE);
        const std::vector<std::string> region = {"XAVRO correction: T.TXT 5 00A", line, " L001:", line, " P00:"};
        std::string text = " go_text. T.COR\r\n";
        std::uint16_t reg = 0;
        std::string fed;  // as the check reads it: 80-character pieces, each's last character a LF
        for (const std::string& l : region) {
            text += l + "\r\n";
            reg = protected_line_crc(reg, l);
            std::size_t at = 0;
            for (; l.size() - at >= 80; at += 80) fed += l.substr(at, 79) + "\n";
            fed += l.substr(at) + "\n";
        }
        EXPECT_EQ(reg, crc_over(fed)) << "lines of " << length;
        write_file(path, text + "________\r\n stop_text.\r\n");
        console_capture console;
        ASSERT_EQ(text_file_crc(path, "XA", " P00:\n", crc_use::protect), result_code::ok) << length;
        EXPECT_EQ(read_file(path), text + "CRC " + hex4(reg) + "\r\n stop_text.\r\n") << "lines of " << length;
    }
}

}  // namespace
}  // namespace xavro::testing
