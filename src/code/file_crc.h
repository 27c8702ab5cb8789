// The check of a whole transferred file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xavro {

// The check of the whole transferred file that footers and recovery headers
// carry: CRC-32C (Castagnoli polynomial, reflected 0x82F63B78, register started at
// and finally inverted with 0xFFFFFFFF) over its bytes as they are.
inline constexpr std::uint32_t file_crc_start = 0xFFFFFFFFu;
std::uint32_t file_crc_update(std::uint32_t reg, const std::uint8_t* bytes, std::size_t count);
inline std::uint32_t file_crc_final(std::uint32_t reg) { return ~reg; }
// What `count` zero bytes do to a register, as a factor for file_crc_shift:
// reg after them = file_crc_shift(reg, file_crc_zero_factor(count)).
// (CRC-32C is linear: a register's part is multiplied, the bytes' added.)
std::uint32_t file_crc_zero_factor(std::size_t count);
std::uint32_t file_crc_shift(std::uint32_t reg, std::uint32_t factor);

// The check of `count` bytes in one call.
inline std::uint32_t file_crc_of(const std::uint8_t* bytes, std::size_t count) {
    return file_crc_final(file_crc_update(file_crc_start, bytes, count));
}

}  // namespace xavro
