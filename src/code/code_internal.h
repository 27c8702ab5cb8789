// What the code folder's files share beyond code.h: a line's characters as
// 64-bit words, the per-column CRC tables, and the ways of computing check
// values and packing lines, each visible to the tests so that it can be held
// against the plain definition whichever of them this machine uses.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "code/code.h"

namespace xavro {

// code_table and decode_table are built in another file, out of reach of
// compile-time evaluation; their rule is short enough to restate for the
// tables built from it here: the code characters are the bytes 0x21 … 0xFC
// except "*", DEL, 0x91 and 0x93, in ascending order.
constexpr bool is_code_character(unsigned byte) {
    return byte >= 0x21 && byte <= 0xFC && byte != 0x2A && byte != 0x7F && byte != 0x91 && byte != 0x93;
}

// ---- the line as words ---------------------------------------------------------

// Columns 0..63 as eight words, word i holding columns 8i..8i+7 with column
// 8i in its lowest byte, and columns 64..66 (the trailer) the same way.
struct line_words {
    std::uint64_t data[8];
    std::uint32_t trailer;
};

inline std::uint64_t load_little_endian(const char* columns) {
    std::uint64_t word;
    std::memcpy(&word, columns, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

inline void store_little_endian(std::uint64_t word, char* columns) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(columns, &word, 8);
}

inline void load_data_words(const char* line, line_words& words) {
    for (std::size_t i = 0; i < 8; ++i) words.data[i] = load_little_endian(line + 8 * i);
}

inline std::uint32_t load_trailer(const char* line) {
    const auto column = [line](int c) { return static_cast<std::uint32_t>(static_cast<unsigned char>(line[c])); };
    return column(64) | column(65) << 8 | column(66) << 16;
}

// ---- blocks of 31 bytes -----------------------------------------------------------

inline constexpr std::uint32_t group_mask = 0x7FFFFFFFu;  // 31 bits

inline std::uint64_t load_big_endian(const std::uint8_t* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, 8);
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
    return value;
}

inline void store_big_endian(std::uint64_t value, std::uint8_t* bytes) {
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
    std::memcpy(bytes, &value, 8);
}

// A block of 31 bytes is one 248-bit big-endian number, cut into eight
// 31-bit groups, most significant first. The block is held in four 64-bit
// words (the top 248 of 256 bits, the last byte zero), so that every group
// is one or two shifts with positions known at compile time.
struct block_words {
    std::uint64_t word[4];
};

inline block_words load_block(const std::uint8_t* bytes) {
    // Bytes 23..30 read as one word put bytes 24..30 in place after a shift,
    // without reading past the block.
    return {{load_big_endian(bytes), load_big_endian(bytes + 8), load_big_endian(bytes + 16),
             load_big_endian(bytes + 23) << 8}};
}

inline void store_block(const block_words& block, std::uint8_t* bytes) {
    store_big_endian(block.word[0], bytes);
    store_big_endian(block.word[1], bytes + 8);
    store_big_endian(block.word[2], bytes + 16);
    std::uint8_t last[8];
    store_big_endian(block.word[3], last);
    std::memcpy(bytes + 24, last, 7);
}

template <int g>
inline std::uint32_t group_of(const block_words& block) {
    constexpr int position = 31 * g;
    constexpr int w = position / 64, offset = position % 64;
    if constexpr (offset + 31 <= 64) {
        return static_cast<std::uint32_t>(block.word[w] >> (33 - offset)) & group_mask;
    } else {
        constexpr int spill = offset + 31 - 64;
        return static_cast<std::uint32_t>((block.word[w] << spill) | (block.word[w + 1] >> (64 - spill))) & group_mask;
    }
}

template <int g>
inline void put_group(block_words& block, std::uint64_t value) {
    constexpr int position = 31 * g;
    constexpr int w = position / 64, offset = position % 64;
    if constexpr (offset + 31 <= 64) {
        block.word[w] |= value << (33 - offset);
    } else {
        constexpr int spill = offset + 31 - 64;
        block.word[w] |= value >> spill;
        block.word[w + 1] |= value << (64 - spill);
    }
}

// ---- digits -------------------------------------------------------------------

// Two digits at a time: a 31-bit group is hi × 216² + lo with hi and lo below
// 216², so one division and two lookups give its four characters, and two
// lookups and one multiplication read them back.
inline constexpr std::uint32_t pair_base = 216u * 216u;

struct digit_pair_tables {
    // Value below 216² → its two characters, the least significant digit's
    // in the low byte.
    std::array<std::uint16_t, pair_base> characters;
    // Two characters (first | second << 8) → first + 216 × second, from
    // decode_table, so that characters outside the code give what the
    // digit-by-digit sum gives.
    std::array<std::uint16_t, 65536> values;
};
extern const digit_pair_tables digit_pairs;

// Writes `count` characters held low byte first.
inline void put_characters(char* out, std::uint32_t characters, int count) {
    for (int i = 0; i < count; ++i) out[i] = static_cast<char>(characters >> (8 * i));
}

// The trailer's three characters, the first in the low byte.
inline std::uint32_t trailer_characters(unsigned line_number, unsigned data_check) {
    const std::uint32_t trailer = (line_number & 0x1FFu) * 16384u + data_check;
    const std::uint32_t high = trailer / pair_base;
    return digit_pairs.characters[trailer - high * pair_base] | static_cast<std::uint32_t>(code_table[high]) << 16;
}

// ---- check values --------------------------------------------------------------

// The CRC is linear over GF(2): the register after a message is the exclusive
// or of what each byte contributes on its own. check_contribution[s][b] is
// byte b followed by s more bytes, b · x^(8s) mod the polynomial.
using contribution_tables = std::array<std::array<std::uint16_t, 256>, 67>;
extern const contribution_tables check_contribution;

// Columns 64..66 in the line check, which feeds them first.
inline std::uint16_t trailer_contribution(std::uint32_t trailer) {
    return check_contribution[64][trailer & 0xFFu] ^ check_contribution[65][(trailer >> 8) & 0xFFu] ^
           check_contribution[66][(trailer >> 16) & 0xFFu];
}

// The data check (14 bits) and the line check (15 bits) of a line; the data
// check reads only the data words.
unsigned data_check_of(const line_words& words);
unsigned line_check_of(const line_words& words);

// Sums of per-column table entries; works everywhere.
unsigned table_data_check(const line_words& words);
unsigned table_line_check(const line_words& words);

// Carry-less multiplication; only where carryless_checks_available().
bool carryless_checks_available();
unsigned carryless_data_check(const line_words& words);
unsigned carryless_line_check(const line_words& words);

// ---- the kernels this processor runs ----------------------------------------------

// Which kernels the line code uses: chosen from processor_features() by
// choose_line_kernels (line_kernels.cpp) the first time a line needs one,
// never before main, and false wherever this build has no such kernel. The
// tests hold each kernel that is true here against the plain code.
struct line_kernels {
    bool chosen = false;
    bool carryless = false;  // the checks by 128-bit carry-less multiplication
    bool wide = false;       // packing and unpacking 32 columns at a time
    bool two_pairs = false;  // the checks of wide lines two pairs of words at a time
};
line_kernels choose_line_kernels();
// Every file of the code keeps the choice in a record of its own, filled
// the first time it codes or checks a line: every line reads it, and a
// file's own record costs that read no more than the constant it replaces.
static constinit line_kernels kernels_of_this_file;
static inline const line_kernels& line_kernels_in_use() {
    if (!kernels_of_this_file.chosen) [[unlikely]]
        kernels_of_this_file = choose_line_kernels();
    return kernels_of_this_file;
}

// ---- packing and unpacking -------------------------------------------------------

// pack_line and unpack_bytes one group of four columns at a time; works
// everywhere.
void plain_pack_line(const std::uint8_t* bytes, unsigned line_number, char* line);
void plain_unpack_bytes(const char* line, std::uint8_t* bytes);

// Only where wide_coding_available() (256-bit vectors and carry-less
// multiplication).
bool wide_coding_available();
// pack_line, the same 69 characters and terminating NUL.
void wide_pack_line(const std::uint8_t* bytes, unsigned line_number, char* line);
// pack_lines: `count` lines with their line ends, one after another.
void wide_pack_lines(const std::uint8_t* bytes, std::size_t count, unsigned first_number, char* text,
                     line_end_style line_end);
// How wide_pack_lines multiplies the words of a line for its checks: one
// pair of words at a time (every processor with the wide code) or two pairs
// (256-bit carry-less multiplication). It takes the most this processor
// has; the tests hold each way against the definition.
enum class check_width { one_pair, two_pairs };
bool check_width_available(check_width width);
// The data check of a line, two pairs of words at a time; only where
// check_width_available(check_width::two_pairs).
unsigned wide_data_check(const char* line);
// Both checks at once: the data check in bits 0..13, the line check's
// register without the trailer's contribution in bits 16..31.
std::uint32_t wide_check_registers(const char* line);
// wide_pack_lines the given way; only where check_width_available(width).
void wide_pack_lines_by(check_width width, const std::uint8_t* bytes, std::size_t count, unsigned first_number,
                        char* text, line_end_style line_end);
// unpack_bytes for a line whose columns 0..63 are all code characters;
// false, with nothing written, for any other line.
bool wide_unpack_bytes(const char* line, std::uint8_t* bytes);

// take_sound_lines a line at a time, through both_checks_hold and
// unpack_bytes; works everywhere.
std::size_t take_sound_lines_one_by_one(const char* text, std::size_t stride, std::size_t count, unsigned first_number,
                                        std::uint8_t* bytes);
// take_sound_lines with the checks and the unpacking of each line in one
// pass over its vectors; only where check_width_available(two_pairs).
std::size_t wide_take_sound_lines(const char* text, std::size_t stride, std::size_t count, unsigned first_number,
                                  std::uint8_t* bytes);

// ---- line repair ----------------------------------------------------------------

// A data line whose one fault lies in its line check (columns 67 and 68: one
// of them changed or lost, or a character added among them), so that the
// columns before it still hold their data check: rebuilt with the check
// they give (70 characters, line feed included; `line` has room for 72).
// False, with the line unchanged, for any other line.
bool repair_check_characters(char* line, std::size_t length);

// The search behind repair_line, for a single changed, lost or added
// character: `line` has `length` characters (69, 70 or 71, line feed
// included; any other length fails). On success `repaired` (room for 71)
// holds the 70-character line and its NUL; `line` is never changed. It takes
// the same line as trying every trial line in order would.
bool search_single_fault(const char* line, std::size_t length, repair_mode mode, char* repaired);

}  // namespace xavro
