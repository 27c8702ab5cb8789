// Rebuilding a line that lost, gained or changed one character in transfer.
//
// Every coded and header-type line ends in a 15-bit line check over its first
// 67 characters. A single fault is found by trial: every change, loss or
// addition that fits the line's length is tried, from the end of the line
// towards its start and with the candidates in code order, and the first
// trial line whose line check and own inner check both hold is taken.
//
// Trying all 67 × 216 trial lines one CRC step at a time costs a line that
// cannot be repaired about half a million steps, and a damaged set can hold
// thousands of such lines. The CRC is linear over GF(2): the line check's
// register is the XOR of what each column contributes on its own, b · x^8k
// modulo the polynomial for the character b in column k (which k more
// characters follow). A trial line differs from the line in a few columns,
// and each difference adds its own contribution. So the search solves for
// the candidate instead of trying them all: the change d in column p must
// bring d · x^8p to a known register, which gives d = register · x^-8p, a
// character only when it is below 256. The check keeps 15 of the 16 bits,
// so the register with bit 15 flipped gives at most one more. Those few
// trial lines face the line's inner check in the order the full search
// would reach them, so the first line taken is the same.
//
// A changed character leaves the register the same for every column, so the
// solutions for all 67 columns come at once from 9 KB of tables; after a
// lost character the columns above p move, which adds (line[k - 1] XOR
// line[k]) · x^8(k - p) for each of them, a running sum of CRC steps. There
// what is read for every column fits a processor's first-level cache; the
// line check's 34 KB table of contributions is read once per candidate, and
// column by column only in the short search for an added character.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "code/carryless_checks.h"
#include "code/code.h"
#include "code/code_internal.h"

namespace xavro {
namespace {

constexpr int trial_length = line_chars + 1;  // 69 characters and the line feed
constexpr int last_checked_column = 66;       // the line check covers 66 … 0
constexpr unsigned check_mask = 0x7FFFu;      // the line check keeps 15 bits

// v · x^-1 modulo x^16 + x^12 + x^5 + 1; x^-1 is x^15 + x^11 + x^4.
constexpr std::uint16_t times_inverse_x(std::uint16_t v) {
    return static_cast<std::uint16_t>((v & 1u) ? (v >> 1) ^ 0x8810u : v >> 1);
}

constexpr std::uint16_t times_inverse_x8(std::uint16_t v) {
    for (int bit = 0; bit < 8; ++bit) v = times_inverse_x(v);
    return v;
}

// What a character contributes to the line check from column k, where k
// more characters follow it: b · x^8k modulo the polynomial.
const contribution_tables& contribution = check_contribution;

// The solutions at every column at once. The change d in column p that
// brings d · x^8p to a register T is T · x^-8p, linear in T: the XOR of what
// each 4-bit piece of T gives. For each piece and value, the tables hold the
// 16-bit solution for every column p = 0 … 66, its high byte in one table
// and its low byte in the other, in byte lane p % 8 of word p / 8 (lanes are
// bit positions, not memory order, so that the layout is the same on every
// byte order). A column has a candidate only where the high byte is 0 (or
// that of the bit-15 flip, below): four lookups of nine words find those
// columns, and the low bytes are taken for them alone. 9 KB in all.
constexpr int lane_words = 9;  // 67 columns, 8 to a word

using lane_row = std::array<std::uint64_t, lane_words>;

constexpr void put_lane(lane_row& words, std::size_t column, unsigned byte) {
    words[column / 8] |= static_cast<std::uint64_t>(byte & 0xFFu) << (8u * static_cast<unsigned>(column % 8));
}

constexpr unsigned lane_byte(const lane_row& words, int column) {
    return static_cast<unsigned>(words[static_cast<std::size_t>(column / 8)] >> (8 * (column % 8))) & 0xFFu;
}

struct solution_tables {
    lane_row high[4][16];
    lane_row low[4][16];
};

constexpr solution_tables make_solution_tables() {
    solution_tables tables{};
    for (unsigned piece = 0; piece < 4; ++piece) {
        for (unsigned value = 0; value < 16; ++value) {
            auto v = static_cast<std::uint16_t>(value << (4 * piece));
            for (std::size_t k = 0; k < 67; ++k) {
                put_lane(tables.high[piece][value], k, v >> 8u);
                put_lane(tables.low[piece][value], k, v);
                v = times_inverse_x8(v);
            }
        }
    }
    return tables;
}

constinit const solution_tables solutions = make_solution_tables();

// 0x8000 · x^-8k for every column, in the same lanes: what flipping bit 15
// of the line check's register changes in the difference that passes.
struct flip_rows {
    lane_row high;
    lane_row low;
};

constexpr flip_rows make_flip_rows() {
    flip_rows flips{};
    std::uint16_t v = 0x8000u;
    for (std::size_t k = 0; k < 67; ++k) {
        put_lane(flips.high, k, v >> 8u);
        put_lane(flips.low, k, v);
        v = times_inverse_x8(v);
    }
    return flips;
}

constinit const flip_rows flips = make_flip_rows();

// T · x^-8k for every column k, T below 2^16: the high bytes of all, and the
// low byte of one.
struct solved_columns {
    unsigned pieces[4];
    lane_row high;

