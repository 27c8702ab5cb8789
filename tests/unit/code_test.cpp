// The code tables, the CRC and line coding against the format's known values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "code/code.h"

namespace xavro {
namespace {

// Tests the coding from its smallest parts upward: the digit and CRC tables, then packed data
// lines, then header, extended-name and footer lines, and last the two line checks on random
// input. `crc_over` runs a string through `crc_step` from a zero register, so the table tests can
// compare whole CRC values with literals. Exact texts pin the layout, while the random rounds use
// fixed seeds so that a failure repeats. The stepwise functions near the end work the checks out
// from `crc_step` alone, apart from `compute_data_check` and `compute_line_check`, which they
// judge.
std::uint16_t crc_over(const std::string& bytes) {
    std::uint16_t reg = 0;
    for (unsigned char c : bytes) reg = crc_step(reg, c);
    return reg;
}

TEST(CodeTables, CodeTableRunsAndDecodeInverse) {
    // The pairs pin both ends of each unbroken run of code bytes. Digits 0 to 8 are 0x21 to 0x29,
    // and digit 9 is 0x2B because 0x2A is left out; 0x7F, 0x91 and 0x93 are skipped in the same
    // way.
    const std::pair<int, int> known[] = {{0, 0x21},   {8, 0x29},   {9, 0x2B},   {92, 0x7E}, {93, 0x80},
                                         {109, 0x90}, {110, 0x92}, {111, 0x94}, {215, 0xFC}};
    for (auto [digit, byte] : known) EXPECT_EQ(code_table[digit], byte) << digit;
    for (int v = 0; v < 216; ++v) EXPECT_EQ(decode_table[code_table[v]], v);
    // 255 can mark a byte outside the code because digits stop at 215. The loop below covers NUL,
    // CR and LF, so a line end can't pass for a digit.
    for (int byte : {0x20, 0x2A, 0x7F, 0x91, 0x93, 0xFD, 0xFE, 0xFF}) EXPECT_EQ(decode_table[byte], 255);
    for (int byte = 0; byte < 0x21; ++byte) EXPECT_EQ(decode_table[byte], 255);
}

TEST(CodeTables, CrcTableAndCheckValues) {
    EXPECT_EQ(crc_table[0], 0);
    EXPECT_EQ(crc_table[1], 0x1021);
    EXPECT_EQ(crc_table[2], 0x2042);
    EXPECT_EQ(crc_table[0x80], 0x9188);
    EXPECT_EQ(crc_table[255], 0x1EF0);
    EXPECT_EQ(*std::max_element(crc_table.begin(), crc_table.end()), 0xFF9F);
    EXPECT_EQ(crc_over(""), 0);
    // The result is the byte itself, not `crc_table[1]`: a step shifts the new byte in at the low
    // end of the register, and the table acts on what leaves at the top.
    EXPECT_EQ(crc_over(std::string(1, '\x01')), 0x0001);
    EXPECT_EQ(crc_over("123456789"), 0xBEEF);
    // Two zero bytes push the message through the 16-bit register, which gives the usual
    // CRC-16/XMODEM value. They are added as characters because a "\0" literal would append
    // nothing.
    EXPECT_EQ(crc_over(std::string("123456789") + '\0' + '\0'), 0x31C3);
}

TEST(LineCoding, AbcLineMatchesTheWorkedExample) {
    // The first 31 bits are 0x30B13180, or 816918912. Dividing by 216 again and again leaves 0,
    // 88, 13 and 81, least significant first, which the code table writes as "!z/s". The other
    // bytes are zero and give the 60 '!' characters.
    std::uint8_t bytes[62] = {0x61, 0x62, 0x63};
    char line[72];
    pack_line(bytes, 0, line);
    const std::string expected = "!z/s" + std::string(60, '!') + "^X!S|";
    EXPECT_EQ(std::string(line), expected);
    EXPECT_EQ(std::strlen(line), 69u);
    EXPECT_TRUE(data_line_intact(line));
}

TEST(LineCoding, LineNumberChangesOnlyTheTrailer) {
    std::uint8_t zeros[62] = {};
    char first[72], last[72], wrapped[72];
    pack_line(zeros, 0, first);
    pack_line(zeros, 511, last);
    // The trailer keeps nine bits of the number, so 512 wraps to 0 and must give the same line as
    // `first`.
    pack_line(zeros, 512, wrapped);
    EXPECT_EQ(std::string(first, 64), std::string(64, '!'));
    EXPECT_EQ(std::string(first, 64), std::string(last, 64));
    EXPECT_NE(std::string(first + 64, 3), std::string(last + 64, 3));
    EXPECT_EQ(std::string(first), std::string(wrapped));
    EXPECT_EQ(unpack_trailer(last).line_number, 511u);
}

TEST(LineCoding, PackThenUnpackRestoresEveryByte) {
    std::mt19937 generator(7);
    for (int round = 0; round < 2000; ++round) {
        std::uint8_t bytes[62], back[62];
        for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
        // All ones makes each 31-bit group 2147483647, its largest value, still below 216^4 =
        // 2176782336 and so within four characters.
        if (round == 0) std::memset(bytes, 0xFF, sizeof bytes);
        char line[72];
        // Kept below 512, since a larger number would not read back equal from the trailer.
        const unsigned number = generator() % 512;
        pack_line(bytes, number, line);
        for (int column = 0; column < 69; ++column)
            ASSERT_NE(decode_table[static_cast<unsigned char>(line[column])], 255);
        unpack_bytes(line, back);
        ASSERT_EQ(0, std::memcmp(bytes, back, 62));
        EXPECT_EQ(unpack_trailer(line).line_number, number);
        EXPECT_EQ(unpack_line_check(line), compute_line_check(line));
    }
}

TEST(LineCoding, ShortOrDamagedLinesFailTheDataCheck) {
    std::uint8_t bytes[62] = {1, 2, 3};
    char line[72];
    pack_line(bytes, 3, line);
    std::string damaged = line;
    // Picks whichever of two code characters is not there already, so the line really changes and
    // stays within the code.
    damaged[10] = damaged[10] == '!' ? '"' : '!';
    EXPECT_FALSE(data_line_intact(damaged.c_str()));
    EXPECT_FALSE(data_line_intact(std::string(line, 60).c_str()));
    EXPECT_FALSE(data_line_intact("\n"));
    std::string check_only = line;
    check_only[68] = '!';  // the data check holds, the line check does not
    EXPECT_FALSE(data_line_intact(check_only.c_str()));
}

TEST(HeaderLines, HeaderFieldsAndChecks) {
    char line[72];
    // The last two numbers appear in hexadecimal: 138 * 64 = 8832 is 2280 and 138 is 08A. The
    // length stays decimal, padded to seven digits.
    format_header_line(line, 1, 3, "TEST.TXT", 20000, 138 * 64, 138);
    EXPECT_EQ(std::string(line, 62), " go_XQ. 001 of 003 TEST.TXT     0020000 2280 08A (XAVRO v2.1) ");
    EXPECT_EQ(std::string(line + 62, 4), "\xB0\xB1\xB2*");
    EXPECT_TRUE(header_check_holds(line));
    EXPECT_EQ(unpack_line_check(line), compute_line_check(line));
    const header_fields fields = parse_header_fields(line);
    // Ten blank-separated words stand in the first 62 columns, from "go_XQ." to "v2.1)".
    EXPECT_EQ(fields.count, 10);
    EXPECT_EQ(fields.part, 1);
    EXPECT_EQ(fields.parts, 3);
    EXPECT_EQ(fields.name, "TEST.TXT");
    EXPECT_EQ(fields.length, 20000);
    EXPECT_EQ(fields.lines_per_part_word, "08A");
    // Column 20 is the E of TEST.TXT, so the header check has to cover the name.
    line[20] = 'X';
    EXPECT_FALSE(header_check_holds(line));
}

TEST(HeaderLines, CheckWithoutMarkersIsFalseAndPlacesNothing) {
    char line[80] = "no markers in this line";
    EXPECT_FALSE(header_check_holds(line));
    EXPECT_FALSE(place_header_check(line));
    EXPECT_STREQ(line, "no markers in this line");
}

TEST(HeaderLines, ExtendedNameAndFooter) {
    char line[72];
    format_extended_name_line(line, "My Long File.txt");
    EXPECT_EQ(std::string(line, 62), "/My Long File.txt" + std::string(45, '/'));
    EXPECT_TRUE(header_check_holds(line));
    // Part numbers are written in hexadecimal, so 10 of 12 becomes P0A/0C.
    format_footer_line(line, "TEST", 10, 12, 0x2A6341F5);
    EXPECT_EQ(std::string(line, 62), " stop_XQ. (TEST.P0A/0C) [2A6341F5]" + std::string(28, ' '));
    EXPECT_EQ(std::string(line + 62, 4), "\xB0\xB1\xB2\xDB");
    EXPECT_TRUE(header_check_holds(line));
    // A single part takes the ending .XAV in place of a part number, and a zero CRC prints as one
    // digit without padding.
    format_footer_line(line, "ONE", 1, 1, 0);
    EXPECT_EQ(std::string(line, 24), " stop_XQ. (ONE.XAV) [0] ");
}

// Where an extended-name line may stand, a received line is told from a
// data line: a name line stays one also when its characters pass a data
// line's check (the name below does: its line reads as data line 37), a
// data line stays one, and a name line with one character changed is
// repaired.
TEST(HeaderLines, AnExtendedNameLineIsToldFromADataLine) {
    char line[72];
    std::string name;
    format_extended_name_line(line, "report_14037.txt");
    ASSERT_TRUE(data_line_intact(line)) << "the case needs a name line that passes the data check";
    EXPECT_TRUE(take_extended_name_line(line, name));
    EXPECT_EQ(name, "report_14037.txt");

    format_extended_name_line(line, "Field report 2026.txt");
    // Column 9 holds the p of "report". The expected name has it back, so the line must be
    // repaired before the name is read.
    line[9] = '#';
    std::strcpy(line + 69, "\n");  // as read, with its line end
    EXPECT_TRUE(take_extended_name_line(line, name));
    EXPECT_EQ(name, "Field report 2026.txt");

    std::uint8_t bytes[62];
    for (int b = 0; b < 62; ++b) bytes[b] = static_cast<std::uint8_t>(b * 7);
    pack_line(bytes, 0, line);
    EXPECT_FALSE(take_extended_name_line(line, name));
}

// The first literal is split after \xB1 because the following b would otherwise be read as another
// hex digit.
TEST(HeaderLines, ExtendedNameHoldingTheMarkerPairIsCutBeforeIt) {
    // "a㰱b.txt": the UTF-8 bytes of 㰱 are E3 B0 B1.
    for (const std::string& name : {std::string("a\xE3\xB0\xB1"
                                                "b.txt"),
                                    std::string(58, 'n') + "\xB0\xB1xyz"}) {
        SCOPED_TRACE(name.size());
        char line[72];
        format_extended_name_line(line, name);
        EXPECT_EQ(std::strlen(line), 69u);
        EXPECT_EQ(std::string(line + 62, 4), "\xB0\xB1\xB2*");
        EXPECT_TRUE(header_check_holds(line));
        EXPECT_EQ(unpack_line_check(line), compute_line_check(line));
        // The cut goes by bytes, not characters: the first name keeps "a\xE3" and gets 59 slashes,
        // the second keeps its 58 letters and gets 3. Either way the text fills columns 0 to 61.
        const std::string kept = name.substr(0, name.find("\xB0\xB1"));
        EXPECT_EQ(std::string(line, 62), "/" + kept + std::string(61 - kept.size(), '/'));
    }
}

}  // namespace
}  // namespace xavro

