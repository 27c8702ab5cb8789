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
// of the block: bytes 0..15 in the vector's low half serve groups 0..3,
// bytes 15..30 in its high half groups 4..7. Shifting right then leaves the
// group in the lane's low 31 bits. One vector gathers the even groups, one
// the odd, so that putting the odd ones beside the even ones gives all eight
// in order.

struct gather_plan {
    std::array<std::int8_t, 32> bytes;    // byte shuffle, each half within its own window
    std::array<std::int64_t, 4> shifts;   // right shift that puts the group lowest
};

constexpr gather_plan plan_groups(int first_group) {
    gather_plan plan{};
    for (int lane = 0; lane < 4; ++lane) {
        const int group = first_group + 2 * lane;
        const int window_start = lane < 2 ? 0 : 15;
        const int start = 31 * group;
        const int first_byte = start / 8 - window_start;
        for (int j = 0; j < 8; ++j) {
            // Byte j of the lane (j = 0 lowest) is byte first_byte + 7 - j of
            // the window; beyond the window it is zero and never needed.
            const int source = first_byte + 7 - j;
            plan.bytes[static_cast<std::size_t>(8 * lane + j)] = static_cast<std::int8_t>(source < 16 ? source : -128);
        }
        plan.shifts[static_cast<std::size_t>(lane)] = 33 - start % 8;
    }
    return plan;
}

constexpr gather_plan even_groups = plan_groups(0);
constexpr gather_plan odd_groups = plan_groups(1);

template <typename T, std::size_t n>
XAVRO_WIDE inline __m256i load_vector(const std::array<T, n>& table) {
    static_assert(sizeof table == 32);
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.data()));
}

// A constant the compiler must take as it is: it turns multiplications by
// small constants into chains of shifts and subtractions, which cost more
// here than the one multiplication, since shifts share few execution units.
XAVRO_WIDE inline __m256i opaque(__m256i value) {
    asm("" : "+x"(value));
    return value;
}

// Four groups of a block, one in the low 31 bits of each 64-bit lane.
XAVRO_WIDE inline __m256i gather_groups(__m256i window, __m256i plan_bytes, __m256i plan_shifts, __m256i mask) {
    const __m256i words = _mm256_shuffle_epi8(window, plan_bytes);
    return _mm256_and_si256(_mm256_srlv_epi64(words, plan_shifts), mask);
}

// ---- groups to characters -----------------------------------------------------------

// A group is high × 216² + low with both below 216²; each 64-bit lane's
// group becomes low + 65536 × high in its low 32 bits, which is the group
// plus 18880 × high. The division by 216² is a multiplication and a shift,
// exact for groups below 2^31.
XAVRO_WIDE inline __m256i split_groups(__m256i groups, __m256i reciprocal, __m256i excess) {
    const __m256i high = _mm256_srli_epi64(_mm256_mul_epu32(groups, reciprocal), 46);
    return _mm256_add_epi32(groups, _mm256_mul_epu32(high, excess));
}

struct pack_constants {
    __m256i even_bytes, even_shifts, odd_bytes, odd_shifts;
    __m256i reciprocal, excess, mask;
    __m256i by_27, hundreds, cap, offset;
    __m256i gaps[4];
};

XAVRO_WIDE inline pack_constants make_pack_constants() {
    pack_constants c;
    c.even_bytes = load_vector(even_groups.bytes);
    c.even_shifts = load_vector(even_groups.shifts);
    c.odd_bytes = load_vector(odd_groups.bytes);
    c.odd_shifts = load_vector(odd_groups.shifts);
    c.reciprocal = opaque(_mm256_set1_epi64x(0x59E60383));
    c.excess = opaque(_mm256_set1_epi64x(65536 - 46656));
    c.mask = _mm256_set1_epi64x(group_mask);
    c.by_27 = opaque(_mm256_set1_epi16(static_cast<short>(38837)));
    c.hundreds = opaque(_mm256_set1_epi16(256 - 216));
    c.cap = _mm256_set1_epi8(127);
    c.offset = _mm256_set1_epi8(0x21);
    int i = 0;
    for (const int last_digit_before_gap : {8, 92, 109, 110})
        c.gaps[i++] = opaque(_mm256_set1_epi8(static_cast<char>(last_digit_before_gap)));
    return c;
}