    explicit solved_columns(unsigned reg)
        : pieces{reg & 0xFu, (reg >> 4) & 0xFu, (reg >> 8) & 0xFu, (reg >> 12) & 0xFu} {
        const lane_row& a = solutions.high[0][pieces[0]];
        const lane_row& b = solutions.high[1][pieces[1]];
        const lane_row& c = solutions.high[2][pieces[2]];
        const lane_row& d = solutions.high[3][pieces[3]];
        for (std::size_t w = 0; w < lane_words; ++w) high[w] = a[w] ^ b[w] ^ c[w] ^ d[w];
    }

    unsigned low(int column) const {
        return lane_byte(solutions.low[0][pieces[0]], column) ^ lane_byte(solutions.low[1][pieces[1]], column) ^
               lane_byte(solutions.low[2][pieces[2]], column) ^ lane_byte(solutions.low[3][pieces[3]], column);
    }
};

constexpr std::array<std::uint16_t, 256> make_times(int power) {
    std::array<std::uint16_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        auto reg = static_cast<std::uint16_t>(b << 8);
        for (int bit = 8; bit < power; ++bit)
            reg = static_cast<std::uint16_t>((reg & 0x8000u) ? (reg << 1) ^ 0x1021u : reg << 1);
        table[b] = reg;
    }
    return table;
}

// b · x^24, b · x^32 and b · x^40 modulo the polynomial; crc_table is
// b · x^16.
constinit const std::array<std::uint16_t, 256> times_x24 = make_times(24);
constinit const std::array<std::uint16_t, 256> times_x32 = make_times(32);
constinit const std::array<std::uint16_t, 256> times_x40 = make_times(40);

constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;

// Bit 7 of every byte lane of v that is zero, and no other bit.
inline std::uint64_t zero_lanes(std::uint64_t v) { return ~(((v & low7) + low7) | v | low7); }

// Lanes 3 … 7 of the last word lie past column 66.
constexpr std::uint64_t column_lanes(int word) { return word == lane_words - 1 ? 0x808080u : ~low7; }

// The line's own register over columns 66 … 0, as the line check has it.
std::uint16_t line_register(const char* line) {
    std::uint16_t reg = 0;
    for (std::size_t k = 0; k < 67; ++k) reg ^= contribution[k][static_cast<std::uint8_t>(line[k])];
    return reg;
}

constexpr int not_a_candidate = 256;

// The place of a byte in the list of candidates, or not_a_candidate.
// Header-type lines carry blanks, which are no code characters, and never
// the code's last character 0xFC: header mode tries the blank in its place.
inline int candidate_rank(unsigned byte, repair_mode mode) {
    if (byte > 0xFFu) return not_a_candidate;
    if (mode == repair_mode::header) {
        if (byte == ' ') return 215;
        if (byte == 0xFCu) return not_a_candidate;
    }
    const std::uint8_t digit_value = decode_table[byte];
    return digit_value == not_a_digit ? not_a_candidate : digit_value;
}

// The two characters that can pass in a column, `byte` and the one that
// differs from it by `flip`: the one earlier in the candidates' order
// first, and a rank of not_a_candidate for any that is none.
struct column_candidates {
    unsigned bytes[2];
    int ranks[2];

