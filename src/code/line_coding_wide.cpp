// Packing and unpacking 32 columns at a time with 256-bit vectors, on x86-64
// processors that have them. Every line of a large file passes through here,
// so the per-line work is what the encoder and decoder cost beyond reading
// and writing. The characters and bytes are exactly those of the plain code
// in line_coding.cpp; the tests hold the two against each other.
#include <algorithm>
#include <array>
#include <cstdint>

#include "code/carryless_checks.h"
#include "code/code.h"
#include "code/code_internal.h"

namespace xavro {

#ifdef XAVRO_CARRYLESS_CHECKS

#define XAVRO_WIDE __attribute__((target("avx2,pclmul")))

namespace {

// ---- bytes to groups --------------------------------------------------------------
//
// Group g of a 31-byte block starts at bit 31g: in byte 31g / 8, at bit
// 31g % 8 from that byte's top, and it ends within the next four bytes. A
// 64-bit lane gathers those bytes, first byte highest, from a 16-byte window
// of the block (bytes 0..15 for groups 0..3, bytes 15..30 for groups 4..7);
// shifting out the bits before the group then leaves it in the top 31 bits.

struct gather_plan {
    std::array<std::int8_t, 32> bytes;    // byte shuffle, both halves of the vector
    std::array<std::int64_t, 4> offsets;  // bits before the group in its first byte
};

constexpr gather_plan plan_groups(int first_group, int window_start) {
    gather_plan plan{};
    for (int lane = 0; lane < 4; ++lane) {
        const int start = 31 * (first_group + lane);
        const int first_byte = start / 8 - window_start;
        for (int j = 0; j < 8; ++j) {
            // Byte j of the lane (j = 0 lowest) is byte first_byte + 7 - j of
            // the window; beyond the window it is zero and never needed.
            const int source = first_byte + 7 - j;
            plan.bytes[static_cast<std::size_t>(8 * lane + j)] = static_cast<std::int8_t>(source < 16 ? source : -128);
        }
        plan.offsets[static_cast<std::size_t>(lane)] = start % 8;
    }
    return plan;
}

constexpr gather_plan first_groups = plan_groups(0, 0);
constexpr gather_plan last_groups = plan_groups(4, 15);

XAVRO_WIDE inline __m256i load_plan_bytes(const gather_plan& plan) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.bytes.data()));
}

XAVRO_WIDE inline __m256i load_plan_offsets(const gather_plan& plan) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.offsets.data()));
}

// Four groups of a block, one in each 64-bit lane.
XAVRO_WIDE inline __m256i gather_groups(const std::uint8_t* window, const gather_plan& plan) {
    const __m256i both = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window)));
    const __m256i words = _mm256_shuffle_epi8(both, load_plan_bytes(plan));
    return _mm256_srli_epi64(_mm256_sllv_epi64(words, load_plan_offsets(plan)), 33);
}

// ---- groups to characters -----------------------------------------------------------

// The four digits of each 32-bit lane's group, least significant in the
// lane's low byte. A group is high × 216² + low with both below 216², and
// each of those is upper × 216 + lower; every division is a multiplication
// and shifts, exact for the values that occur (groups below 2^31).
XAVRO_WIDE inline __m256i group_digits(__m256i groups) {
    // high = group / 216², for the even and the odd lanes in turn.
    const __m256i magic = _mm256_set1_epi64x(0x59E60383);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(groups, magic), 46);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(groups, 32), magic), 46);
    const __m256i high = _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
    // low = group - 216² × high fits 16 bits, so 16-bit arithmetic gives it;
    // each lane then holds low in its lower and high in its upper half.
    const __m256i low = _mm256_sub_epi16(groups, _mm256_mullo_epi16(high, _mm256_set1_epi16(static_cast<short>(46656))));
    const __m256i halves = _mm256_blend_epi16(low, _mm256_slli_epi32(high, 16), 0xAA);
    // upper = half / 216 = (half / 8) / 27.
    const __m256i upper = _mm256_srli_epi16(
        _mm256_mulhi_epu16(_mm256_srli_epi16(halves, 3), _mm256_set1_epi16(static_cast<short>(38837))), 4);
    const __m256i lower = _mm256_sub_epi16(halves, _mm256_mullo_epi16(upper, _mm256_set1_epi16(216)));
    return _mm256_or_si256(lower, _mm256_slli_epi16(upper, 8));
}

// Digit d stands for 0x21 + d, pushed past the bytes that are no code
// characters below it: "*" (from digit 9), DEL (93), 0x91 (110), 0x93 (111).
// Signed comparisons of the digits with their top bit flipped order them as
// unsigned bytes.
XAVRO_WIDE inline __m256i code_characters(__m256i digits) {
    const __m256i ordered = _mm256_xor_si256(digits, _mm256_set1_epi8(static_cast<char>(0x80)));
    __m256i characters = _mm256_add_epi8(digits, _mm256_set1_epi8(0x21));
    for (const int last_digit_before_gap : {8, 92, 109, 110})
        characters = _mm256_sub_epi8(
            characters, _mm256_cmpgt_epi8(ordered, _mm256_set1_epi8(static_cast<char>(last_digit_before_gap ^ 0x80))));
    return characters;
}

