// Packing and unpacking 32 columns at a time with 256-bit vectors, on x86-64
// processors that have them. Every line of a large file passes through here,
// so the per-line work is what the encoder and decoder cost beyond reading
// and writing. The characters and bytes are exactly those of the plain code
// in line_coding.cpp; the tests hold the two against each other.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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
    std::array<std::int8_t, 32> bytes;   // byte shuffle, each half within its own window
    std::array<std::int64_t, 4> shifts;  // right shift that puts the group lowest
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
            const std::size_t at = 8 * static_cast<std::size_t>(lane) + static_cast<std::size_t>(j);
            plan.bytes[at] = static_cast<std::int8_t>(source < 16 ? source : -128);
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
    const __m256i even = split_groups(gather_groups(window, c.even_bytes, c.even_shifts, c.mask), c.reciprocal,
                                      c.excess);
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
    const __m256i pairs = _mm256_add_epi16(
        _mm256_and_si256(digits, _mm256_set1_epi16(0xFF)),
        _mm256_mullo_epi16(_mm256_srli_epi16(digits, 8), opaque(_mm256_set1_epi16(216))));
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
    const __m256i big_endian = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                                1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    return _mm256_shuffle_epi8(words, big_endian);
}

XAVRO_WIDE inline __m256i unpack_block_columns(__m256i characters) {
    return block_bytes(group_values(code_digits(characters)));
}

// ---- columns 64..68 and the line end ------------------------------------------

// The trailer from the data check, the line check from its sum over the
// other columns and the trailer's share, and the line end: seven characters
// in two overlapping stores of four, none of which reaches the next line.
inline void put_line_tail(char* line, unsigned line_number, unsigned data_check, unsigned without_trailer,
                          bool lone_cr) {
    const std::uint32_t trailer = trailer_characters(line_number, data_check);
    const unsigned line_check = (without_trailer ^ trailer_contribution(trailer)) & 0x7FFFu;
    const std::uint32_t check = digit_pairs.characters[line_check];
    const std::uint32_t first = trailer | check << 24;
    std::memcpy(line + 64, &first, 4);
    if (lone_cr) {
        const std::uint32_t rest = trailer >> 16 | check << 8 | std::uint32_t{'\r'} << 24;
        std::memcpy(line + 66, &rest, 4);
    } else {
        const std::uint32_t rest = check | std::uint32_t{'\r'} << 16 | std::uint32_t{'\n'} << 24;
        std::memcpy(line + 67, &rest, 4);
    }
}

// The tails of a run of lines are written a few lines behind their
// characters, so that the table entries they need are looked up while the
// vector units work on the lines after them.
class lagging_tails {
public:
    lagging_tails(unsigned first_number, char* text, std::size_t stride, bool lone_cr)
        : first_number_(first_number), text_(text), stride_(stride), lone_cr_(lone_cr) {}

    // Line i's check registers; writes the tail of line i - lag.
    void add(std::size_t i, unsigned data_check, unsigned without_trailer) {
        if (i >= lag) put(i - lag);
        data_[i % lag] = data_check;
        without_trailer_[i % lag] = without_trailer;
    }
    // The tails still owed when `count` lines were added.
    void finish(std::size_t count) {
        for (std::size_t i = count > lag ? count - lag : 0; i < count; ++i) put(i);
    }

private:
    static constexpr std::size_t lag = 8;
    void put(std::size_t i) {
        put_line_tail(text_ + i * stride_, first_number_ + static_cast<unsigned>(i), data_[i % lag],
                      without_trailer_[i % lag], lone_cr_);
    }
    unsigned first_number_;
    char* text_;
    std::size_t stride_;
    bool lone_cr_;
    unsigned data_[lag] = {}, without_trailer_[lag] = {};
};

// Columns 0..63 of a line: its two blocks as characters, stored.
struct line_columns {
    __m256i first, last;
};

