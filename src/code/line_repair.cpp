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
// and each difference adds its own contribution. So at each position the
// search solves for the candidate instead of trying them all: the change d
// in column p must bring d · x^8p to a known register, which gives
// d = register · x^-8p, a character only when it is below 256. The check
// keeps 15 of the 16 bits, so the register with bit 15 flipped gives at most
// one more. Those few trial lines face the line's inner check in the order
// the full search would reach them, so the first line taken is the same.
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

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

// The other way: a register v → v · x^-8k, from its low and its high byte,
// for k = 0 … 66.
using inverse_tables = std::array<std::array<std::array<std::uint16_t, 256>, 2>, 67>;

constexpr inverse_tables make_inverse_tables() {
    inverse_tables tables{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint16_t low = static_cast<std::uint16_t>(b), high = static_cast<std::uint16_t>(b << 8);
        for (std::size_t k = 0; k < 67; ++k) {
            tables[k][0][b] = low;
            tables[k][1][b] = high;
            low = times_inverse_x8(low);
            high = times_inverse_x8(high);
        }
    }
    return tables;
}

constinit const inverse_tables inverse = make_inverse_tables();

inline unsigned times_inverse_shift(unsigned v, std::size_t k) {
    return inverse[k][0][v & 0xFFu] ^ inverse[k][1][v >> 8];
}

// 0x8000 · x^-8k: what flipping bit 15 of the line check's register
// changes in the column-k difference that passes.
constexpr std::array<std::uint16_t, 67> make_flip_table() {
    std::array<std::uint16_t, 67> table{};
    std::uint16_t v = 0x8000u;
    for (std::size_t k = 0; k < 67; ++k) {
        table[k] = v;
        v = times_inverse_x8(v);
    }
    return table;
}

constinit const std::array<std::uint16_t, 67> flip_table = make_flip_table();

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

bool inner_check_holds(char* trial, repair_mode mode) {
    if (mode == repair_mode::header) return header_check_holds(trial);
    return compute_data_check(trial) == unpack_trailer(trial).data_check;
}

enum class fault_kind { lost, changed };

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

bool search_lost_or_changed(const char* line, fault_kind kind, repair_mode mode, char* repaired) {
    // Where a character was lost, the stored check sits one column early.
    const int check_column = kind == fault_kind::lost ? 66 : 67;
    char check_digits[line_chars] = {};
    check_digits[67] = line[check_column];
    check_digits[68] = line[check_column + 1];
    const unsigned expected = unpack_line_check(check_digits);
    if (expected > check_mask) return false;  // no 15-bit check can equal it

    // A trial line differs from the line in column p (by d = candidate XOR
    // line[p]) and, after a lost character, in every column k above p (by
    // line[k - 1] XOR line[k]). It passes when d · x^8p brings the rest to
    // the expected check: when d · x^8p is `target`, or `target` with bit 15
    // flipped (the check does not keep that bit).
    unsigned target = line_register(line) ^ expected;
    char trial[trial_length + 1];
    for (int p = last_checked_column; p >= 0; --p) {
        const auto column = static_cast<std::size_t>(p);
        if (kind == fault_kind::lost && p < last_checked_column) {
            const auto moved = static_cast<std::uint8_t>(line[p] ^ line[p + 1]);
            target ^= contribution[column + 1][moved];
        }
        // Only these two characters can pass the line check here; the one
        // earlier in the candidates' order is tried first.
        const unsigned d = times_inverse_shift(target, column);
        const unsigned flip = flip_table[column];
        if (d > 0xFFu && (d ^ flip) > 0xFFu) continue;
        const unsigned own = static_cast<std::uint8_t>(line[p]);
        unsigned bytes[2] = {own ^ d, own ^ d ^ flip};
        int ranks[2] = {candidate_rank(bytes[0], mode), candidate_rank(bytes[1], mode)};
        if (ranks[1] < ranks[0]) {
            std::swap(bytes[0], bytes[1]);
            std::swap(ranks[0], ranks[1]);
        }
        for (int i = 0; i < 2 && ranks[i] != not_a_candidate; ++i) {
            build_trial(line, kind, p, static_cast<char>(bytes[i]), trial);
            if (!inner_check_holds(trial, mode)) continue;
            std::memcpy(repaired, trial, trial_length + 1);
            return true;
        }
    }
    return false;
}

bool search_added(const char* line, repair_mode mode, char* repaired) {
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
        std::memcpy(repaired, trial, trial_length + 1);
        return true;
    }
    return false;
}

}  // namespace

bool search_single_fault(const char* line, std::size_t length, repair_mode mode, char* repaired) {
    switch (length) {
        case trial_length - 1: return search_lost_or_changed(line, fault_kind::lost, mode, repaired);
        case trial_length: return search_lost_or_changed(line, fault_kind::changed, mode, repaired);
        case trial_length + 1: return search_added(line, mode, repaired);
        default: return false;
    }
}

bool repair_line(char* line, repair_mode mode) {
    const std::size_t length = std::strlen(line);
    if (length < trial_length - 1 || length > trial_length + 1) return false;
    char repaired[trial_length + 1];
    if (!search_single_fault(line, length, mode, repaired))
        return mode == repair_mode::data && repair_check_characters(line, length);
    std::memcpy(line, repaired, trial_length + 1);
    return true;
}

}  // namespace xavro
