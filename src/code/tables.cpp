// The code, decode and CRC tables are fixed by the file format; they are
// computed at compile time so that no caller can meet them unbuilt.
#include "code/code.h"

namespace xavro {
namespace {

constexpr std::array<std::uint8_t, 216> make_code_table() {
    // Five ascending runs of printable code-page-437 bytes: the blank, "*",
    // DEL, 0x91, 0x93 and 0xFD..0xFF are left out.
    struct run {
        int first, last;
    };
    constexpr run runs[] = {{0x21, 0x29}, {0x2B, 0x7E}, {0x80, 0x90}, {0x92, 0x92}, {0x94, 0xFC}};
    std::array<std::uint8_t, 216> table{};
    int digit = 0;
    for (const run& r : runs)
        for (int byte = r.first; byte <= r.last; ++byte) table[digit++] = static_cast<std::uint8_t>(byte);
    return table;
}

constexpr std::array<std::uint8_t, 256> make_decode_table(const std::array<std::uint8_t, 216>& code) {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = not_a_digit;
    for (int digit = 0; digit < 216; ++digit) table[code[digit]] = static_cast<std::uint8_t>(digit);
    return table;
}

constexpr std::array<std::uint16_t, 256> make_crc_table() {
    constexpr std::uint16_t basis[8] = {0x9188, 0x48C4, 0x2462, 0x1231, 0x8108, 0x4084, 0x2042, 0x1021};
    std::array<std::uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        std::uint16_t value = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (i & (0x80 >> bit)) value ^= basis[bit];
        table[i] = value;
    }
    return table;
}

}  // namespace

constinit const std::array<std::uint8_t, 216> code_table = make_code_table();
constinit const std::array<std::uint8_t, 256> decode_table = make_decode_table(make_code_table());
constinit const std::array<std::uint16_t, 256> crc_table = make_crc_table();

}  // namespace xavro