// Columns of one block: its 31 bytes as 32 characters.
XAVRO_WIDE inline __m256i pack_block_columns(const std::uint8_t* bytes, const pack_constants& c) {
    const __m256i window = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + 15),
                                               reinterpret_cast<const __m128i*>(bytes));
    const __m256i even = split_groups(gather_groups(window, c.even_bytes, c.even_shifts, c.mask), c.reciprocal, c.excess);
    const __m256i odd = split_groups(gather_groups(window, c.odd_bytes, c.odd_shifts, c.mask), c.reciprocal, c.excess);
    // 16-bit lanes: low and high of groups 0, 1, ... 7 in turn.
    const __m256i halves = _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
    // Each half is upper × 216 + lower, upper = (half / 8) / 27; the lane
    // lower + 256 × upper, its two digits as bytes, is the half plus
    // 40 × upper.
    const __m256i upper = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_srli_epi16(halves, 3), c.by_27), 4);
    const __m256i digits = _mm256_add_epi16(halves, _mm256_mullo_epi16(upper, c.hundreds));
    // Digit d stands for 0x21 + d, pushed past the bytes that are no code
    // characters below it: "*" (from digit 9), DEL (93), 0x91 (110), 0x93
    // (111). Digits from 128 on are past all four, so they are compared as
    // 127, which signed comparisons order right.
    const __m256i capped = _mm256_min_epu8(digits, c.cap);
    __m256i characters = _mm256_add_epi8(digits, c.offset);
    for (const __m256i& gap : c.gaps) characters = _mm256_sub_epi8(characters, _mm256_cmpgt_epi8(capped, gap));
    return characters;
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
XAVRO_WIDE inline void pack_columns(const std::uint8_t* bytes, char* line, __m128i (&pairs)[4],
                                    const pack_constants& constants) {
    const __m256i first = pack_block_columns(bytes, constants);
    const __m256i last = pack_block_columns(bytes + 31, constants);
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

namespace {

// One line of a batch: its columns written, its check registers kept.
struct batch_checks {
    unsigned data[wide_batch_lines];
    unsigned without_trailer[wide_batch_lines];
};

XAVRO_WIDE inline void narrow_pack_batch(const std::uint8_t* bytes, std::size_t lines, char* text, std::size_t stride,
                                         const pack_constants& constants, batch_checks& checks) {
    for (std::size_t i = 0; i < lines; ++i) {
        __m128i pairs[4];
        pack_columns(bytes + i * line_bytes, text + i * stride, pairs, constants);
        checks.data[i] = carryless::data_check_of_pairs(pairs);
        checks.without_trailer[i] = carryless::line_check_without_trailer(pairs);
    }
}

// ---- checks with 256-bit carry-less multiplication ----------------------------------
//
// Where the processor multiplies two pairs of words in one instruction, the
// two checks of a line share their products' instructions and their
// reduction: the data check's sum goes in the low half of a vector, the line
// check's in the high half, and both are reduced at once.

#define XAVRO_WIDE_FULL __attribute__((target("avx2,pclmul,vpclmulqdq")))

struct full_check_constants {
    // Factors for the words of columns 0..31 and 32..63: the data check's
    // (word i followed by 7 - i words, each word big-endian), the line
    // check's (word i followed by i words, each word as it lies).
    __m256i data_first, data_last, line_first, line_last;
    __m256i big_endian, reduction, polynomial;
};

// x^80 div P without its top term x^64.
constexpr std::uint64_t quotient_of_x80_below_top() {
    std::uint32_t reg = 0;
    std::uint64_t quotient = 0;
    for (int bit = 80; bit >= 0; --bit) {
        reg = (reg << 1) | (bit == 80 ? 1u : 0u);
        if (reg & 0x10000) {
            reg ^= carryless::crc_polynomial;
            if (bit < 64) quotient |= std::uint64_t{1} << bit;
        }
    }
    return quotient;
}

XAVRO_WIDE_FULL inline __m256i factors(int a, int b, int c, int d) {
    const auto factor = [](int n) { return static_cast<long long>(carryless::word_shift[static_cast<std::size_t>(n)]); };
    return _mm256_setr_epi64x(factor(a), factor(b), factor(c), factor(d));
}

XAVRO_WIDE_FULL inline full_check_constants make_full_check_constants() {
    full_check_constants c;
    c.data_first = factors(7, 6, 5, 4);
    c.data_last = factors(3, 2, 1, 0);
    c.line_first = factors(0, 1, 2, 3);
    c.line_last = factors(4, 5, 6, 7);
    c.big_endian = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                    15, 14, 13, 12, 11, 10, 9, 8);
    c.reduction = _mm256_set1_epi64x(static_cast<long long>(quotient_of_x80_below_top()));
    c.polynomial = _mm256_set1_epi64x(carryless::crc_polynomial);
    return c;
}

// Both products of each 128-bit half's two words with the factors beside
// them, added.
XAVRO_WIDE_FULL inline __m256i full_products(__m256i words, __m256i factors) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(words, factors, 0x00),
                            _mm256_clmulepi64_epi128(words, factors, 0x11));
}