    column_candidates(unsigned byte, unsigned flip, repair_mode mode)
        : bytes{byte, byte ^ flip}, ranks{candidate_rank(byte, mode), candidate_rank(byte ^ flip, mode)} {
        if (ranks[1] < ranks[0]) {
            std::swap(bytes[0], bytes[1]);
            std::swap(ranks[0], ranks[1]);
        }
    }
};

// Gives `try_column` each marked column, from the last down (bit p of
// `marked` for columns 0..63, of `marked_above` for 64 on), until it takes
// one; whether it did.
template <typename column_trial>
inline bool try_marked_columns(std::uint64_t marked, std::uint64_t marked_above, column_trial try_column) {
    for (int half = 1; half >= 0; --half) {
        std::uint64_t columns = half == 1 ? marked_above : marked;
        while (columns != 0) {
            const int bit = 63 - std::countl_zero(columns);
            columns &= ~(std::uint64_t{1} << bit);
            if (try_column(64 * half + bit)) return true;
        }
    }
    return false;
}

bool inner_check_holds(char* trial, repair_mode mode) {
    if (mode == repair_mode::header) return header_check_holds(trial);
    return compute_data_check(trial) == unpack_trailer(trial).data_check;
}

enum class fault_kind { lost, changed, added };

// The trial line a search took: which fault, where, and the character put
// in (none for an added one, which is removed).
struct repair {
    fault_kind kind = fault_kind::changed;
    int p = 0;
    char candidate = 0;
};

// The trial line of kind `kind` with `candidate` at position p.
void build_trial(const char* line, fault_kind kind, int p, char candidate, char* trial) {
    if (kind == fault_kind::lost) {
        std::memcpy(trial, line, static_cast<std::size_t>(p));
        std::memcpy(trial + p + 1, line + p, static_cast<std::size_t>(trial_length - 1 - p));
    } else {
        std::memcpy(trial, line, trial_length);
    }
    trial[p] = candidate;
    trial[trial_length] = '\0';
}

// What a changed character's candidates face besides the line check: the
// data check of a data line, the line's own computed once (at the start, or
// when the first candidate in a data column comes), or the trial line's
// inner check.
struct changed_candidates {
    const char* line;
    repair_mode mode;
    bool shares;  // a data line: the data check shared with the line's own
    bool line_checked;
    unsigned line_data_check;
    unsigned line_stored_check;

    // Whether `byte` in column p passes them.
    bool pass(int p, unsigned byte, char* trial) {
        if (shares && p < data_chars) {
            if (!line_checked) {
                line_data_check = compute_data_check(line);
                line_stored_check = unpack_trailer(line).data_check;
                line_checked = true;
            }
            const unsigned own = static_cast<std::uint8_t>(line[p]);
            const unsigned share = check_contribution[static_cast<std::size_t>(63 - p)][own ^ byte];
            return ((line_data_check ^ share) & 0x3FFFu) == line_stored_check;
        }
        build_trial(line, fault_kind::changed, p, static_cast<char>(byte), trial);
        return inner_check_holds(trial, mode);
    }
};

#ifdef XAVRO_CARRYLESS_CHECKS

// The solutions of every column as 16-bit lanes, sixteen columns to a
// vector: T · x^-8p for each 4-bit piece of T and its value, and 0x8000 ·
// x^-8p for the flip of bit 15. The lanes past column 66 hold a solution no
// character gives (and no flip), so that they never pass. 10 KB.
constexpr int wide_columns = 80;

struct wide_solution_tables {
    alignas(32) std::uint16_t pieces[4][16][wide_columns];
    alignas(32) std::uint16_t flip[wide_columns];
};

constexpr wide_solution_tables make_wide_solution_tables() {
    wide_solution_tables tables{};
    for (unsigned piece = 0; piece < 4; ++piece) {
        for (unsigned value = 0; value < 16; ++value) {
            auto v = static_cast<std::uint16_t>(value << (4 * piece));
            for (int k = 0; k < wide_columns; ++k) {
                tables.pieces[piece][value][k] = k <= last_checked_column ? v : piece == 0 ? 0xFFFFu : 0u;
                v = times_inverse_x8(v);
            }
        }
    }
    std::uint16_t v = 0x8000u;
    for (int k = 0; k <= last_checked_column; ++k) {
        tables.flip[k] = v;
        v = times_inverse_x8(v);
    }
    return tables;
}

constinit const wide_solution_tables wide_solutions = make_wide_solution_tables();

#define XAVRO_REPAIR_WIDE __attribute__((target("avx2")))

XAVRO_REPAIR_WIDE inline __m256i load_columns(const std::uint16_t* at) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
}