XAVRO_WIDE inline line_columns pack_columns(const std::uint8_t* bytes, char* line, const pack_constants& constants) {
    const line_columns columns{pack_block_columns(bytes, constants), pack_block_columns(bytes + 31, constants)};
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line), columns.first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 32), columns.last);
    return columns;
}

// ---- checks one pair of words at a time -------------------------------------------

XAVRO_WIDE void pack_lines_one_pair(const std::uint8_t* bytes, std::size_t count, unsigned first_number, char* text,
                                    std::size_t stride, bool lone_cr) {
    const pack_constants constants = make_pack_constants();
    lagging_tails tails(first_number, text, stride, lone_cr);
    line_columns columns = pack_columns(bytes, text, constants);
    for (std::size_t i = 0; i < count; ++i) {
        line_columns next{};
        if (i + 1 < count) next = pack_columns(bytes + (i + 1) * line_bytes, text + (i + 1) * stride, constants);
        const __m128i pairs[4] = {_mm256_castsi256_si128(columns.first), _mm256_extracti128_si256(columns.first, 1),
                                  _mm256_castsi256_si128(columns.last), _mm256_extracti128_si256(columns.last, 1)};
        tails.add(i, carryless::data_check_of_pairs(pairs), carryless::line_check_without_trailer(pairs));
        columns = next;
    }
    tails.finish(count);
}

// ---- checks with 256-bit carry-less multiplication ----------------------------------
//
// Where the processor multiplies two pairs of words in one instruction, the
// two checks of a line share their products' instructions and their
// reduction: the data check's sum goes in the low half of a vector, the line
// check's in the high half, and both are reduced at once.

#define XAVRO_WIDE_FULL __attribute__((target("avx2,pclmul,vpclmulqdq")))

// Factors for the data check (word i followed by 7 - i words, each word
// big-endian) and the line check (word i followed by i words, each word as
// it lies), for words `first` … `first` + n - 1.
template <std::size_t n>
constexpr std::array<std::int64_t, n> check_factors(bool data, int first) {
    std::array<std::int64_t, n> factors{};
    for (std::size_t k = 0; k < n; ++k) {
        const int word = first + static_cast<int>(k);
        factors[k] = static_cast<std::int64_t>(carryless::word_shift[static_cast<std::size_t>(data ? 7 - word : word)]);
    }
    return factors;
}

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

constexpr std::array<std::int8_t, 16> big_endian_words = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};

struct full_check_constants {
    __m256i data_first, data_last, line_first, line_last;
    __m256i big_endian, reduction, polynomial;
};

XAVRO_WIDE_FULL inline full_check_constants make_full_check_constants() {
    full_check_constants c;
    c.data_first = load_vector(check_factors<4>(true, 0));
    c.data_last = load_vector(check_factors<4>(true, 4));
    c.line_first = load_vector(check_factors<4>(false, 0));
    c.line_last = load_vector(check_factors<4>(false, 4));
    c.big_endian = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(big_endian_words.data())));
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

// Each 128-bit half's sum s, below x^80, becomes s mod P in its low 16 bits:
// with h = s div x^16 (64 bits), the quotient q is h + (h · m) div x^64, m
// being x^80 div P less its top term x^64 (Barrett reduction, exact for
// these degrees); the remainder is the low 16 bits of s + q·P.
XAVRO_WIDE_FULL inline __m256i reduce_halves(__m256i sums, __m256i reduction, __m256i polynomial) {
    const __m256i high = _mm256_srli_si256(sums, 2);
    const __m256i quotient = _mm256_xor_si256(high,
                                              _mm256_srli_si256(_mm256_clmulepi64_epi128(high, reduction, 0x00), 8));
    return _mm256_xor_si256(sums, _mm256_clmulepi64_epi128(quotient, polynomial, 0x00));
}

