// The block line reader against read_text_line, and the fatal block writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/settings.h"
#include "base/text_io.h"
#include "support/test_support.h"

namespace xavro {
namespace {

using testing::stream_of;

// What a reader of the buffer sees: nothing, or the text up to its first
// NUL (NUL bytes inside a line end it for every reader of the program).
struct piece {
    // Kept apart from the text so that the end of the stream and an empty text compare as
    // different results.
    bool none;
    std::string text;
    bool operator==(const piece&) const = default;
};

// Both readers go through this one loop, so their lists differ only if the readers do. The list
// ends with a piece marked none, which makes the number of calls before the end part of the
// comparison.
template <class Read>
std::vector<piece> read_pieces(Read read) {
    std::vector<piece> pieces;
    char buffer[4097];
    for (;;) {
        // The fill wipes the previous piece before each call, so an old NUL or old text cannot
        // hide a terminator the reader failed to write.
        std::memset(buffer, '\x7F', sizeof buffer);
        if (!read(buffer)) {
            pieces.push_back({true, ""});
            return pieces;
        }
        pieces.push_back({false, buffer});
    }
}

// The reference side: read_text_line takes the same bytes from a stream of its own.
std::vector<piece> pieces_by_text_line(const std::string& bytes, int max) {
    std::FILE* file = stream_of(bytes);
    const auto pieces = read_pieces([&](char* buffer) { return read_text_line(buffer, max, file) != nullptr; });
    std::fclose(file);
    return pieces;
}

// Of `count` lines `stride` characters apart, how many come before the
// first whose columns hold a line end or a NUL.
std::size_t clean_lines(const char* text, std::size_t columns, std::size_t stride, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t c = 0; c < columns; ++c)
            if (std::strchr("\r\n", text[k * stride + c]) != nullptr) return k;  // the NUL too
    return count;
}

// With `peeked` columns, every line of that width that the reader offers in
// place is taken so, as the decoder takes data lines, and the rest read;
// `runs` takes such lines as many at a time as the reader offers.
std::vector<piece> pieces_by_block_reader(const std::string& bytes, int max, block_line_reader& reader,
                                          std::size_t peeked = 0, bool runs = false) {
    std::FILE* file = stream_of(bytes);
    start_block_reading(reader, file);
    std::vector<std::string> run;  // lines taken at once, handed out one by one
    std::size_t handed = 0;
    const auto pieces = read_pieces([&](char* buffer) {
        if (runs && handed == run.size()) {
            run.clear();
            handed = 0;
            std::size_t stride = 0, count = 0;
            const char* text = peek_lines_of(reader, peeked, stride, count);
            if (count > 0) {
                const std::size_t taken = lines_ending_alike(reader, peeked, stride,
                                                             clean_lines(text, peeked, stride, count));
                for (std::size_t k = 0; k < taken; ++k) run.push_back(std::string(text + k * stride, peeked) + "\n");
                pass_peeked_lines(reader, peeked, stride, taken);
                if (taken > 0) {
                    EXPECT_EQ(reader.text_length, peeked + 1);
                }
            }
        }
        if (handed < run.size()) {
            std::strcpy(buffer, run[handed++].c_str());
            return true;
        }
        if (peeked != 0) {
            if (const char* line = peek_line_of(reader, peeked)) {
                std::memcpy(buffer, line, peeked);
                std::strcpy(buffer + peeked, "\n");
                pass_peeked_line(reader, peeked);
                EXPECT_EQ(reader.text_length, peeked + 1);
                return true;
            }
        }
        if (!read_block_line(reader, buffer, max)) return false;
        EXPECT_EQ(reader.text_length, std::strlen(buffer));
        return true;
    });
    std::fclose(file);
    return pieces;
}

// Text made of the characters that matter to a line reader.
std::string random_text(std::mt19937& generator, std::size_t size) {
    static const char alphabet[] = {'a', 'b', '\r', '\n', '\0', 'c', static_cast<char>(0xB0), 'd'};
    std::string text(size, 'x');
    for (char& c : text) {
        const unsigned roll = generator() % 100;
        // Rolls below 80 give capital letters and the other 20 pick from the alphabet: 27 gives
        // 'B', 82 gives a carriage return (82 % 8 is 2) and 84 gives a NUL.
        c = roll < 80 ? static_cast<char>('A' + roll % 26) : alphabet[roll % 8];
    }
    return text;
}

TEST(BlockLineReader, HandsOutExactlyWhatReadTextLineReads) {
    std::mt19937 generator(31);
    block_line_reader reader;  // one reader for every stream, as the decoder keeps it
    for (int round = 0; round < 400; ++round) {
        const std::size_t size = round % 10 == 0 ? 70000 + generator() % 70000 : generator() % 400;
        const std::string text = random_text(generator, size);
        const int max = round % 4 == 0 ? 80 : 1 + static_cast<int>(generator() % 100);
        const auto expected = pieces_by_text_line(text, max);
        ASSERT_EQ(pieces_by_block_reader(text, max, reader), expected) << "round " << round << ", max " << max;
        // Lines of three characters are common in this text.
        if (max > 3) {
            ASSERT_EQ(pieces_by_block_reader(text, max, reader, 3), expected) << "round " << round << ", peeked";
            ASSERT_EQ(pieces_by_block_reader(text, max, reader, 3, true), expected) << "round " << round << ", runs";
        }
    }
}

TEST(BlockLineReader, LineEndsAtTheEdgesOfPiecesAndBlocks) {
    block_line_reader reader;
    const std::string line69 = std::string(69, 'q');
    const std::vector<std::string> texts = {
        "",
        "\r",
        "\n",
        "\r\n",
        "\r\r\n",
        "ab\r\nc\rd",
        std::string(80, 'x') + "\r\n",
        std::string(79, 'x') + "\r\n",
        std::string(81, 'x') + "\n",
        "no end",
        std::string(65535, 'y') + "\r\n" + line69,
        std::string(65536 - 81, 'z') + "\r\n" + line69 + "\r\n",
        // Lines of a part's width, read in place where they can be.
        line69 + "\n" + line69 + "\r\n" + line69 + "\r" + line69,
        line69 + "\r",
        line69 + "\r\r\n",
        std::string(68, 'q') + std::string("\0\n", 2) + line69 + "\n",
        std::string(65536 - 70, 'z') + "\n" + line69 + "\r\n",
        std::string(65536 - 71, 'z') + "\n" + line69 + "\r\n" + line69 + "x\n",
        // Runs of them, ended by a line end of another kind or a line of
        // another width.
        line69 + "\r\n" + line69 + "\r\n" + line69 + "\n" + line69 + "\r\n",
        line69 + "\r" + line69 + "\r" + line69 + "\r\n" + line69 + "\r",
        line69 + "\n" + line69 + "\n" + line69 + "\r" + line69 + "\n" + line69,
        line69 + "\r\n" + line69 + "\r\n" + std::string(70, 'q') + "\r\n" + line69 + "\r\n",
        std::string(65536 - 71 * 3, 'z') + "\n" + line69 + "\r\n" + line69 + "\r\n" + line69 + "\r\n" + line69,
    };
    for (const std::string& text : texts)
        for (const int max : {1, 2, 69, 70, 80}) {
            const auto expected = pieces_by_text_line(text, max);
            EXPECT_EQ(pieces_by_block_reader(text, max, reader), expected) << text.size() << " characters, max " << max;
            if (max >= 70) {
                EXPECT_EQ(pieces_by_block_reader(text, max, reader, 69), expected)
                    << text.size() << " characters, max " << max << ", peeked";
                EXPECT_EQ(pieces_by_block_reader(text, max, reader, 69, true), expected)
                    << text.size() << " characters, max " << max << ", runs";
            }
        }
}

TEST(BlockLineReader, AStreamAlreadyAtItsEndGivesNothing) {
    std::FILE* file = stream_of("x");
    char buffer[81];
    ASSERT_NE(read_text_line(buffer, 80, file), nullptr);
    // Once this empty text has been handed out, the block reader must report the end at once and
    // not give the empty text a second time.
    ASSERT_NE(read_text_line(buffer, 80, file), nullptr);  // the empty text at the end
    block_line_reader reader;
    start_block_reading(reader, file);
    EXPECT_EQ(read_block_line(reader, buffer, 80), nullptr);
    std::fclose(file);
}

// A correction file is checked and then read through one reader: rewound,
// it gives the same pieces again, from its block when the file fits into
// one and from the stream otherwise; text held in memory reads as a stream.
TEST(BlockLineReader, RewindingAndBytesInMemoryGiveTheSamePieces) {
    std::mt19937 generator(7);
    const struct {
        std::size_t size;
        std::size_t read_before_rewind;  // pieces
        bool whole_in_block;
    } cases[] = {
        {0, 0, true},           {300, 2, true},           {300, 1000, true},
        {65535, 1000000, true}, {65536, 1000000, false},  {65537, 1000000, false},
        {200000, 5, true},      {200000, 1000000, false},
    };
    block_line_reader reader;
    for (const auto& c : cases) {
        const std::string text = random_text(generator, c.size);
        const auto expected = pieces_by_text_line(text, 80);
        std::FILE* file = stream_of(text);
        start_block_reading(reader, file);
        char buffer[81];
        for (std::size_t n = 0; n < c.read_before_rewind && read_block_line(reader, buffer, 80); ++n) {
        }
        // A large file read only a little way still has its start in the block.
        EXPECT_EQ(holds_whole_stream(reader) || reader.dropped == 0, c.whole_in_block) << c.size;
        ASSERT_TRUE(rewind_block_reading(reader)) << c.size;
        EXPECT_EQ(read_pieces([&](char* piece) { return read_block_line(reader, piece, 80) != nullptr; }), expected)
            << c.size << " characters, rewound after " << c.read_before_rewind;
        std::fclose(file);
        if (c.size <= 65536) {
            start_block_reading(reader, text.data(), text.size());
            EXPECT_EQ(read_pieces([&](char* piece) { return read_block_line(reader, piece, 80) != nullptr; }), expected)
                << c.size << " characters in memory";
        }
    }
}

TEST(PutOutputBytes, AFailedWriteRaisesTheWriteFailureWithItsMessage) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "needs a full device (/dev/full)";
    std::setvbuf(full, nullptr, _IONBF, 0);
    std::FILE* console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    start_up_settings().console = console;
    const std::string bytes(100, 'b');
    EXPECT_THROW(put_output_bytes(bytes.data(), bytes.size(), full), write_failure);
    EXPECT_THROW(put_output_byte('b', full), write_failure);
    start_up_settings().console = stdout;
    std::fclose(full);
    std::rewind(console);
    char said[200] = {};
    const std::size_t got = std::fread(said, 1, sizeof said - 1, console);
    std::fclose(console);
    EXPECT_EQ(std::string(said, got), "\a\nWrite error! Can't continue.\n\a\nWrite error! Can't continue.\n");
}

}  // namespace
}  // namespace xavro