// The data check's register in the low 16 bits of the low half, the line
// check's without its trailer in those of the high half, from the line's
// two vectors of characters. The reduction is carryless::remainder_of in
// each half.
XAVRO_WIDE_FULL inline __m256i full_check_registers(__m256i first, __m256i last, const full_check_constants& c) {
    const __m256i data = _mm256_xor_si256(full_products(_mm256_shuffle_epi8(first, c.big_endian), c.data_first),
                                          full_products(_mm256_shuffle_epi8(last, c.big_endian), c.data_last));
    const __m256i line = _mm256_xor_si256(full_products(first, c.line_first), full_products(last, c.line_last));
    const __m256i sums = _mm256_xor_si256(_mm256_permute2x128_si256(data, line, 0x20),
                                          _mm256_permute2x128_si256(data, line, 0x31));
    // A sum s below x^80 is q·P + r: with h = s div x^16 (64 bits), the
    // quotient q is h + (h · m) div x^64, m being x^80 div P less its top
    // term x^64 (Barrett reduction, exact for these degrees); r is the low
    // 16 bits of s + q·P.
    const __m256i high = _mm256_srli_si256(sums, 2);
    const __m256i quotient = _mm256_xor_si256(high, _mm256_srli_si256(_mm256_clmulepi64_epi128(high, c.reduction, 0x00), 8));
    return _mm256_xor_si256(sums, _mm256_clmulepi64_epi128(quotient, c.polynomial, 0x00));
}

XAVRO_WIDE_FULL inline void full_pack_batch(const std::uint8_t* bytes, std::size_t lines, char* text,
                                            std::size_t stride, const pack_constants& constants,
                                            const full_check_constants& check_constants, batch_checks& checks) {
    for (std::size_t i = 0; i < lines; ++i) {
        const __m256i first = pack_block_columns(bytes + i * line_bytes, constants);
        const __m256i last = pack_block_columns(bytes + i * line_bytes + 31, constants);
        char* const line = text + i * stride;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 32), last);
        const __m256i registers = full_check_registers(first, last, check_constants);
        checks.data[i] = static_cast<unsigned>(_mm256_cvtsi256_si32(registers)) & 0x3FFFu;
        checks.without_trailer[i] = static_cast<unsigned>(_mm256_extract_epi16(registers, 8));
    }
}

