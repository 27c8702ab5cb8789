// CRC-32C of a whole file: the check that every footer and every recovery
// file carries of the transferred file, computed by the processor's own
// instruction where there is one.
#include "code/file_crc.h"

#include <array>
#include <cstring>

#include "base/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <nmmintrin.h>
#include <wmmintrin.h>
#define XAVRO_FILE_CRC_SSE42 1
#endif

namespace xavro {
namespace {

constexpr std::uint32_t castagnoli = 0x82F63B78u;

// Eight tables: eight bytes at a time where the processor has no CRC-32C
// instruction (ARM64 without the CRC extension, older x86).
struct crc_tables {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    constexpr crc_tables() {
        for (std::uint32_t b = 0; b < 256; ++b) {
            std::uint32_t r = b;
            for (int k = 0; k < 8; ++k) r = (r & 1u) ? (r >> 1) ^ castagnoli : r >> 1;
            t[0][b] = r;
        }
        for (std::size_t s = 1; s < 8; ++s)
            for (std::uint32_t b = 0; b < 256; ++b) t[s][b] = (t[s - 1][b] >> 8) ^ t[0][t[s - 1][b] & 0xFFu];
    }
};
constexpr crc_tables tables;

std::uint32_t crc_by_tables(std::uint32_t reg, const std::uint8_t* p, std::size_t count) {
    const auto& t = tables.t;
    while (count >= 8) {
        const std::uint32_t lo = reg ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                        std::uint32_t{p[3]} << 24);
        reg = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        count -= 8;
    }
    while (count-- > 0) reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFFu];
    return reg;
}

// The register times x^(8 n) modulo the polynomial: what n zero bytes do
// to it. Reflected bit order, as the register is kept.
constexpr std::uint32_t reflected_polynomial = 0x82F63B78u;

constexpr std::uint32_t multiply_modulo(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit) product ^= b;
        b = (b & 1) ? (b >> 1) ^ reflected_polynomial : b >> 1;
    }
    return product;
}

constexpr std::uint32_t zero_bytes_factor(std::size_t n) {
    std::uint32_t factor = 1u << 31;  // x^0
    std::uint32_t square = 1u << 23;  // x^8: one zero byte
    for (; n != 0; n >>= 1) {
        if (n & 1) factor = multiply_modulo(square, factor);
        square = multiply_modulo(square, square);
    }
    return factor;
}

#ifdef XAVRO_FILE_CRC_SSE42
__attribute__((target("sse4.2"))) std::uint32_t crc_one_stream(std::uint32_t reg, const std::uint8_t* p,
                                                               std::size_t count) {
    std::uint64_t wide = reg;
    while (count >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        wide = _mm_crc32_u64(wide, word);
        p += 8;
        count -= 8;
    }
    reg = static_cast<std::uint32_t>(wide);
    while (count-- > 0) reg = _mm_crc32_u8(reg, *p++);
    return reg;
}

// The kernels of the check, chosen the first time a file is checked;
// without them (other processors) the tables serve.
struct crc_kernels {
    bool instruction = false;           // crc_by_instruction
    bool multiply_instruction = false;  // multiply_by_instruction
};

crc_kernels choose_crc_kernels() {
    const cpu_features& cpu = processor_features();
    crc_kernels chosen;
    chosen.instruction = cpu.sse42;
    chosen.multiply_instruction = cpu.sse42 && cpu.pclmul;
    return chosen;
}

const crc_kernels& crc_kernels_in_use() {
    static const crc_kernels chosen = choose_crc_kernels();
    return chosen;
}

// One instruction's result is needed by the next one on the same register:
// three registers over three stretches keep the unit busy, and are joined
// by what the bytes after each stretch do to it. Long stretches first, then
// short ones for what is left: a part's bytes (31,744) would otherwise
// leave a fifth of them to one register.
__attribute__((target("sse4.2,pclmul"))) std::uint32_t multiply_by_instruction(std::uint32_t a, std::uint32_t b);

template <std::size_t stretch>
__attribute__((target("sse4.2"))) std::uint32_t crc_by_stretches(std::uint32_t reg, const std::uint8_t*& p,
                                                                 std::size_t& count) {
    constexpr std::uint32_t after_one_stretch = zero_bytes_factor(stretch);
    constexpr std::uint32_t after_two_stretches = zero_bytes_factor(2 * stretch);
    const bool multiply_instruction = crc_kernels_in_use().multiply_instruction;
    const auto shifted = [multiply_instruction](std::uint32_t factor, std::uint64_t value) {
        const auto v = static_cast<std::uint32_t>(value);
        return multiply_instruction ? multiply_by_instruction(factor, v) : multiply_modulo(factor, v);
    };
    while (count >= 3 * stretch) {
        std::uint64_t a = reg, b = 0, c = 0;
        for (std::size_t at = 0; at < stretch; at += 8) {
            std::uint64_t wa, wb, wc;
            std::memcpy(&wa, p + at, 8);
            std::memcpy(&wb, p + stretch + at, 8);
            std::memcpy(&wc, p + 2 * stretch + at, 8);
            a = _mm_crc32_u64(a, wa);
            b = _mm_crc32_u64(b, wb);
            c = _mm_crc32_u64(c, wc);
        }
        reg = shifted(after_two_stretches, a) ^ shifted(after_one_stretch, b) ^ static_cast<std::uint32_t>(c);
        p += 3 * stretch;
        count -= 3 * stretch;
    }
    return reg;
}

__attribute__((target("sse4.2"))) std::uint32_t crc_by_instruction(std::uint32_t reg, const std::uint8_t* p,
                                                                   std::size_t count) {
    reg = crc_by_stretches<4096>(reg, p, count);
    reg = crc_by_stretches<256>(reg, p, count);
    return crc_one_stream(reg, p, count);
}

// multiply_modulo by a carry-less product: of its 63 bits, the 32 of the
// highest powers are reduced by the check instruction itself (which adds
// x^32 to what it takes), the others are already below x^32.
__attribute__((target("sse4.2,pclmul"))) std::uint32_t multiply_by_instruction(std::uint32_t a, std::uint32_t b) {
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                                 _mm_cvtsi32_si128(static_cast<int>(b)), 0);
    const std::uint64_t v = static_cast<std::uint64_t>(_mm_cvtsi128_si64(product)) << 1;
    return _mm_crc32_u32(0, static_cast<std::uint32_t>(v)) ^ static_cast<std::uint32_t>(v >> 32);
}
#endif

}  // namespace

std::uint32_t file_crc_zero_factor(std::size_t count) {
#ifdef XAVRO_FILE_CRC_SSE42
    if (crc_kernels_in_use().multiply_instruction) {
        std::uint32_t factor = 1u << 31, square = 1u << 23;
        for (; count != 0; count >>= 1) {
            if (count & 1) factor = multiply_by_instruction(square, factor);
            square = multiply_by_instruction(square, square);
        }
        return factor;
    }
#endif
    return zero_bytes_factor(count);
}

std::uint32_t file_crc_shift(std::uint32_t reg, std::uint32_t factor) {
#ifdef XAVRO_FILE_CRC_SSE42
    if (crc_kernels_in_use().multiply_instruction) return multiply_by_instruction(factor, reg);
#endif
    return multiply_modulo(factor, reg);
}

std::uint32_t file_crc_update(std::uint32_t reg, const std::uint8_t* bytes, std::size_t count) {
#ifdef XAVRO_FILE_CRC_SSE42
    if (crc_kernels_in_use().instruction) return crc_by_instruction(reg, bytes, count);
#endif
    return crc_by_tables(reg, bytes, count);
}

}  // namespace xavro