// All ones in the lanes of the sixteen columns from `at` that have a
// character passing the line check; their solutions go to `solved`.
XAVRO_REPAIR_WIDE inline __m256i passing_columns(const std::uint16_t* const (&rows)[4], int at, std::uint16_t* solved) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i d = _mm256_xor_si256(_mm256_xor_si256(load_columns(rows[0] + at), load_columns(rows[1] + at)),
                                       _mm256_xor_si256(load_columns(rows[2] + at), load_columns(rows[3] + at)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(solved + at), d);
    const __m256i flipped = _mm256_xor_si256(d, load_columns(wide_solutions.flip + at));
    return _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_srli_epi16(d, 8), zero),
                           _mm256_cmpeq_epi16(_mm256_srli_epi16(flipped, 8), zero));
}

// Thirty-two columns' lanes as one bit each, in column order.
XAVRO_REPAIR_WIDE inline std::uint32_t column_bits(__m256i first, __m256i second) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), 0xD8);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
}

// search_lost_or_changed for a changed character, from its target: the
// columns where a character passes the line check found sixteen at a time,
// then tried from the last column down as there.
XAVRO_REPAIR_WIDE bool search_changed_wide(unsigned target, changed_candidates& candidates, repair& found) {
    const std::uint16_t* rows[4] = {};
    for (unsigned piece = 0; piece < 4; ++piece)
        rows[piece] = wide_solutions.pieces[piece][(target >> (4 * piece)) & 0xFu];
    alignas(32) std::uint16_t solved[wide_columns];
    const std::uint64_t marked =
        column_bits(passing_columns(rows, 0, solved), passing_columns(rows, 16, solved)) |
        std::uint64_t{column_bits(passing_columns(rows, 32, solved), passing_columns(rows, 48, solved))} << 32;
    const std::uint64_t marked_above = column_bits(passing_columns(rows, 64, solved), _mm256_setzero_si256());
    char trial[trial_length + 1];
    return try_marked_columns(marked, marked_above, [&](int p) {
        const unsigned own = static_cast<std::uint8_t>(candidates.line[p]);
        const column_candidates two(own ^ solved[p], wide_solutions.flip[p], candidates.mode);
        for (int i = 0; i < 2 && two.ranks[i] != not_a_candidate; ++i) {
            if (!candidates.pass(p, two.bytes[i], trial)) continue;
            found = {fault_kind::changed, p, static_cast<char>(two.bytes[i])};
            return true;
        }
        return false;
    });
}

#endif  // XAVRO_CARRYLESS_CHECKS

