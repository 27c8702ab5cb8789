// The data check and the line check of a line, the two values that the
// encoder computes for every line it writes and the decoder for every line
// it reads.
//
// The CRC register after a message is the message itself, read as a
// polynomial over GF(2) (first bit highest), modulo x^16 + x^12 + x^5 + 1.
// That makes the check linear: every character contributes on its own, its
// byte times x^(8s) for the s characters fed after it, and the contributions
// add up by exclusive or. Both ways below rest on that, so neither has to
// wait for 64 or 67 CRC steps one after another, and both give exactly the
// register that the steps give.
#include <cstdint>

#include "code/carryless_checks.h"
#include "code/code.h"
#include "code/code_internal.h"

namespace xavro {
namespace {

constexpr contribution_tables make_contribution_tables() {
    contribution_tables tables{};
    for (int b = 0; b < 256; ++b) {
        std::uint16_t reg = static_cast<std::uint16_t>(b);
        for (std::size_t s = 0; s < tables.size(); ++s) {
            tables[s][static_cast<std::size_t>(b)] = reg;
            for (int bit = 0; bit < 8; ++bit)  // one zero byte: reg · x^8 mod 0x11021
                reg = static_cast<std::uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
        }
    }
    return tables;
}

// Column c of the line is byte c % 8 of word c / 8.
inline unsigned column_of(const line_words& words, int column) {
    return static_cast<unsigned>(words.data[column / 8] >> (8 * (column % 8))) & 0xFFu;
}

inline std::uint16_t contribution_of(const line_words& words, int column, int shift) {
    return check_contribution[static_cast<std::size_t>(shift)][column_of(words, column)];
}

}  // namespace

constinit const contribution_tables check_contribution = make_contribution_tables();

unsigned table_data_check(const line_words& words) {
    // Column k is followed by 63 - k further data characters.
    std::uint16_t a = 0, b = 0;
    for (int column = 0; column < data_chars; column += 2) {
        a ^= contribution_of(words, column, 63 - column);
        b ^= contribution_of(words, column + 1, 62 - column);
    }
    return (a ^ b) & 0x3FFFu;
}

unsigned table_line_check(const line_words& words) {
    // Fed from column 66 down, so column c is followed by c characters.
    std::uint16_t a = 0, b = 0;
    for (int column = 0; column < data_chars; column += 2) {
        a ^= contribution_of(words, column, column);
        b ^= contribution_of(words, column + 1, column + 1);
    }
    return (a ^ b ^ trailer_contribution(words.trailer)) & 0x7FFFu;
}

#ifdef XAVRO_CARRYLESS_CHECKS

namespace {

XAVRO_CARRYLESS void pairs_of_words(const line_words& words, __m128i (&pairs)[4]) {
    for (std::size_t k = 0; k < 4; ++k)
        pairs[k] = _mm_set_epi64x(static_cast<long long>(words.data[2 * k + 1]),
                                  static_cast<long long>(words.data[2 * k]));
}

XAVRO_CARRYLESS unsigned carryless_data_check_of_line(const char* line) {
    __m128i pairs[4];
    carryless::pairs_of_line(line, pairs);
    return carryless::data_check_of_pairs(pairs);
}

// Both checks from the same pairs of words: the data check in the low 16
// bits, the line check's register without the trailer above.
XAVRO_CARRYLESS std::uint32_t carryless_check_registers_of_line(const char* line) {
    __m128i pairs[4];
    carryless::pairs_of_line(line, pairs);
    return carryless::data_check_of_pairs(pairs) |
           static_cast<std::uint32_t>(carryless::line_check_without_trailer(pairs)) << 16;
}

}  // namespace

XAVRO_CARRYLESS unsigned carryless_data_check(const line_words& words) {
    __m128i pairs[4];
    pairs_of_words(words, pairs);
    return carryless::data_check_of_pairs(pairs);
}

XAVRO_CARRYLESS unsigned carryless_line_check(const line_words& words) {
    __m128i pairs[4];
    pairs_of_words(words, pairs);
    return (carryless::line_check_without_trailer(pairs) ^ trailer_contribution(words.trailer)) & 0x7FFFu;
}

#else

unsigned carryless_data_check(const line_words& words) { return table_data_check(words); }
unsigned carryless_line_check(const line_words& words) { return table_line_check(words); }

#endif  // XAVRO_CARRYLESS_CHECKS

unsigned data_check_of(const line_words& words) {
    return line_kernels_in_use().carryless ? carryless_data_check(words) : table_data_check(words);
}

unsigned line_check_of(const line_words& words) {
    return line_kernels_in_use().carryless ? carryless_line_check(words) : table_line_check(words);
}

unsigned compute_data_check(const char* line) {
#ifdef XAVRO_CARRYLESS_CHECKS
    // Straight from the line, thirty-two or sixteen columns at a time.
    const line_kernels& kernels = line_kernels_in_use();
    if (kernels.two_pairs) return wide_data_check(line);
    if (kernels.carryless) return carryless_data_check_of_line(line);
#endif
    line_words words;
    load_data_words(line, words);
    return data_check_of(words);
}

bool both_checks_hold(const char* line) {
    trailer_fields trailer{};
    return both_checks_hold(line, trailer);
}

bool both_checks_hold(const char* line, trailer_fields& stored) {
    line_check_values values;
    return both_checks_hold(line, stored, values);
}

bool both_checks_hold(const char* line, trailer_fields& stored, line_check_values& values) {
    unsigned data = 0, line_check = 0;
    const std::uint32_t trailer = load_trailer(line);
#ifdef XAVRO_CARRYLESS_CHECKS
    const line_kernels& kernels = line_kernels_in_use();
    if (kernels.two_pairs || kernels.carryless) {
        const std::uint32_t registers = kernels.two_pairs ? wide_check_registers(line)
                                                          : carryless_check_registers_of_line(line);
        data = registers & 0x3FFFu;
        line_check = ((registers >> 16) ^ trailer_contribution(trailer)) & 0x7FFFu;
    } else
#endif
    {
        line_words words;
        load_data_words(line, words);
        words.trailer = trailer;
        data = data_check_of(words);
        line_check = line_check_of(words);
    }
    // The stored values, read here rather than through unpack_trailer and
    // unpack_line_check: every line read comes this way.
    const auto digit = [line](int column) { return unsigned{decode_table[static_cast<unsigned char>(line[column])]}; };
    const unsigned stored_trailer = digit(64) + 216u * digit(65) + 46656u * digit(66);
    stored = {stored_trailer >> 14, stored_trailer & 0x3FFFu};
    const unsigned stored_line = digit(67) + 216u * digit(68);
    values = {data, line_check, stored.data_check, stored_line};
    return data == stored.data_check && line_check == stored_line;
}

unsigned compute_line_check(const char* line) {
    line_words words;
    load_data_words(line, words);
    words.trailer = load_trailer(line);
    return line_check_of(words);
}

}  // namespace xavro
