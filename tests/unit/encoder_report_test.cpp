// Reading an error report's line: its fields, its names, its length.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/text_io.h"
#include "encoder/encoder_internal.h"
#include "report/report.h"
#include "support/test_support.h"

namespace xavro {
namespace {

// Checks how the encoder takes in an error report: a line is read from a stream, split into
// fields, and a name is judged before it may choose a file. The parser itself lets `../x.txt`
// through, so the plain-name check is a separate step that a caller has to make. Fields that are
// missing come back empty or 0. The last test also passes a line it has read on to the parser,
// which joins the two steps.
TEST(EncoderReportLine, FieldsWithAndWithoutLongName) {
    const std::string long_name(60, 'n');
    struct line_case {
        std::string line;
        std::string short_name;
        std::uint32_t lines_per_part;
        bool has_long_name;
        std::string long_name;
        long length;
    };
    // Lines per part are hexadecimal, `08A` being 0x8A or 138, while the length is decimal. A name
    // between slashes may hold spaces and is returned without the slashes.
    const line_case cases[] = {
        {"XAVRO error report: TEST.TXT 08A 20000\n", "TEST.TXT", 0x8A, false, "", 20000},
        {"XAVRO error report: README.TXT 00a /ReadMe.txt/ 1300\n", "README.TXT", 0xA, true, "ReadMe.txt", 1300},
        {"XAVRO error report: MY_FILE.TXT 200 /My File.txt/ 7\n", "MY_FILE.TXT", 0x200, true, "My File.txt", 7},
        {"XAVRO error report: N.TXT 001 /" + long_name + "/ 99\n", "N.TXT", 1, true, long_name, 99},
        {"XAVRO error report: TEST.TXT 08A\n", "TEST.TXT", 0x8A, false, "", 0},
        {"XAVRO error report: TEST.TXT 08A 0\r\n", "TEST.TXT", 0x8A, false, "", 0},
        {"XAVRO error report: ../x.txt 08A 5", "../x.txt", 0x8A, false, "", 5},
        {"XAVRO \n", "", 0, false, "", 0},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.line);
        const report_fields fields = parse_report_line(c.line);
        EXPECT_EQ(fields.short_name, c.short_name);
        EXPECT_EQ(fields.lines_per_part, c.lines_per_part);
        EXPECT_EQ(fields.has_long_name, c.has_long_name);
        EXPECT_EQ(fields.long_name, c.long_name);
        EXPECT_EQ(fields.length, c.length);
    }
}

TEST(EncoderReportLine, OnlyPlainNamesMayPickTheSource) {
    for (const char* name : {"test.txt", "Test File.TXT", "..x", "a.b.c", "x"})
        EXPECT_TRUE(is_plain_file_name(name)) << name;
    // Refused are empty and dot names and names with a slash, backslash or colon. Two leading dots
    // alone are not the reason, as `..x` above passes.
    for (const char* name :
         {"", ".", "..", "../x.txt", "dir/x.txt", "/etc/passwd", "c:x.txt", "C:", "a\\b.txt", "..\\x"})
        EXPECT_FALSE(is_plain_file_name(name)) << name;
}

TEST(EncoderReportLine, LinesArriveWholeHoweverLong) {
    const std::string long_line = "XAVRO error report: N.TXT 001 /" + std::string(250, 'n') + "/ 99";
    const std::string overlong(3000, 'o');
    std::FILE* file = testing::temporary_stream();
    ASSERT_NE(file, nullptr);
    // CR LF, lone CR and LF each end one line, and the last line ends with the file.
    const std::string text = long_line + "\r\nshort\rnext\n" + overlong;
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);

    std::string line;
    ASSERT_TRUE(read_whole_line(file, line, max_report_line));
    EXPECT_EQ(line, long_line);
    EXPECT_EQ(parse_report_line(line).long_name, std::string(250, 'n'));
    ASSERT_TRUE(read_whole_line(file, line, max_report_line));
    EXPECT_EQ(line, "short");
    ASSERT_TRUE(read_whole_line(file, line, max_report_line));
    EXPECT_EQ(line, "next");
    ASSERT_TRUE(read_whole_line(file, line, max_report_line));
    // Of 3000 characters the first `max_report_line` are kept and the rest are dropped, not
    // returned as a further line.
    EXPECT_EQ(line, std::string(max_report_line, 'o'));
    EXPECT_FALSE(read_whole_line(file, line, max_report_line));
    EXPECT_FALSE(read_whole_line(file, line, max_report_line));
    std::fclose(file);
}

}  // namespace
}  // namespace xavro