// The repair's inner search over columns and candidates: cut it only with the bench beside it.
// NOLINTNEXTLINE(readability-function-size,readability-function-cognitive-complexity)
bool search_lost_or_changed(const char* line, fault_kind kind, repair_mode mode, const line_check_values* known,
                            repair& found) {
    // The reader's values hold for the line as it stands, which a changed
    // character's trials keep the length of.
    if (kind != fault_kind::changed || mode != repair_mode::data) known = nullptr;
    // Where a character was lost, the stored check sits one column early.
    const int check_column = kind == fault_kind::lost ? 66 : 67;
    // Its two digits, as unpack_line_check reads them.
    const auto digit = [line](int column) { return unsigned{decode_table[static_cast<std::uint8_t>(line[column])]}; };
    const unsigned expected = known ? known->stored_line_check : digit(check_column) + 216u * digit(check_column + 1);
    if (expected > check_mask) return false;  // no 15-bit check can equal it

    // A trial line differs from the line in column p (by d = candidate XOR
    // line[p]) and, after a lost character, in every column k above p (by
    // line[k - 1] XOR line[k]). It passes when d · x^8p brings the rest to
    // the expected check: when d · x^8p is `target`, or `target` with bit 15
    // flipped (the check does not keep that bit, so neither does `target`).
    // Where the processor allows, one pass over the line gives its data check
    // too, which a changed data character's candidates need.
    const bool shares = kind == fault_kind::changed && mode == repair_mode::data;
    bool line_checked = false;
    unsigned line_data_check = 0, line_stored_check = 0, line_check = 0;
    if (known) {
        line_check = known->line_check;
        line_data_check = known->data_check;
        line_stored_check = known->stored_data_check;
        line_checked = true;
    } else if (shares && line_kernels_in_use().two_pairs) {
        const std::uint32_t registers = wide_check_registers(line);
        line_check = ((registers >> 16) ^ trailer_contribution(load_trailer(line))) & check_mask;
        line_data_check = registers & 0x3FFFu;
        line_stored_check = unpack_trailer(line).data_check;
        line_checked = true;
    } else {
        line_check = compute_line_check(line);
    }
    const unsigned target = (line_check ^ expected) & check_mask;
#ifdef XAVRO_CARRYLESS_CHECKS
    if (kind == fault_kind::changed && line_kernels_in_use().wide) {
        changed_candidates candidates{line, mode, shares, line_checked, line_data_check, line_stored_check};
        return search_changed_wide(target, candidates, found);
    }
#endif
    solved_columns solved(target);
    std::uint16_t added[8 * lane_words];  // after a lost character only
    if (kind == fault_kind::lost) {
        // The moved columns add sum over k > p of m(k) · x^8(k - p) to column
        // p's solution, m(k) = line[k - 1] XOR line[k]: r(p) = (r(p + 1) XOR
        // m(p + 1)) · x^8. Four chains, a column in four each, four columns
        // a step, so that each waits on a quarter as many lookups: r(p) =
        // (r(p + 4) XOR m(p + 4)) · x^32 XOR m(p + 3) · x^24 XOR m(p + 2) ·
        // x^16 XOR m(p + 1) · x^8.
        auto change = [line](int k) { return static_cast<unsigned>(static_cast<std::uint8_t>(line[k - 1] ^ line[k])); };
        added[last_checked_column] = 0;
        std::uint16_t moved = 0;
        for (int p = last_checked_column - 1; p >= last_checked_column - 4; --p) {
            moved = crc_step(static_cast<std::uint16_t>(moved ^ change(p + 1)), 0);
            added[p] = moved;
        }
        auto step = [&change](unsigned r, int p) {
            const unsigned u = r ^ change(p + 4);
            return times_x32[u & 0xFFu] ^ times_x40[u >> 8] ^ times_x24[change(p + 3)] ^ crc_table[change(p + 2)] ^
                   (change(p + 1) << 8);
        };
        unsigned r0 = added[65], r1 = added[64], r2 = added[63], r3 = added[62];
        for (int p = last_checked_column - 5; p >= 0; p -= 4) {
            added[p] = static_cast<std::uint16_t>(r0 = step(r0, p));
            if (p >= 1) added[p - 1] = static_cast<std::uint16_t>(r1 = step(r1, p - 1));
            if (p >= 2) added[p - 2] = static_cast<std::uint16_t>(r2 = step(r2, p - 2));
            if (p >= 3) added[p - 3] = static_cast<std::uint16_t>(r3 = step(r3, p - 3));
        }
        for (std::size_t w = 0; w < lane_words; ++w) {
            std::uint64_t high = 0;
            for (int lane = 7; lane >= 0; --lane) {
                const std::size_t column = 8 * w + static_cast<std::size_t>(lane);
                high = high << 8 | (column <= last_checked_column ? added[column] >> 8 : 0u);
            }
            solved.high[w] ^= high;
        }
    }
    // After a changed character in a data column p of a data line, a trial
    // keeps the line's trailer, and its data check is the line's with the
    // change's own share, d · x^8(63 - p): the line's is computed once, at
    // the start or when the first such candidate comes.
    char trial[trial_length + 1];
    // Only the columns marked here have a character that passes the line
    // check: bit p of columns 0 … 63, bits 0 … 2 of the rest for 64 … 66.
    std::uint64_t marked = 0, marked_above = 0;
    for (int word = 0; word < lane_words; ++word) {
        const auto w = static_cast<std::size_t>(word);
        const std::uint64_t lanes = (zero_lanes(solved.high[w]) | zero_lanes(solved.high[w] ^ flips.high[w])) &
                                    column_lanes(word);
        // Bit 7 of each lane to one bit each: the product gathers them in
        // the top byte.
        const std::uint64_t bits = ((lanes >> 7) * 0x0102040810204080ull) >> 56;
        if (word < lane_words - 1) marked |= bits << (8 * word);
        else marked_above = bits;
    }
    return try_marked_columns(marked, marked_above, [&](int p) {
        // The two characters that can pass here; the one earlier in the
        // candidates' order is tried first.
        const unsigned moved = kind == fault_kind::lost ? added[p] : 0u;
        const unsigned d = lane_byte(solved.high, p) << 8 | ((solved.low(p) ^ moved) & 0xFFu);
        const unsigned flip = lane_byte(flips.high, p) << 8 | lane_byte(flips.low, p);
        const unsigned own = static_cast<std::uint8_t>(line[p]);
        const column_candidates two(own ^ d, flip, mode);
        const unsigned(&bytes)[2] = two.bytes;
        for (int i = 0; i < 2 && two.ranks[i] != not_a_candidate; ++i) {
            if (shares && p < data_chars) {
                if (!line_checked) {
                    line_data_check = compute_data_check(line);
                    line_stored_check = unpack_trailer(line).data_check;
                    line_checked = true;
                }
                const unsigned share = check_contribution[static_cast<std::size_t>(63 - p)][own ^ bytes[i]];
                if (((line_data_check ^ share) & 0x3FFFu) != line_stored_check) continue;
            } else {
                build_trial(line, kind, p, static_cast<char>(bytes[i]), trial);
                if (!inner_check_holds(trial, mode)) continue;
            }
            found = {kind, p, static_cast<char>(bytes[i])};
            return true;
        }
        return false;
    });
}