// The data check's register in the low 16 bits of the low half, the line
// check's without its trailer in those of the high half.
XAVRO_WIDE_FULL inline __m256i full_check_registers(const line_columns& columns, const full_check_constants& c) {
    const __m256i data = _mm256_xor_si256(full_products(_mm256_shuffle_epi8(columns.first, c.big_endian), c.data_first),
                                          full_products(_mm256_shuffle_epi8(columns.last, c.big_endian), c.data_last));
    const __m256i line = _mm256_xor_si256(full_products(columns.first, c.line_first),
                                          full_products(columns.last, c.line_last));
    const __m256i sums = _mm256_xor_si256(_mm256_permute2x128_si256(data, line, 0x20),
                                          _mm256_permute2x128_si256(data, line, 0x31));
    return reduce_halves(sums, c.reduction, c.polynomial);
}

}  // namespace

// The data check alone, for a line being read: both halves' sums added, and
// reduced once.
XAVRO_WIDE_FULL unsigned wide_data_check(const char* line) {
    const full_check_constants c = make_full_check_constants();
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 32));
    const __m256i data = _mm256_xor_si256(full_products(_mm256_shuffle_epi8(first, c.big_endian), c.data_first),
                                          full_products(_mm256_shuffle_epi8(last, c.big_endian), c.data_last));
    const __m256i sums = _mm256_xor_si256(data, _mm256_permute2x128_si256(data, data, 0x01));
    return static_cast<unsigned>(_mm256_cvtsi256_si32(reduce_halves(sums, c.reduction, c.polynomial))) & 0x3FFFu;
}

// Both checks of a line being read for the cost of one: the data check in
// the low 16 bits, the line check's register without its trailer above.
XAVRO_WIDE_FULL std::uint32_t wide_check_registers(const char* line) {
    const full_check_constants c = make_full_check_constants();
    const line_columns columns{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 32))};
    const __m256i registers = full_check_registers(columns, c);
    return (static_cast<std::uint32_t>(_mm256_cvtsi256_si32(registers)) & 0x3FFFu) |
           static_cast<std::uint32_t>(_mm256_extract_epi16(registers, 8)) << 16;
}

namespace {

XAVRO_WIDE_FULL void pack_lines_two_pairs(const std::uint8_t* bytes, std::size_t count, unsigned first_number,
                                          char* text, std::size_t stride, bool lone_cr) {
    const pack_constants constants = make_pack_constants();
    const full_check_constants check_constants = make_full_check_constants();
    lagging_tails tails(first_number, text, stride, lone_cr);
    line_columns columns = pack_columns(bytes, text, constants);
    for (std::size_t i = 0; i < count; ++i) {
        // The next line's characters come first: they need nothing of this
        // line, and its checks wait on a long chain of dependent steps.
        line_columns next{};
        if (i + 1 < count) next = pack_columns(bytes + (i + 1) * line_bytes, text + (i + 1) * stride, constants);
        const __m256i registers = full_check_registers(columns, check_constants);
        tails.add(i, static_cast<unsigned>(_mm256_cvtsi256_si32(registers)) & 0x3FFFu,
                  static_cast<unsigned>(_mm256_extract_epi16(registers, 8)));
        columns = next;
    }
    tails.finish(count);
}

}  // namespace

void wide_pack_lines_by(check_width width, const std::uint8_t* bytes, std::size_t count, unsigned first_number,
                        char* text, line_end_style line_end) {
    if (count == 0) return;
    const bool lone_cr = line_end == line_end_style::lone_cr;
    const std::size_t stride = lone_cr ? line_chars + 1 : line_chars + 2;
    switch (width) {
    case check_width::one_pair:
        pack_lines_one_pair(bytes, count, first_number, text, stride, lone_cr);
        break;
    case check_width::two_pairs:
        pack_lines_two_pairs(bytes, count, first_number, text, stride, lone_cr);
        break;
    }
}

void wide_pack_lines(const std::uint8_t* bytes, std::size_t count, unsigned first_number, char* text,
                     line_end_style line_end) {
    wide_pack_lines_by(line_kernels_in_use().two_pairs ? check_width::two_pairs : check_width::one_pair, bytes, count,
                       first_number, text, line_end);
}

