// Recovery files' own lines: the check of the whole file, and headers and
// recovery lines read back through damage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "code/code.h"
#include "recovery/recovery_file.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// The first value is the published CRC-32C result for the nine digits, which pins down start
// value, polynomial and final step together. The second half compares registers before
// file_crc_final, so a register returned by one update must be usable as the start of the next: 13
// bytes and then 987 have to give what 1000 in one call give.
TEST(FileCrc, IsCrc32cInAnyPieces) {
    const std::string digits = "123456789";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(digits.data());
    EXPECT_EQ(file_crc_final(file_crc_update(file_crc_start, bytes, 9)), 0xE3069283u);
    const std::string long_text = random_bytes(1000, 7);
    const auto* text = reinterpret_cast<const std::uint8_t*>(long_text.data());
    const std::uint32_t whole = file_crc_update(file_crc_start, text, 1000);
    EXPECT_EQ(file_crc_update(file_crc_update(file_crc_start, text, 13), text + 13, 987), whole);
}

// Long stretches are taken several at a time; the check stays the one a
// bit at a time gives, wherever the pieces begin and end.
TEST(FileCrc, LongStretchesGiveTheBitwiseCheck) {
    const std::string long_text = random_bytes(100000, 8);
    const auto* text = reinterpret_cast<const std::uint8_t*>(long_text.data());
    // This reference takes the lowest bit first and leaves out the final step, so it has to be
    // compared with the raw register and not with a finished check.
    std::uint32_t bitwise = file_crc_start;
    for (const std::uint8_t byte : long_text) {
        bitwise ^= byte;
        for (int bit = 0; bit < 8; ++bit) bitwise = (bitwise >> 1) ^ ((bitwise & 1) ? 0x82F63B78u : 0);
    }
    // Split 0 makes the first call an empty one, which must return the register unchanged.
    for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{12288}, std::size_t{12289},
                                    std::size_t{50001}, std::size_t{68256}, std::size_t{98500}}) {
        const std::uint32_t reg = file_crc_update(file_crc_update(file_crc_start, text, split), text + split,
                                                  long_text.size() - split);
        EXPECT_EQ(reg, bitwise) << split;
    }
    // Zero bytes passed by their factor, as a rebuild does between the
    // lines it adds.
    const std::vector<std::uint8_t> zeros(70000, 0);
    // The largest count is also the size of zeros, so a larger one needs a longer vector. A count
    // of 0 must give a factor that leaves the register as it is.
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{62}, std::size_t{70000}})
        EXPECT_EQ(file_crc_shift(bitwise, file_crc_zero_factor(count)), file_crc_update(bitwise, zeros.data(), count))
            << count;
}

// Keeps rows in the order they arrive, with rows[k] and bytes[k] belonging together. The bytes are
// copied by length because a row may contain zero bytes. Nothing is cleared between reads, so a
// sink used twice holds the rows of both.
struct collected final : recovery_row_sink {
    std::vector<std::uint32_t> rows;
    std::vector<std::string> bytes;
    void take(std::uint32_t row, const std::uint8_t* b) override {
        rows.push_back(row);
        bytes.emplace_back(reinterpret_cast<const char*>(b), recovery_row_bytes);
    }
};

// The steps build on each other: the layout gives the rows per file, and both give the number of
// files. 20000 bytes at 62 a line fill 322 lines and leave 36 bytes for the 323rd. EXPECT_TRUE is
// used because ASSERT_TRUE cannot stand in a function that returns a value.
recovery_header sample_header(std::uint32_t file_crc) {
    recovery_header h;
    h.header_name = "README.TXT";
    h.length = 20000;  // 323 lines
    h.lines_per_part = 138;
    h.timestamp = 0x2A6341F5;
    h.file_crc = file_crc;
    EXPECT_TRUE(choose_recovery_layout(323, 10, h.layout));
    h.rows_per_file = recovery_rows_per_file(h.layout, h.lines_per_part);
    h.files = recovery_file_count(h.layout, h.rows_per_file);
    h.file = 1;
    return h;
}

