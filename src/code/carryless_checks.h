// The check values by carry-less multiplication, for the files of the code
// folder that compute them on x86-64 processors that have it.
//
// Eight characters read as one 64-bit word are one polynomial of degree
// below 64, and a word followed by 8n more characters contributes
// word · (x^(64n) mod P) to the register. The processor multiplies such
// polynomials in one instruction, so a check takes eight products and a
// reduction instead of 64 table entries.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define XAVRO_CARRYLESS_CHECKS 1

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "code/code_internal.h"

#define XAVRO_CARRYLESS __attribute__((target("pclmul,ssse3")))

namespace xavro::carryless {

inline constexpr std::uint32_t crc_polynomial = 0x11021;

// x^(64n) mod P: what a word followed by n more words is multiplied by.
constexpr std::uint64_t x_power_mod(int power) {
    std::uint32_t reg = 1;
    for (int i = 0; i < power; ++i) {
        reg <<= 1;
        if (reg & 0x10000) reg ^= crc_polynomial;
    }
    return reg;
}

inline constexpr std::array<std::uint64_t, 8> word_shift = {x_power_mod(0),   x_power_mod(64),  x_power_mod(128),
                                                            x_power_mod(192), x_power_mod(256), x_power_mod(320),
                                                            x_power_mod(384), x_power_mod(448)};

XAVRO_CARRYLESS inline std::uint64_t low_word(__m128i value) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(value));
}

XAVRO_CARRYLESS inline std::uint64_t high_word(__m128i value) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(value, value)));
}

// The two products of two words side by side with the two factors of
// `factors`, added.
XAVRO_CARRYLESS inline __m128i products(__m128i words, __m128i factors) {
    return _mm_xor_si128(_mm_clmulepi64_si128(words, factors, 0x00), _mm_clmulepi64_si128(words, factors, 0x11));
}

XAVRO_CARRYLESS inline __m128i factor_pair(int low, int high) {
    return _mm_set_epi64x(static_cast<long long>(word_shift[static_cast<std::size_t>(high)]),
                          static_cast<long long>(word_shift[static_cast<std::size_t>(low)]));
}

// x^64 div P, the quotient that reduces a 64-bit value in two products.
constexpr std::uint64_t quotient_of_x64() {
    std::uint32_t reg = 0;
    std::uint64_t quotient = 0;
    for (int bit = 64; bit >= 0; --bit) {
        reg = (reg << 1) | (bit == 64 ? 1u : 0u);
        if (reg & 0x10000) {
            reg ^= crc_polynomial;
            quotient |= std::uint64_t{1} << bit;
        }
    }
    return quotient;
}

// The register for a sum of products, a polynomial of degree below 80, in
// three more products (Barrett reduction).
XAVRO_CARRYLESS inline unsigned remainder_of(__m128i sum) {
    const __m128i constants = _mm_set_epi64x(static_cast<long long>(quotient_of_x64()),
                                             static_cast<long long>(x_power_mod(64)));
    const __m128i polynomial = _mm_cvtsi32_si128(static_cast<int>(crc_polynomial));
    // The bits above the low word times x^64 mod P: a value below 2^64.
    const __m128i value = _mm_xor_si128(sum, _mm_clmulepi64_si128(sum, constants, 0x01));
    // value div P is (value div x^16) · (x^64 div P) div x^48, exactly.
    const __m128i estimate = _mm_clmulepi64_si128(_mm_srli_epi64(value, 16), constants, 0x10);
    const __m128i quotient = _mm_srli_si128(estimate, 6);
    const __m128i remainder = _mm_xor_si128(value, _mm_clmulepi64_si128(quotient, polynomial, 0x00));
    return static_cast<unsigned>(_mm_cvtsi128_si32(remainder)) & 0xFFFFu;
}

// `pairs[k]` holds the line's columns 16k … 16k + 15 as they lie in it.

// The data check feeds column 0 first: each word big-endian, the word of
// columns 8i … 8i + 7 followed by 7 - i more words.
XAVRO_CARRYLESS inline unsigned data_check_of_pairs(const __m128i (&pairs)[4]) {
    const __m128i big_endian = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    __m128i sum = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k)
        sum = _mm_xor_si128(sum, products(_mm_shuffle_epi8(pairs[k], big_endian), factor_pair(7 - 2 * k, 6 - 2 * k)));
    return remainder_of(sum) & 0x3FFFu;
}

// The line check without its trailer, which it feeds first: column c is
// followed by c characters, so each word as it lies has its place, the word
// of columns 8i … 8i + 7 followed by i more words. Adding
// trailer_contribution gives the line check; a writer that learns the
// trailer only from the data check waits for three table entries alone.
XAVRO_CARRYLESS inline unsigned line_check_without_trailer(const __m128i (&pairs)[4]) {
    __m128i sum = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) sum = _mm_xor_si128(sum, products(pairs[k], factor_pair(2 * k, 2 * k + 1)));
    return remainder_of(sum);
}

XAVRO_CARRYLESS inline void pairs_of_line(const char* line, __m128i (&pairs)[4]) {
    for (std::size_t k = 0; k < 4; ++k) pairs[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 16 * k));
}

}  // namespace xavro::carryless

#endif