bool detect_full_multiply() {
    __builtin_cpu_init();
    return wide_coding_available() && __builtin_cpu_supports("vpclmulqdq");
}

const bool full_multiply = detect_full_multiply();

// The batch's trailers and line checks, a few table entries each, which no
// line waits for.
inline void finish_batch(std::size_t lines, unsigned first_number, char* text, std::size_t stride,
                         const batch_checks& checks) {
    for (std::size_t i = 0; i < lines; ++i)
        put_trailer_and_line_check(text + i * stride, first_number + static_cast<unsigned>(i), checks.data[i],
                                   checks.without_trailer[i]);
}

}  // namespace

bool wide_full_multiply_available() { return full_multiply; }

void wide_pack_line(const std::uint8_t* bytes, unsigned line_number, char* line) {
    wide_pack_lines(bytes, 1, line_number, line, line_chars + 1);
    line[line_chars] = '\0';
}

XAVRO_WIDE_FULL static void full_pack_lines(const std::uint8_t* bytes, std::size_t count, unsigned first_number,
                                            char* text, std::size_t stride) {
    const pack_constants constants = make_pack_constants();
    const full_check_constants check_constants = make_full_check_constants();
    // The trailer of each line is written a few lines later, so that the
    // table entries it needs are looked up while the vector units work on
    // the lines after it.
    constexpr std::size_t lag = 8;
    unsigned data[lag], without_trailer[lag];
    const auto finish = [&](std::size_t i) {
        put_trailer_and_line_check(text + i * stride, first_number + static_cast<unsigned>(i), data[i % lag],
                                   without_trailer[i % lag]);
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= lag) finish(i - lag);
        const __m256i first = pack_block_columns(bytes + i * line_bytes, constants);
        const __m256i last = pack_block_columns(bytes + i * line_bytes + 31, constants);
        char* const line = text + i * stride;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 32), last);
        const __m256i registers = full_check_registers(first, last, check_constants);
        data[i % lag] = static_cast<unsigned>(_mm256_cvtsi256_si32(registers)) & 0x3FFFu;
        without_trailer[i % lag] = static_cast<unsigned>(_mm256_extract_epi16(registers, 8));
    }
    for (std::size_t i = count > lag ? count - lag : 0; i < count; ++i) finish(i);
}

XAVRO_WIDE void narrow_pack_lines(const std::uint8_t* bytes, std::size_t count, unsigned first_number, char* text,
                                  std::size_t stride) {
    const pack_constants constants = make_pack_constants();
    batch_checks checks;
    for (std::size_t first = 0; first < count; first += wide_batch_lines) {
        const std::size_t lines = std::min(wide_batch_lines, count - first);
        char* const batch_text = text + first * stride;
        narrow_pack_batch(bytes + first * line_bytes, lines, batch_text, stride, constants, checks);
        finish_batch(lines, first_number + static_cast<unsigned>(first), batch_text, stride, checks);
    }
}

void wide_pack_lines(const std::uint8_t* bytes, std::size_t count, unsigned first_number, char* text,
                     std::size_t stride) {
    // A line's work is one long chain (characters, data check, trailer, line
    // check), and line after line the chains of neighbours hardly overlap.
    // So a batch of lines first gets its characters and check registers,
    // vector work that no line waits for, and then its trailers and line
    // checks.
    if (full_multiply) full_pack_lines(bytes, count, first_number, text, stride);
    else narrow_pack_lines(bytes, count, first_number, text, stride);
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
bool wide_full_multiply_available() { return false; }
void narrow_pack_lines(const std::uint8_t*, std::size_t, unsigned, char*, std::size_t) {}
void wide_pack_line(const std::uint8_t*, unsigned, char*) {}
void wide_pack_lines(const std::uint8_t*, std::size_t, unsigned, char*, std::size_t) {}
bool wide_unpack_bytes(const char*, std::uint8_t*) { return false; }

#endif  // XAVRO_CARRYLESS_CHECKS

}  // namespace xavro