bool search_added(const char* line, repair_mode mode, repair& found) {
    // The first trial removes the character after column 66, which puts the
    // stored check back into columns 67 and 68.
    const unsigned expected = unpack_line_check(line + 1);
    if (expected > check_mask) return false;

    // Removing column r = p + 1, so columns 67 … 0 in turn. The trial line
    // keeps the line's columns below r and moves those above it one column
    // down, which adds (line[k] XOR line[k + 1]) · x^8k for every column k
    // from r to 66 to the line's own register.
    std::uint16_t reg = line_register(line);
    char trial[trial_length + 1];
    for (int r = 67; r >= 0; --r) {
        if (r < 67) {
            const auto moved = static_cast<std::uint8_t>(line[r] ^ line[r + 1]);
            reg ^= contribution[static_cast<std::size_t>(r)][moved];
        }
        if ((reg & check_mask) != expected) continue;
        std::memcpy(trial, line, static_cast<std::size_t>(r));
        std::memcpy(trial + r, line + r + 1, static_cast<std::size_t>(trial_length - r));
        trial[trial_length] = '\0';
        if (!inner_check_holds(trial, mode)) continue;
        found = {fault_kind::added, r, 0};
        return true;
    }
    return false;
}

bool search(const char* line, std::size_t length, repair_mode mode, const line_check_values* known, repair& found) {
    switch (length) {
    case trial_length - 1:
        return search_lost_or_changed(line, fault_kind::lost, mode, known, found);
    case trial_length:
        return search_lost_or_changed(line, fault_kind::changed, mode, known, found);
    case trial_length + 1:
        return search_added(line, mode, found);
    default:
        return false;
    }
}

}  // namespace

bool search_single_fault(const char* line, std::size_t length, repair_mode mode, char* repaired) {
    repair found;
    if (!search(line, length, mode, nullptr, found)) return false;
    if (found.kind == fault_kind::added) {
        std::memcpy(repaired, line, static_cast<std::size_t>(found.p));
        std::memcpy(repaired + found.p, line + found.p + 1, static_cast<std::size_t>(trial_length - found.p));
        repaired[trial_length] = '\0';
    } else {
        build_trial(line, found.kind, found.p, found.candidate, repaired);
    }
    return true;
}

namespace {

// The line with `candidate` in column p and its line feed, into `repaired`.
// Where the processor has 256-bit vectors, columns 0..63 go in the two
// stores of 32 that the unpacking of the line reads next: a read that
// narrower stores overlap waits for them to reach the cache.
#ifdef XAVRO_CARRYLESS_CHECKS
XAVRO_REPAIR_WIDE void put_changed_columns_wide(const char* line, int p, char candidate, char* repaired) {
    const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    for (std::ptrdiff_t half = 0; half < 2; ++half) {
        const __m256i columns = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 32 * half));
        const __m256i at = _mm256_cmpeq_epi8(lanes, _mm256_set1_epi8(static_cast<char>(p - 32 * half)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(repaired + 32 * half),
                            _mm256_blendv_epi8(columns, _mm256_set1_epi8(candidate), at));
    }
}
#endif

