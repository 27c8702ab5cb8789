// 62 bytes ↔ 64 code characters, and the check values every line carries.
#include <cstring>

#include "cli/cli.h"
#include "code/code.h"

namespace xavro {
namespace {

constexpr unsigned group_mask = 0x7FFFFFFFu;  // 31 bits

inline void put_digits(char* out, unsigned value, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<char>(code_table[value % 216]);
        value /= 216;
    }
}

// The four digits of a 31-bit group from independent quotients, so that the
// divisions need not wait for one another.
inline void put_group_digits(char* out, std::uint32_t value) {
    const std::uint32_t q1 = value / 216u, q2 = value / 46656u, q3 = value / 10077696u;
    out[0] = static_cast<char>(code_table[value - 216u * q1]);
    out[1] = static_cast<char>(code_table[q1 - 216u * q2]);
    out[2] = static_cast<char>(code_table[q2 - 216u * q3]);
    out[3] = static_cast<char>(code_table[q3]);
}

inline unsigned digit(const char* line, int column) {
    return decode_table[static_cast<unsigned char>(line[column])];
}

// A block of 31 bytes is one 248-bit big-endian number, cut into eight
// 31-bit groups, most significant first. The block is held in four 64-bit
// words (the top 248 of 256 bits), so that every group is one or two shifts.
struct block_words {
    std::uint64_t word[4];
};

block_words load_block(const std::uint8_t* bytes) {
    std::uint8_t padded[32] = {};
    std::memcpy(padded, bytes, 31);
    block_words block;
    for (int w = 0; w < 4; ++w) {
        std::uint64_t value;
        std::memcpy(&value, padded + 8 * w, 8);
        block.word[w] = __builtin_bswap64(value);
    }
    return block;
}

void store_block(const block_words& block, std::uint8_t* bytes) {
    std::uint8_t padded[32];
    for (int w = 0; w < 4; ++w) {
        const std::uint64_t value = __builtin_bswap64(block.word[w]);
        std::memcpy(padded + 8 * w, &value, 8);
    }
    std::memcpy(bytes, padded, 31);
}

inline std::uint32_t group_of(const block_words& block, int g) {
    const int position = 31 * g;
    const int w = position / 64, offset = position % 64;
    if (offset + 31 <= 64) return static_cast<std::uint32_t>(block.word[w] >> (33 - offset)) & group_mask;
    const int spill = offset + 31 - 64;
    return static_cast<std::uint32_t>((block.word[w] << spill) | (block.word[w + 1] >> (64 - spill))) &
           group_mask;
}

inline void put_group(block_words& block, int g, std::uint64_t value) {
    const int position = 31 * g;
    const int w = position / 64, offset = position % 64;
    if (offset + 31 <= 64) {
        block.word[w] |= value << (33 - offset);
        return;
    }
    const int spill = offset + 31 - 64;
    block.word[w] |= value >> spill;
    block.word[w + 1] |= value << (64 - spill);
}

void pack_block(const std::uint8_t* bytes, char* out) {
    const block_words block = load_block(bytes);
    for (int g = 0; g < 8; ++g) put_group_digits(out + 4 * g, group_of(block, g));
}

void unpack_block(const char* columns, std::uint8_t* bytes) {
    block_words block{};
    for (int g = 0; g < 8; ++g) {
        const std::uint32_t value = digit(columns, 4 * g) + 216u * digit(columns, 4 * g + 1) +
                                    46656u * digit(columns, 4 * g + 2) +
                                    10077696u * digit(columns, 4 * g + 3);
        put_group(block, g, value & group_mask);
    }
    store_block(block, bytes);
}

// The CRC is linear over GF(2): the register after a message is the XOR of
// what each byte contributes on its own, b · x^(8s) mod the polynomial for a
// byte followed by s more bytes. Summing table entries breaks the long
// dependency chain of the byte-by-byte step without changing any value.
constexpr int shift_count = 67;
using shift_tables = std::array<std::array<std::uint16_t, 256>, shift_count>;

constexpr shift_tables make_shift_tables() {
    shift_tables tables{};
    for (int b = 0; b < 256; ++b) {
        std::uint16_t reg = static_cast<std::uint16_t>(b);
        for (int s = 0; s < shift_count; ++s) {
            tables[s][b] = reg;
            for (int bit = 0; bit < 8; ++bit)  // one zero byte: reg · x^8 mod 0x11021
                reg = static_cast<std::uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
        }
    }
    return tables;
}

constinit const shift_tables contribution = make_shift_tables();

inline std::uint16_t contribution_of(const char* line, int column, int shift) {
    return contribution[shift][static_cast<unsigned char>(line[column])];
}

}  // namespace

unsigned compute_data_check(const char* line) {
    // Column k is followed by 63 - k further data characters.
    std::uint16_t a = 0, b = 0;
    for (int column = 0; column < data_chars; column += 2) {
        a ^= contribution_of(line, column, 63 - column);
        b ^= contribution_of(line, column + 1, 62 - column);
    }
    return (a ^ b) & 0x3FFFu;
}

unsigned compute_line_check(const char* line) {
    // Fed from column 66 down, so column c is followed by c characters.
    std::uint16_t a = contribution_of(line, 66, 66), b = 0;
    for (int column = 0; column < 66; column += 2) {
        a ^= contribution_of(line, column, column);
        b ^= contribution_of(line, column + 1, column + 1);
    }
    return (a ^ b) & 0x7FFFu;
}


void pack_line(const std::uint8_t* bytes, unsigned line_number, char* line) {
    pack_block(bytes, line);
    pack_block(bytes + 31, line + 32);
    const unsigned trailer = (line_number & 0x1FFu) * 16384u + compute_data_check(line);
    put_digits(line + 64, trailer, 3);
    add_line_check(line);
}

void add_line_check(char* line) {
    put_digits(line + 67, compute_line_check(line), 2);
    line[line_chars] = '\0';
}

bool header_check(char* line, bool place) {
    const char* marker = std::strstr(line, "\xB0\xB1");
    if (!marker) return false;
    const std::size_t p = static_cast<std::size_t>(marker - line);
    const std::size_t length = std::strlen(line);
    if (p + 3 >= length) return false;  // no flag character to cover
    std::uint16_t reg = 0;
    for (std::size_t column = 0; column <= p + 3; ++column)
        reg = crc_step(reg, static_cast<std::uint8_t>(line[column]));
    const unsigned expected = reg % 216u;
    if (place) {
        if (p + 4 == length) line[p + 5] = '\0';
        line[p + 4] = static_cast<char>(code_table[expected]);
        return true;
    }
    return p + 4 < length && digit(line, static_cast<int>(p + 4)) == expected;
}

trailer_fields unpack_trailer(const char* line) {
    const unsigned v = digit(line, 64) + 216u * digit(line, 65) + 46656u * digit(line, 66);
    return {v >> 14, v & 0x3FFFu};
}

unsigned unpack_line_check(const char* line) {
    return digit(line, 67) + 216u * digit(line, 68);
}

void unpack_bytes(const char* line, std::uint8_t* bytes) {
    unpack_block(line, bytes);
    unpack_block(line + 32, bytes + 31);
}

void unpack_line(const char* line, int n, std::FILE* output) {
    std::uint8_t bytes[line_bytes];
    unpack_bytes(line, bytes);
    for (int i = 0; i < n; ++i) put_output_byte(bytes[i], output);
}

bool data_line_intact(const char* line) {
    for (int column = 0; column < 67; ++column)
        if (line[column] == '\0' || line[column] == '\n') return false;
    return compute_data_check(line) == unpack_trailer(line).data_check;
}

}  // namespace xavro