std::vector<std::string> file_lines(const recovery_header& h, const std::string& rows) {
    std::vector<std::string> lines = {"some mail header"};
    char line[80];
    format_recovery_start_line(line, h);
    lines.emplace_back(line);
    format_recovery_layout_line(line, h);
    lines.emplace_back(line);
    if (!h.long_name.empty()) {
        format_extended_name_line(line, h.long_name);
        lines.emplace_back(line);
    }
    for (std::uint32_t i = 0; i < rows_in_recovery_file(h, h.file); ++i) {
        pack_line(reinterpret_cast<const std::uint8_t*>(rows.data()) + i * 62, i, line);
        lines.emplace_back(line);
    }
    format_recovery_end_line(line, h);
    lines.emplace_back(line);
    return lines;
}

recovery_read read_back(const std::vector<std::string>& lines, recovery_header& header, collected& sink) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    std::FILE* stream = stream_of(text);
    block_line_reader reader;
    const recovery_read result = read_recovery_file(stream, reader, header, &sink);
    std::fclose(stream);
    return result;
}

TEST(RecoveryFile, LinesReadBackThroughOneCharacterDamage) {
    // With the extended-name line of part 1 after the layout line, and
    // without one, as an earlier layout wrote them.
    for (const std::string long_name : {"Field report 2026.txt", ""}) {
        SCOPED_TRACE(long_name.empty() ? "without a name line" : "with a name line");
        recovery_header written = sample_header(0x12345678);
        written.long_name = long_name;
        ASSERT_EQ(written.files, 1);
        const std::string rows = random_bytes(46 * 62, 3);
        std::vector<std::string> lines = file_lines(written, rows);
        // Row r stands at lines[first_row + r], since the name line moves the rows down by one.
        const std::size_t first_row = long_name.empty() ? 3 : 4;
        ASSERT_EQ(lines.size(), first_row + 46 + 1);
        lines[1][12] = 'x';                                             // start line
        lines[2][20] ^= 0x01;                                           // layout line
        if (!long_name.empty()) lines[3][8] = '#';                      // name line
        lines[first_row + 4].erase(30, 1);                              // a recovery line lost a character
        // Erased last, because it shifts every later line up and would spoil the indexes used
        // above.
        lines.erase(lines.begin() + static_cast<long>(first_row + 7));  // and one is gone

        recovery_header header;
        collected sink;
        ASSERT_EQ(read_back(lines, header, sink), recovery_read::ok);
        EXPECT_TRUE(same_recovery_set(header, written));
        EXPECT_EQ(header.long_name, long_name);
        EXPECT_EQ(header.layout.groups, written.layout.groups);
        ASSERT_EQ(sink.rows.size(), 45u);
        for (std::size_t k = 0; k < sink.rows.size(); ++k) {
            const std::uint32_t row = sink.rows[k];
            // Row 7 is missing, so k = 6 is still row 6, but k = 7 is row 8 and k = 44 is row 45.
            EXPECT_EQ(row, k < 7 ? k : k + 1);
            EXPECT_EQ(sink.bytes[k], rows.substr(row * 62, 62));
        }
    }
}

TEST(RecoveryFile, HeadersThatDoNotHoldTogetherAreRefused) {
    const recovery_header one = sample_header(0x12345678);
    recovery_header other = one;
    // 20001 bytes still take 323 lines, so only the length tells the two versions apart. Both
    // lines are intact, and the refusal has to come from their disagreement.
    other.length = 20001;  // the same lines, layout and files
    const std::string rows(46 * 62, '\0');
    std::vector<std::string> mixed = file_lines(one, rows);
    mixed[1] = file_lines(other, rows)[1];  // the start line of another version
    recovery_header header;
    collected sink;
    EXPECT_EQ(read_back(mixed, header, sink), recovery_read::header_damaged);

    recovery_header wrong_layout = one;
    wrong_layout.layout.per_group -= 1;  // not what the length and percentage give
    EXPECT_EQ(read_back(file_lines(wrong_layout, rows), header, sink), recovery_read::header_damaged);
    EXPECT_EQ(read_back({"no start line here"}, header, sink), recovery_read::no_start_line);
    // The sink served all three reads, two of them with recovery lines in the text, so a refused
    // file must hand over no rows at all.
    EXPECT_TRUE(sink.rows.empty());
}

}  // namespace
}  // namespace xavro::testing
