// The undoer between the line reader and the readers of coded text: lines
// that need no undoing reach the reader in the very pieces it always read,
// converted lines arrive as they were sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_io.h"
#include "charset/undo_conversion.h"
#include "code/code.h"
#include "support/test_support.h"

namespace xavro {
namespace {

struct read_result {
    std::vector<std::string> forms;
    std::vector<bool> mapped;
};

// Reads `file` as the decoder does: pieces of 80 through the undoer.
read_result read_through_undoer(const std::string& file) {
    std::FILE* stream = testing::stream_of(file);
    conversion_undoer undoer;
    undoer.start_file();
    read_result result;
    char piece[conversion_undoer::piece_max + 1];
    const auto take = [&]() {
        char* text = nullptr;
        std::size_t length = 0;
        while (undoer.next(text, length)) {
            result.forms.emplace_back(text, length);
            result.mapped.push_back(undoer.last_form_mapped());
        }
    };
    while (read_text_line(piece, static_cast<int>(conversion_undoer::piece_max), stream)) {
        if (piece[0] == '\0' && std::feof(stream)) break;
        const std::size_t length = std::strlen(piece);
        if (undoer.add(piece, length) == conversion_undoer::step::as_read) {
            result.forms.emplace_back(piece, length);
            result.mapped.push_back(false);
        }
        take();
    }
    if (undoer.finish() == conversion_undoer::step::ready) take();
    std::fclose(stream);
    return result;
}

std::vector<std::string> pieces_of(const std::string& file) {
    std::FILE* stream = testing::stream_of(file);
    std::vector<std::string> pieces;
    char piece[conversion_undoer::piece_max + 1];
    while (read_text_line(piece, static_cast<int>(conversion_undoer::piece_max), stream)) {
        if (piece[0] == '\0' && std::feof(stream)) break;
        pieces.emplace_back(piece, std::strlen(piece));
    }
    std::fclose(stream);
    return pieces;
}

std::string data_line(unsigned number, std::uint8_t fill) {
    std::uint8_t bytes[line_bytes];
    for (int i = 0; i < line_bytes; ++i) bytes[i] = static_cast<std::uint8_t>(fill + i * 37);
    char line[line_chars + 1];
    pack_line(bytes, number, line);
    return line;
}

std::string header_line() {
    char line[line_chars + 8];
    format_header_line(line, 1, 3, "README.TXT", 20000, 138 * 64, 138);
    return line;
}

std::string to_utf8(const std::string& bytes, text_charset charset) {
    std::string out(bytes.size() * 3, '\0');
    out.resize(convert_to_utf8(bytes, charset, out.data()));
    return out;
}

TEST(UndoConversion, UnconvertedTextArrivesInTheReadersPieces) {
    const std::string raw_line = data_line(3, 0x90);  // code page 437 bytes, as sent
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"plain lines", "first\r\nsecond\nthird\r"},
        {"a long ASCII line", std::string(200, 'a') + "\r\nnext\r\n"},
        {"a line beyond three pieces", std::string(300, 'b') + "\n"},
        {"8-bit text that is no UTF-8", raw_line + "\r\n" + raw_line + std::string(20, '\xB0') + "\r\n"},
        {"a line that begins with a NUL byte", std::string("\0abc\r\nxyz", 9)},
        {"a last line without its line end", "line\r\n" + std::string(90, 'c')},
        {"UTF-8 text that maps to no coded line",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus Berlin\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const read_result read = read_through_undoer(c.file);
        EXPECT_EQ(read.forms, pieces_of(c.file));
        for (const bool mapped : read.mapped) EXPECT_FALSE(mapped);
    }
}

TEST(UndoConversion, ConvertedLinesArriveAsSent) {
    const std::string header = header_line();
    const std::string line = data_line(0, 0x81);
    for (const text_charset charset : {text_charset::cp437, text_charset::latin1, text_charset::windows1252}) {
        SCOPED_TRACE(charset_name(charset));
        const read_result read = read_through_undoer(to_utf8(header, charset) + "\r\n" + to_utf8(line, charset) +
                                                     "\r\n");
        ASSERT_EQ(read.forms.size(), 2u);
        EXPECT_EQ(read.forms[0], header + "\n");
        EXPECT_EQ(read.forms[1], line + "\n");
        EXPECT_TRUE(read.mapped[0] && read.mapped[1]);
    }
}

// The header, the first coded line of a part, may arrive damaged too: its
// repair in the charset it came through settles the file.
TEST(UndoConversion, DamagedConvertedHeaderIsRepairedInItsCharset) {
    std::string header = header_line();
    const std::string line = data_line(0, 0x81);
    std::string converted = to_utf8(header, text_charset::cp437);
    converted[20] = converted[20] == '!' ? '#' : '!';  // inside the name: ASCII there
    const read_result read = read_through_undoer(converted + "\r\n" + to_utf8(line, text_charset::cp437) + "\r\n");
    ASSERT_EQ(read.forms.size(), 2u);
    EXPECT_EQ(read.forms[0], header + "\n");
    EXPECT_EQ(read.forms[1], line + "\n");
}

// A file whose header arrived as sent is never mapped afterwards: a damaged
// line that happens to be UTF-8 goes to line repair as read.
TEST(UndoConversion, FileSeenAsSentIsNeverMapped) {
    const std::string header = header_line();
    const std::string converted = to_utf8(data_line(0, 0x81), text_charset::latin1);
    const read_result read = read_through_undoer(header + "\r\n" + converted + "\r\n");
    EXPECT_EQ(read.forms, pieces_of(header + "\r\n" + converted + "\r\n"));
}

}  // namespace
}  // namespace xavro
