// The fast ways of coding lines against the format's plain definitions: the
// check values against the byte-by-byte CRC step, packing and unpacking
// against the digit-by-digit, bit-by-bit rules, each way this machine has
// (the table sums and the plain packer everywhere, carry-less
// multiplication and 256-bit vectors where the processor has them).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "code/code.h"
#include "code/code_internal.h"

namespace xavro {
namespace {

// Both ends are included, and the order of first and last sets the direction: (0, 63) walks
// forward for the data check, (66, 0) backward for the line check. The register starts at 0 and
// comes back with all 16 bits, so callers mask it to the 14 or 15 bits a line stores.
std::uint16_t stepwise_register(const char* line, int first, int last) {
    std::uint16_t reg = 0;
    const int step = first <= last ? 1 : -1;
    // The loop stops one step past last, so last itself is taken. Going down to column 0 it stops
    // at -1, which is why column has to be signed.
    for (int column = first; column != last + step; column += step)
        reg = crc_step(reg, static_cast<std::uint8_t>(line[column]));
    return reg;
}

// The bytes of a line as the format defines them: each 31-bit group is
// d0 + 216 d1 + 216² d2 + 216³ d3 in 32-bit arithmetic, and the groups'
// bits follow one another, most significant first.
void reference_unpack(const char* line, std::uint8_t* bytes) {
    std::memset(bytes, 0, line_bytes);
    for (int block = 0; block < 2; ++block) {
        for (int g = 0; g < 8; ++g) {
            const char* c = line + 32 * block + 4 * g;
            const auto d = [c](int i) {
                return static_cast<std::uint32_t>(decode_table[static_cast<unsigned char>(c[i])]);
            };
            const std::uint32_t value = (d(0) + 216u * d(1) + 46656u * d(2) + 10077696u * d(3)) & 0x7FFFFFFFu;
            for (int bit = 0; bit < 31; ++bit) {
                if (!(value & (1u << (30 - bit)))) continue;
                const int position = 31 * g + bit;
                bytes[31 * block + position / 8] |= static_cast<std::uint8_t>(0x80 >> (position % 8));
            }
        }
    }
}

// The line as the format defines it.
std::string reference_pack(const std::uint8_t* bytes, unsigned line_number) {
    char line[72];
    for (int block = 0; block < 2; ++block) {
        for (int g = 0; g < 8; ++g) {
            std::uint32_t value = 0;
            for (int bit = 0; bit < 31; ++bit) {
                const int position = 31 * g + bit;
                const bool set = bytes[31 * block + position / 8] & (0x80 >> (position % 8));
                value = value << 1 | (set ? 1u : 0u);
            }
            // Digits go out least significant first. A 31-bit value is below 216^4 = 2176782336,
            // so four digits hold it and nothing is left over.
            for (int i = 0; i < 4; ++i) {
                line[32 * block + 4 * g + i] = static_cast<char>(code_table[value % 216]);
                value /= 216;
            }
        }
    }
    // The line number keeps its low nine bits, above the 14-bit data check. The largest trailer is
    // 511 × 16384 + 16383 = 8388607, below 216^3 = 10077696, so three digits are enough.
    std::uint32_t trailer = (line_number & 0x1FFu) * 16384u + (stepwise_register(line, 0, 63) & 0x3FFFu);
    for (int i = 0; i < 3; ++i, trailer /= 216) line[64 + i] = static_cast<char>(code_table[trailer % 216]);
    // This check runs over columns 66 to 0, trailer included, so the trailer must already be
    // written. Its 15 bits stay below 216^2 = 46656 and fit two digits.
    std::uint32_t check = stepwise_register(line, 66, 0) & 0x7FFFu;
    for (int i = 0; i < 2; ++i, check /= 216) line[67 + i] = static_cast<char>(code_table[check % 216]);
    // The buffer has no terminator, so the length is given.
    return std::string(line, line_chars);
}

constexpr check_width check_widths[] = {check_width::one_pair, check_width::two_pairs};

// Random bytes, and the patterns that push groups and digits to their ends.
void fill_bytes(std::mt19937& generator, int round, std::uint8_t* bytes) {
    for (int i = 0; i < line_bytes; ++i) {
        switch (round % 4) {
        case 0:
            bytes[i] = 0;
            break;
        case 1:
            bytes[i] = 0xFF;
            break;
        default:
            bytes[i] = static_cast<std::uint8_t>(generator());
            break;
        }
    }
}

TEST(CheckPaths, EveryWayGivesTheStepwiseRegister) {
    std::mt19937 generator(21);
    char line[72];
    for (int round = 0; round < 300000; ++round) {
        // Two rounds of three use arbitrary bytes, because the checks are taken over the raw
        // characters and must agree for damaged lines too.
        for (int column = 0; column < line_chars; ++column)
            line[column] = static_cast<char>(round % 3 == 0 ? code_table[generator() % 216] : generator());
        const unsigned data = stepwise_register(line, 0, 63) & 0x3FFFu;
        const unsigned check = stepwise_register(line, 66, 0) & 0x7FFFu;
        line_words words;
        // The table and carry-less checks work on loaded words, so both loads come first. The line
        // check needs the trailer as well as the 64 data columns.
        load_data_words(line, words);
        words.trailer = load_trailer(line);
        ASSERT_EQ(table_data_check(words), data);
        ASSERT_EQ(table_line_check(words), check);
        if (carryless_checks_available()) {
            ASSERT_EQ(carryless_data_check(words), data);
            ASSERT_EQ(carryless_line_check(words), check);
        }
        if (check_width_available(check_width::two_pairs)) {
            ASSERT_EQ(wide_data_check(line), data);
        }
        ASSERT_EQ(compute_data_check(line), data);
        ASSERT_EQ(compute_line_check(line), check);
    }
}

TEST(PackPaths, EveryWayWritesTheDefinedLine) {
    std::mt19937 generator(22);
    for (int round = 0; round < 100000; ++round) {
        std::uint8_t bytes[line_bytes];
        fill_bytes(generator, round, bytes);
        // The first 600 rounds count through the wrap at 512, where the trailer's number starts
        // again at 0. Later rounds pass full 32-bit numbers, of which only the low nine bits may
        // reach the line.
        const unsigned number = round < 600 ? static_cast<unsigned>(round) : static_cast<unsigned>(generator());
        const std::string expected = reference_pack(bytes, number);
        char line[80];
        plain_pack_line(bytes, number, line);
        ASSERT_EQ(std::string(line), expected) << "round " << round;
        if (wide_coding_available()) {
            // Clearing the plain packer's result means the comparison cannot pass on characters,
            // or a terminator, left over from it.
            std::memset(line, 'x', sizeof line);
            wide_pack_line(bytes, number, line);
            ASSERT_EQ(std::string(line), expected) << "round " << round;
        }
        for (const check_width width : check_widths) {
            if (!check_width_available(width)) continue;
            std::memset(line, 'x', sizeof line);
            // This call writes a line end and no terminator: 71 characters are compared, and the
            // next one must still be 'x'.
            wide_pack_lines_by(width, bytes, 1, number, line, line_end_style::cr_lf);
            ASSERT_EQ(std::string(line, line_chars + 2), expected + "\r\n") << "round " << round;
            ASSERT_EQ(line[line_chars + 2], 'x') << "round " << round;
        }
        pack_line(bytes, number, line);
        ASSERT_EQ(std::string(line), expected) << "round " << round;
    }
}

TEST(PackPaths, ManyLinesAtOnceAreTheSameLinesWithTheirLineEnds) {
    std::mt19937 generator(23);
    for (const std::size_t count : {1u, 2u, 3u, 138u, 511u, 512u}) {
        std::string bytes(count * line_bytes, '\0');
        for (char& b : bytes) b = static_cast<char>(generator());
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        for (const bool lone_cr : {false, true}) {
            std::string expected;
            for (std::size_t i = 0; i < count; ++i)
                expected += reference_pack(data + i * line_bytes, 500 + static_cast<unsigned>(i)) +
                            (lone_cr ? "\r" : "\r\n");
            std::string text(count * 71, '?');
            const std::size_t written = pack_lines(data, count, 500, text.data(),
                                                   lone_cr ? line_end_style::lone_cr : line_end_style::cr_lf);
            ASSERT_EQ(written, expected.size());
            EXPECT_EQ(text.substr(0, written), expected) << count << " lines, lone CR " << lone_cr;
            // Each way of taking the checks, with nothing written past the
            // last line end.
            for (const check_width width : check_widths) {
                if (!check_width_available(width)) continue;
                std::string wide(count * 71 + 8, '?');
                wide_pack_lines_by(width, data, count, 500, wide.data(),
                                   lone_cr ? line_end_style::lone_cr : line_end_style::cr_lf);
                EXPECT_EQ(wide, expected + std::string(wide.size() - written, '?'))
                    << count << " lines, lone CR " << lone_cr << ", way " << static_cast<int>(width);
            }
        }
    }
}

TEST(UnpackPaths, EveryWayGivesTheDefinedBytes) {
    std::mt19937 generator(24);
    char line[80] = {};
    for (int round = 0; round < 200000; ++round) {
        // Packed lines, lines of any code characters (groups up to 216^4 - 1,
        // past 31 bits), and lines with bytes outside the code.
        if (round % 3 == 0) {
            std::uint8_t bytes[line_bytes];
            fill_bytes(generator, round / 3, bytes);
            pack_line(bytes, 7, line);
        } else {
            for (int column = 0; column < 64; ++column) line[column] = static_cast<char>(code_table[generator() % 216]);
            if (round % 3 == 2) line[generator() % 64] = static_cast<char>(generator());
        }
        std::uint8_t expected[line_bytes], bytes[line_bytes + 8];
        reference_unpack(line, expected);
        std::memset(bytes, 0xAA, sizeof bytes);
        plain_unpack_bytes(line, bytes);
        ASSERT_EQ(std::memcmp(bytes, expected, line_bytes), 0) << "round " << round;
        std::memset(bytes, 0xAA, sizeof bytes);
        unpack_bytes(line, bytes);
        ASSERT_EQ(std::memcmp(bytes, expected, line_bytes), 0) << "round " << round;
        EXPECT_EQ(bytes[line_bytes], 0xAA) << "wrote past the 62 bytes";
    }
}

// The wide unpacker takes exactly the lines of code characters and leaves
// every other line to the plain one.
TEST(UnpackPaths, WideUnpackingRefusesEveryByteOutsideTheCode) {
    if (!wide_coding_available()) GTEST_SKIP() << "no 256-bit vectors here";
    char line[80] = {};
    // 37 shares no factor with 216, so the 64 columns hold 64 different digits.
    for (int column = 0; column < 64; ++column) line[column] = static_cast<char>(code_table[(column * 37) % 216]);
    for (int byte = 0; byte < 256; ++byte) {
        // These are the first and last columns of both 32-character halves, and one inside.
        for (const int column : {0, 13, 31, 32, 63}) {
            char trial[80];
            std::memcpy(trial, line, sizeof trial);
            trial[column] = static_cast<char>(byte);
            std::uint8_t bytes[line_bytes];
            EXPECT_EQ(wide_unpack_bytes(trial, bytes), decode_table[static_cast<unsigned>(byte)] != not_a_digit)
                << "byte " << byte << " in column " << column;
        }
    }
}

// ---- runs of sound lines -------------------------------------------------------

enum class run_fault { none, changed_character, uncoded_character_that_passes, number_skipped, other_first_number };

unsigned uncoded_byte(std::mt19937& generator) {
    for (;;) {
        const unsigned byte = generator() % 256;
        if (decode_table[byte] == not_a_digit) return byte;
    }
}

// A run of 1 to 40 lines of random bytes packed on from a random number,
// with CR LF or lone CR line ends.
struct packed_run {
    std::size_t count;
    unsigned first_number;
    std::size_t stride;
    std::vector<std::uint8_t> bytes;
    std::vector<char> text;
};

packed_run random_packed_run(std::mt19937& generator) {
    packed_run run;
    run.count = 1 + generator() % 40;
    run.first_number = generator() % 400;
    const bool lone_cr = generator() % 2 == 0;
    run.stride = lone_cr ? line_chars + 1 : line_chars + 2;
    run.bytes.resize(run.count * line_bytes);
    for (std::uint8_t& b : run.bytes) b = static_cast<std::uint8_t>(generator());
    run.text.resize(run.count * run.stride + 64);
    pack_lines(run.bytes.data(), run.count, run.first_number, run.text.data(),
               lone_cr ? line_end_style::lone_cr : line_end_style::cr_lf);
    return run;
}

// Whether line k of a run from `first_number` is one to take, by the
// format's definitions: 69 code characters, both checks, the next number.
bool defined_sound(const char* line, unsigned number) {
    for (int column = 0; column < line_chars; ++column)
        if (decode_table[static_cast<std::uint8_t>(line[column])] == not_a_digit) return false;
    const trailer_fields trailer = unpack_trailer(line);
    return static_cast<unsigned>(stepwise_register(line, 0, 63) & 0x3FFFu) == trailer.data_check &&
           static_cast<unsigned>(stepwise_register(line, 66, 0) & 0x7FFFu) == unpack_line_check(line) &&
           trailer.line_number == number;
}

// Runs of packed lines with one fault each, at a line and column of their
// own: each way of taking a run takes the lines before the first that the
// definition refuses, with their bytes, and writes nothing for the rest.
TEST(SoundLineRuns, EveryWayTakesTheDefinedLinesAndNoMore) {
    std::mt19937 generator(31);
    const run_fault faults[] = {run_fault::none, run_fault::changed_character, run_fault::uncoded_character_that_passes,
                                run_fault::number_skipped, run_fault::other_first_number};
    for (int round = 0; round < 20000; ++round) {
        const run_fault fault = faults[static_cast<std::size_t>(round) % std::size(faults)];
        packed_run packed = random_packed_run(generator);
        auto& [count, first_number, stride, bytes, text] = packed;
        const std::size_t at = generator() % count;
        char* line = text.data() + at * stride;
        const int column = static_cast<int>(generator() % line_chars);
        unsigned number = first_number;
        switch (fault) {
        case run_fault::none:
            break;
        case run_fault::changed_character:
            line[column] = static_cast<char>(
                code_table[(decode_table[static_cast<std::uint8_t>(line[column])] + 1 + generator() % 215) % 216]);
            break;
        case run_fault::uncoded_character_that_passes: {
            // Checks hold for any bytes: a data column outside the code
            // with its trailer and line check made to fit it.
            const char end[2] = {line[line_chars], line[line_chars + 1]};
            const int data_column = column % data_chars;
            line[data_column] = static_cast<char>(uncoded_byte(generator));
            put_characters(line + 64,
                           trailer_characters(first_number + static_cast<unsigned>(at), compute_data_check(line)), 3);
            add_line_check(line);
            std::memcpy(line + line_chars, end, 2);
            break;
        }
        case run_fault::number_skipped:
            pack_line(bytes.data() + at * line_bytes, first_number + static_cast<unsigned>(at) + 1, line);
            line[line_chars] = '\r';
            break;
        case run_fault::other_first_number:
            number = first_number + 1;
            break;
        }
        std::size_t expected = 0;
        while (expected < count && defined_sound(text.data() + expected * stride, number + expected)) ++expected;
        if (fault != run_fault::none && fault != run_fault::changed_character) {
            ASSERT_LE(expected, at);
        }

        using take_way = std::size_t (*)(const char*, std::size_t, std::size_t, unsigned, std::uint8_t*);
        std::vector<std::pair<const char*, take_way>> ways = {{"one by one", take_sound_lines_one_by_one},
                                                              {"take_sound_lines", take_sound_lines}};
        if (check_width_available(check_width::two_pairs)) ways.emplace_back("wide", wide_take_sound_lines);
        for (const auto& [name, take] : ways) {
            std::vector<std::uint8_t> taken_bytes(count * line_bytes + 8, 0xAA);
            const std::size_t taken = take(text.data(), stride, count, number, taken_bytes.data());
            ASSERT_EQ(taken, expected) << name << ", round " << round;
            for (std::size_t k = 0; k < taken; ++k) {
                std::uint8_t defined[line_bytes];
                reference_unpack(text.data() + k * stride, defined);
                ASSERT_EQ(std::memcmp(taken_bytes.data() + k * line_bytes, defined, line_bytes), 0)
                    << name << ", line " << k << " of round " << round;
            }
            for (std::size_t i = taken * line_bytes; i < taken_bytes.size(); ++i)
                ASSERT_EQ(taken_bytes[i], 0xAA) << name << " wrote for a line not taken, round " << round;
        }
    }
}

// ---- runs of lines with a changed character ------------------------------------

enum class changed_run_fault {
    none,
    sound,                 // the line arrived as sent
    line_end_put_in,       // its changed character is a line end or NUL
    footer_blank_first,    // its first character changed to the footer's blank
    check_column_changed,  // only the check characters' own repair mends it
    number_skipped,
    second_change,
};

// Whether line k of a run is one to take, as the decoder takes such a line
// on its own: in place (no line end or NUL among its columns, no footer's
// blank first), unsound, repaired by a change in a column the line check
// covers into 69 code characters with the next number; its repaired line
// goes to `repaired`.
bool defined_changed(const char* line, unsigned number, char* repaired) {
    for (int column = 0; column < line_chars; ++column)
        if (line[column] == '\r' || line[column] == '\n' || line[column] == '\0') return false;
    if (line[0] == footer_mark[0]) return false;
    trailer_fields stored{};
    line_check_values values;
    if (both_checks_hold(line, stored, values) || !repair_changed_data_line(line, values, repaired)) return false;
    int changed = 0;
    for (int column = 0; column < line_chars; ++column) {
        if (repaired[column] != line[column] && column > 66) return false;
        changed += repaired[column] != line[column] ? 1 : 0;
        if (decode_table[static_cast<std::uint8_t>(repaired[column])] == not_a_digit) return false;
    }
    return changed == 1 && unpack_trailer(repaired).line_number == number;
}

char other_code_character(char c, std::mt19937& generator) {
    return static_cast<char>(code_table[(decode_table[static_cast<std::uint8_t>(c)] + 1 + generator() % 215) % 216]);
}

// Runs of packed lines each with one changed character, and a fault of its
// own at one line: take_changed_lines takes the lines before the first that
// the one-by-one repair refuses, with the bytes of their repaired lines, and
// writes nothing for the rest.
TEST(ChangedLineRuns, TakesTheLinesRepairedOneByOneAndNoMore) {
    std::mt19937 generator(37);
    const changed_run_fault faults[] = {changed_run_fault::none,
                                        changed_run_fault::sound,
                                        changed_run_fault::line_end_put_in,
                                        changed_run_fault::footer_blank_first,
                                        changed_run_fault::check_column_changed,
                                        changed_run_fault::number_skipped,
                                        changed_run_fault::second_change};
    for (int round = 0; round < 20000; ++round) {
        const changed_run_fault fault = faults[static_cast<std::size_t>(round) % std::size(faults)];
        packed_run packed = random_packed_run(generator);
        auto& [count, first_number, stride, bytes, text] = packed;
        const std::size_t at = generator() % count;
        if (fault == changed_run_fault::number_skipped) {
            char* line = text.data() + at * stride;
            pack_line(bytes.data() + at * line_bytes, first_number + static_cast<unsigned>(at) + 1, line);
            line[line_chars] = '\r';
        }
        for (std::size_t k = 0; k < count; ++k) {
            char* line = text.data() + k * stride;
            const int column = static_cast<int>(generator() % 67);
            if (k != at) {
                line[column] = other_code_character(line[column], generator);
                continue;
            }
            switch (fault) {
            case changed_run_fault::none:
            case changed_run_fault::number_skipped:
                line[column] = other_code_character(line[column], generator);
                break;
            case changed_run_fault::sound:
                break;
            case changed_run_fault::line_end_put_in:
                line[column] = "\r\n"[generator() % 3];
                break;
            case changed_run_fault::footer_blank_first:
                line[0] = footer_mark[0];
                break;
            case changed_run_fault::check_column_changed: {
                const int check_column = 67 + static_cast<int>(generator() % 2);
                line[check_column] = other_code_character(line[check_column], generator);
                break;
            }
            case changed_run_fault::second_change:
                line[column] = other_code_character(line[column], generator);
                line[(column + 1 + static_cast<int>(generator() % 66)) % 67] = other_code_character(
                    line[(column + 1) % 67], generator);
                break;
            }
        }
        std::size_t expected = 0;
        std::vector<std::uint8_t> defined(count * line_bytes);
        char repaired[80];
        while (expected < count && defined_changed(text.data() + expected * stride,
                                                   first_number + static_cast<unsigned>(expected), repaired)) {
            reference_unpack(repaired, defined.data() + expected * line_bytes);
            ++expected;
        }
        if (fault == changed_run_fault::none) {
            ASSERT_EQ(expected, count) << "round " << round;
        } else if (fault != changed_run_fault::second_change) {
            // A line with two changes may pass as another line, alike
            // for both ways.
            ASSERT_LE(expected, at) << "round " << round;
        }

        std::vector<std::uint8_t> taken_bytes(count * line_bytes + 8, 0xAA);
        const std::size_t taken = take_changed_lines(text.data(), stride, count, first_number, taken_bytes.data());
        ASSERT_EQ(taken, expected) << "round " << round;
        ASSERT_EQ(std::memcmp(taken_bytes.data(), defined.data(), taken * line_bytes), 0) << "round " << round;
        for (std::size_t i = taken * line_bytes; i < taken_bytes.size(); ++i)
            ASSERT_EQ(taken_bytes[i], 0xAA) << "wrote for a line not taken, round " << round;
    }
}

}  // namespace
}  // namespace xavro