void put_changed_line(const char* line, int p, char candidate, char* repaired) {
#ifdef XAVRO_CARRYLESS_CHECKS
    if (line_kernels_in_use().wide) {
        put_changed_columns_wide(line, p, candidate, repaired);
        std::memcpy(repaired + data_chars, line + data_chars, line_chars - data_chars);
        std::memcpy(repaired + line_chars, "\n", 2);
        if (p >= data_chars) repaired[p] = candidate;
        return;
    }
#endif
    std::memcpy(repaired, line, line_chars);
    std::memcpy(repaired + line_chars, "\n", 2);
    repaired[p] = candidate;
}

bool repair_in_place(char* line, std::size_t length, repair_mode mode) {
    if (length < trial_length - 1 || length > trial_length + 1) return false;
    repair found;
    if (!search(line, length, mode, nullptr, found))
        return mode == repair_mode::data && repair_check_characters(line, length);
    // In place: the line is read again at once, and a copy's overlapping
    // stores would hold those reads up.
    const auto p = static_cast<std::size_t>(found.p);
    if (found.kind == fault_kind::added) {
        std::memmove(line + p, line + p + 1, trial_length - p);
    } else {
        if (found.kind == fault_kind::lost) std::memmove(line + p + 1, line + p, trial_length - 1 - p);
        line[p] = found.candidate;
    }
    line[trial_length] = '\0';
    return true;
}

}  // namespace

bool repair_line(char* line, repair_mode mode) { return repair_in_place(line, std::strlen(line), mode); }

bool repair_changed_data_line(const char* line, const line_check_values& values, char* repaired) {
    repair found;
    if (!search_lost_or_changed(line, fault_kind::changed, repair_mode::data, &values, found)) {
        std::memcpy(repaired, line, line_chars);
        std::memcpy(repaired + line_chars, "\n", 2);
        return repair_check_characters(repaired, trial_length);
    }
    put_changed_line(line, found.p, found.candidate, repaired);
    return true;
}

namespace {

bool is_code(char c) { return decode_table[static_cast<std::uint8_t>(c)] != not_a_digit; }

// unpack_bytes for a line whose 69 columns are all code characters; false,
// with nothing written, for any other.
bool unpack_code_line(const char* line, std::uint8_t* bytes) {
    for (int column = data_chars; column < line_chars; ++column)
        if (!is_code(line[column])) return false;
    if (line_kernels_in_use().wide) return wide_unpack_bytes(line, bytes);
    for (int column = 0; column < data_chars; ++column)
        if (!is_code(line[column])) return false;
    plain_unpack_bytes(line, bytes);
    return true;
}

}  // namespace

std::size_t take_changed_lines(const char* text, std::size_t stride, std::size_t count, unsigned first_number,
                               std::uint8_t* bytes) {
    char repaired[trial_length + 2];
    if (count == 0) return 0;
    trailer_fields stored{};
    line_check_values values;
    bool sound = both_checks_hold(text, stored, values);
    for (std::size_t k = 0; k < count; ++k) {
        const char* line = text + k * stride;
        // A data line never begins with the footer's blank.
        if (line[0] == footer_mark[0] || sound) return k;
        // The next line's checks first: they need nothing of this line's
        // search, and wait on a long chain of dependent steps that the
        // search's unpredictable branches would otherwise hold up.
        line_check_values next_values;
        bool next_sound = false;
        if (k + 1 < count) next_sound = both_checks_hold(line + stride, stored, next_values);
        repair found;
        if (!search_lost_or_changed(line, fault_kind::changed, repair_mode::data, &values, found)) return k;
        // A line holding a line end or NUL is none that the reader hands
        // out in place: its other columns are code characters below.
        const char own = line[found.p];
        if (own == '\r' || own == '\n' || own == '\0') return k;
        put_changed_line(line, found.p, found.candidate, repaired);
        if (unpack_trailer(repaired).line_number != first_number + k) return k;
        if (!unpack_code_line(repaired, bytes + k * line_bytes)) return k;
        values = next_values;
        sound = next_sound;
    }
    return count;
}

}  // namespace xavro