// Columns of one block: its 31 bytes as 32 characters.
XAVRO_WIDE inline __m256i pack_block_columns(const std::uint8_t* bytes) {
    const __m256i first = gather_groups(bytes, first_groups);
    const __m256i last = gather_groups(bytes + 15, last_groups);
    // 32-bit lanes hold groups 0 and 4, 1 and 5, 2 and 6, 3 and 7; put them
    // in order.
    const __m256i mixed = _mm256_or_si256(first, _mm256_slli_epi64(last, 32));
    const __m256i ordered = _mm256_permutevar8x32_epi32(mixed, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    return code_characters(group_digits(ordered));
}

// ---- characters to groups -----------------------------------------------------------

// Bytes that are no code characters: below 0x21, above 0xFC, and the gaps.
// The bytes outside the code, looked up by their two halves: the low
// halves outside the code form a few distinct sets, one bit each; a byte is
// outside when its high half's set and its low half's sets share the bit.
struct nibble_classes {
    std::array<std::uint8_t, 16> by_high;
    std::array<std::uint8_t, 16> by_low;
};

constexpr nibble_classes classify_nibbles() {
    nibble_classes classes{};
    std::array<unsigned, 8> class_sets{};
    int class_count = 0;
    for (unsigned high = 0; high < 16; ++high) {
        unsigned outside = 0;  // low halves outside the code with this high half
        for (unsigned low = 0; low < 16; ++low)
            if (!is_code_character(high << 4 | low)) outside |= 1u << low;
        if (outside == 0) continue;
        int c = 0;
        while (c < class_count && class_sets[static_cast<std::size_t>(c)] != outside) ++c;
        if (c == class_count) class_sets[static_cast<std::size_t>(class_count++)] = outside;
        classes.by_high[high] = static_cast<std::uint8_t>(1u << c);
        for (unsigned low = 0; low < 16; ++low)
            if (outside & (1u << low)) classes.by_low[low] |= static_cast<std::uint8_t>(1u << c);
    }
    return classes;
}

constexpr nibble_classes outside_classes = classify_nibbles();

XAVRO_WIDE inline __m256i nibble_table(const std::array<std::uint8_t, 16>& table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// Nonzero in every byte that is no code character.
XAVRO_WIDE inline __m256i outside_code(__m256i characters) {
    const __m256i low_halves = _mm256_and_si256(characters, _mm256_set1_epi8(0x0F));
    const __m256i high_halves = _mm256_and_si256(_mm256_srli_epi16(characters, 4), _mm256_set1_epi8(0x0F));
    return _mm256_and_si256(_mm256_shuffle_epi8(nibble_table(outside_classes.by_high), high_halves),
                            _mm256_shuffle_epi8(nibble_table(outside_classes.by_low), low_halves));
}

// For code characters: the character less 0x21, less one for each gap below
// it ("*", DEL, 0x91, 0x93). Signed comparisons of the bytes with their top
// bit flipped order them as unsigned bytes.
XAVRO_WIDE inline __m256i code_digits(__m256i characters) {
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i ordered = _mm256_xor_si256(characters, flip);
    __m256i digits = _mm256_sub_epi8(characters, _mm256_set1_epi8(0x21));
    for (const int gap : {0x2A, 0x7F, 0x91, 0x93})
        digits = _mm256_add_epi8(digits, _mm256_cmpgt_epi8(ordered, _mm256_set1_epi8(static_cast<char>(gap ^ 0x80))));
    return digits;
}

// Each 32-bit lane's four digits d0 + 216 d1 + 216² d2 + 216³ d3, in 32-bit
// arithmetic like the digit-by-digit sum, cut to 31 bits.
XAVRO_WIDE inline __m256i group_values(__m256i digits) {
    // Pairs in 16-bit lanes: d0 + 216 d1, below 216².
    const __m256i pairs = _mm256_add_epi16(_mm256_and_si256(digits, _mm256_set1_epi16(0xFF)),
                                           _mm256_mullo_epi16(_mm256_srli_epi16(digits, 8), _mm256_set1_epi16(216)));
    // A lane low + 65536 high becomes low + 46656 high.
    const __m256i excess = _mm256_mullo_epi32(_mm256_srli_epi32(pairs, 16), _mm256_set1_epi32(65536 - 46656));
    return _mm256_and_si256(_mm256_sub_epi32(pairs, excess), _mm256_set1_epi32(static_cast<int>(group_mask)));
}

// Eight 31-bit groups in 32-bit lanes as the block's 31 bytes and a zero
// byte. Groups 2k and 2k + 1 make pair k, 62 bits; pair k starts at bit 62k
// of the block, so the block's word k is pair k shifted up by 2k + 2 with
// the top of pair k + 1 below it.
XAVRO_WIDE inline __m256i block_bytes(__m256i groups) {
    const __m256i pairs = _mm256_or_si256(
        _mm256_slli_epi64(_mm256_and_si256(groups, _mm256_set1_epi64x(0xFFFFFFFF)), 31), _mm256_srli_epi64(groups, 32));
    const __m256i following = _mm256_permute4x64_epi64(pairs, 0xF9);  // pairs 1, 2, 3, 3
    const __m256i words = _mm256_or_si256(_mm256_sllv_epi64(pairs, _mm256_setr_epi64x(2, 4, 6, 8)),
                                          _mm256_srlv_epi64(following, _mm256_setr_epi64x(60, 58, 56, 64)));
    const __m256i big_endian = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                                2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    return _mm256_shuffle_epi8(words, big_endian);
}

XAVRO_WIDE inline __m256i unpack_block_columns(__m256i characters) {
    return block_bytes(group_values(code_digits(characters)));
}

bool detect_wide() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
}

// Settled before main; a line coded earlier than that takes the plain code.
const bool wide = detect_wide();

}  // namespace