namespace xavro {
namespace {

// The checks as the format defines them: one CRC step per character.
unsigned stepwise_data_check(const char* line) {
    std::uint16_t reg = 0;
    for (int column = 0; column < 64; ++column) reg = crc_step(reg, static_cast<std::uint8_t>(line[column]));
    // Fourteen bits, because the trailer holds the line number times 16384 above this value.
    return reg & 0x3FFFu;
}

unsigned stepwise_line_check(const char* line) {
    std::uint16_t reg = 0;
    // Runs backwards and takes in the trailer in columns 64 to 66, so a packer must write the
    // trailer before it works out this check.
    for (int column = 66; column >= 0; --column) reg = crc_step(reg, static_cast<std::uint8_t>(line[column]));
    return reg & 0x7FFFu;
}

TEST(LineChecks, TableSumsEqualTheStepwiseCrcOnEveryInput) {
    std::mt19937 generator(11);
    char line[72];
    for (int round = 0; round < 200000; ++round) {
        // Any byte value may occur here, since the checks are defined on bytes and must also hold
        // for characters outside the code.
        for (int column = 0; column < 69; ++column) line[column] = static_cast<char>(generator());
        if (round % 3 == 0)  // also lines of code characters only
            for (int column = 0; column < 69; ++column) line[column] = static_cast<char>(code_table[generator() % 216]);
        ASSERT_EQ(compute_data_check(line), stepwise_data_check(line));
        ASSERT_EQ(compute_line_check(line), stepwise_line_check(line));
    }
}

}  // namespace
}  // namespace xavro