void wide_pack_line(const std::uint8_t* bytes, unsigned line_number, char* line) {
    wide_pack_lines(bytes, 1, line_number, line, line_end_style::lone_cr);
    line[line_chars] = '\0';
}

namespace {

// Whether columns 0..63 are all code characters.
XAVRO_WIDE inline bool all_code(const line_columns& columns) {
    return _mm256_testz_si256(_mm256_or_si256(outside_code(columns.first), outside_code(columns.last)),
                              _mm256_set1_epi8(-1));
}

XAVRO_WIDE inline void unpack_columns(const line_columns& columns, std::uint8_t* bytes) {
    const __m256i first_block = unpack_block_columns(columns.first);
    const __m256i last_block = unpack_block_columns(columns.last);
    // 31 + 31 bytes: the first block's zero byte is overwritten by the
    // second block, whose own is not written at all.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), first_block);
    const __m128i last_low = _mm256_castsi256_si128(last_block);
    const __m128i last_high = _mm256_extracti128_si256(last_block, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 31), last_low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 46), _mm_alignr_epi8(last_high, last_low, 15));
}

XAVRO_WIDE inline line_columns load_columns(const char* line) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 32))};
}

}  // namespace

XAVRO_WIDE bool wide_unpack_bytes(const char* line, std::uint8_t* bytes) {
    const line_columns columns = load_columns(line);
    if (!all_code(columns)) return false;
    unpack_columns(columns, bytes);
    return true;
}

// The constants stay in registers from line to line, and no line is
// loaded twice; a line's checks and its unpacking need nothing of one
// another, so the processor runs them side by side.
XAVRO_WIDE_FULL std::size_t wide_take_sound_lines(const char* text, std::size_t stride, std::size_t count,
                                                  unsigned first_number, std::uint8_t* bytes) {
    const full_check_constants c = make_full_check_constants();
    for (std::size_t k = 0; k < count; ++k) {
        const char* line = text + k * stride;
        const line_columns columns = load_columns(line);
        const auto digit = [line](int column) {
            return unsigned{decode_table[static_cast<std::uint8_t>(line[column])]};
        };
        const unsigned d64 = digit(64), d65 = digit(65), d66 = digit(66), d67 = digit(67), d68 = digit(68);
        const bool tail_coded = d64 != not_a_digit && d65 != not_a_digit && d66 != not_a_digit && d67 != not_a_digit &&
                                d68 != not_a_digit;
        const __m256i registers = full_check_registers(columns, c);
        const unsigned data = static_cast<unsigned>(_mm256_cvtsi256_si32(registers)) & 0x3FFFu;
        const unsigned line_check = (static_cast<unsigned>(_mm256_extract_epi16(registers, 8)) ^
                                     trailer_contribution(load_trailer(line))) &
                                    0x7FFFu;
        const unsigned stored_trailer = d64 + 216u * d65 + 46656u * d66;
        const bool sound = data == (stored_trailer & 0x3FFFu) && line_check == d67 + 216u * d68 &&
                           stored_trailer >> 14 == first_number + k;
        if (!tail_coded || !sound || !all_code(columns)) return k;
        unpack_columns(columns, bytes + k * line_bytes);
    }
    return count;
}

#else

unsigned wide_data_check(const char*) { return 0; }
std::uint32_t wide_check_registers(const char*) { return 0; }
void wide_pack_lines_by(check_width, const std::uint8_t*, std::size_t, unsigned, char*, line_end_style) {}
void wide_pack_line(const std::uint8_t*, unsigned, char*) {}
void wide_pack_lines(const std::uint8_t*, std::size_t, unsigned, char*, line_end_style) {}
bool wide_unpack_bytes(const char*, std::uint8_t*) { return false; }
std::size_t wide_take_sound_lines(const char*, std::size_t, std::size_t, unsigned, std::uint8_t*) { return 0; }

#endif  // XAVRO_CARRYLESS_CHECKS

}  // namespace xavro