bool wide_coding_available() { return wide; }

namespace {

// Columns 0..63 of a line into `line`, and the same characters in `pairs`
// for the checks, which thus take them from the registers.
XAVRO_WIDE inline void pack_columns(const std::uint8_t* bytes, char* line, __m128i (&pairs)[4]) {
    const __m256i first = pack_block_columns(bytes);
    const __m256i last = pack_block_columns(bytes + 31);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 32), last);
    pairs[0] = _mm256_castsi256_si128(first);
    pairs[1] = _mm256_extracti128_si256(first, 1);
    pairs[2] = _mm256_castsi256_si128(last);
    pairs[3] = _mm256_extracti128_si256(last, 1);
}

// Columns 64..68: the trailer from the data check, and the line check from
// its sum over the other columns and the trailer's share.
inline void put_trailer_and_line_check(char* line, unsigned line_number, unsigned data_check,
                                       unsigned without_trailer) {
    const std::uint32_t trailer = trailer_characters(line_number, data_check);
    put_characters(line + 64, trailer, 3);
    const unsigned line_check = (without_trailer ^ trailer_contribution(trailer)) & 0x7FFFu;
    put_characters(line + 67, digit_pairs.characters[line_check], 2);
}

}  // namespace

XAVRO_WIDE void wide_pack_line(const std::uint8_t* bytes, unsigned line_number, char* line) {
    __m128i pairs[4];
    pack_columns(bytes, line, pairs);
    put_trailer_and_line_check(line, line_number, carryless::data_check_of_pairs(pairs),
                               carryless::line_check_without_trailer(pairs));
    line[line_chars] = '\0';
}

XAVRO_WIDE void wide_pack_lines(const std::uint8_t* bytes, std::size_t count, unsigned first_number, char* text,
                                std::size_t stride) {
    // A line's work is one long chain (characters, data check, trailer, line
    // check), and line after line the chains of neighbours hardly overlap.
    // So a batch of lines first gets its characters and check sums, vector
    // work that no line waits for, and then its trailers and line checks, a
    // few table entries each, which again no line waits for.
    constexpr std::size_t batch = 16;
    unsigned data_checks[batch], without_trailers[batch];
    for (std::size_t first = 0; first < count; first += batch) {
        const std::size_t lines = std::min(batch, count - first);
        char* const batch_text = text + first * stride;
        for (std::size_t i = 0; i < lines; ++i) {
            __m128i pairs[4];
            pack_columns(bytes + (first + i) * line_bytes, batch_text + i * stride, pairs);
            data_checks[i] = carryless::data_check_of_pairs(pairs);
            without_trailers[i] = carryless::line_check_without_trailer(pairs);
        }
        for (std::size_t i = 0; i < lines; ++i)
            put_trailer_and_line_check(batch_text + i * stride, first_number + static_cast<unsigned>(first + i),
                                       data_checks[i], without_trailers[i]);
    }
}

XAVRO_WIDE bool wide_unpack_bytes(const char* line, std::uint8_t* bytes) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 32));
    if (!_mm256_testz_si256(_mm256_or_si256(outside_code(first), outside_code(last)), _mm256_set1_epi8(-1)))
        return false;
    const __m256i first_block = unpack_block_columns(first);
    const __m256i last_block = unpack_block_columns(last);
    // 31 + 31 bytes: the first block's zero byte is overwritten by the
    // second block, whose own is not written at all.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), first_block);
    const __m128i last_low = _mm256_castsi256_si128(last_block);
    const __m128i last_high = _mm256_extracti128_si256(last_block, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 31), last_low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 46), _mm_alignr_epi8(last_high, last_low, 15));
    return true;
}

#else

bool wide_coding_available() { return false; }
void wide_pack_line(const std::uint8_t*, unsigned, char*) {}
void wide_pack_lines(const std::uint8_t*, std::size_t, unsigned, char*, std::size_t) {}
bool wide_unpack_bytes(const char*, std::uint8_t*) { return false; }

#endif  // XAVRO_CARRYLESS_CHECKS

}  // namespace xavro
