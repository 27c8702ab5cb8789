// 62 bytes ↔ 64 code characters, and the check values every line carries.
#include <cstring>
#include <utility>

#include "base/text_io.h"
#include "code/code.h"
#include "code/code_internal.h"

namespace xavro {
namespace {

// The cast keeps the index in 0..255: code characters go above 0x7F, where a signed char would
// index below the table.
inline unsigned digit(const char* line, int column) { return decode_table[static_cast<unsigned char>(line[column])]; }

// Digits are handed out in ascending byte order as is_code_character accepts bytes. Since the
// tables are built at compile time, accepting more than 216 bytes would write past code and fail
// to compile.
constexpr digit_pair_tables make_digit_pair_tables() {
    std::array<std::uint16_t, 216> code{};
    std::array<unsigned, 256> decode{};
    unsigned digits = 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
        decode[byte] = not_a_digit;
        if (is_code_character(byte)) {
            code[digits] = static_cast<std::uint16_t>(byte);
            decode[byte] = digits++;
        }
    }
    digit_pair_tables tables{};
    for (std::uint32_t v = 0; v < pair_base; ++v) {
        // The lower digit goes in the low byte, so it becomes the earlier column. For v = 218 the
        // digits are 2 and then 1.
        tables.characters[v] = static_cast<std::uint16_t>(code[v % 216] | code[v / 216] << 8);
    }
    // A pair with a byte outside the code still gets a value, not_a_digit taken as a number and
    // cut to 16 bits, so callers that must refuse such bytes have to test the characters
    // themselves.
    for (std::uint32_t pair = 0; pair < 65536; ++pair)
        tables.values[pair] = static_cast<std::uint16_t>(decode[pair & 0xFF] + 216u * decode[pair >> 8]);
    return tables;
}

// The four characters of a 31-bit group, the first in the low byte.
inline std::uint32_t group_characters(std::uint32_t value) {
    // Both halves stay below 216²: the largest group, 2^31 - 1, splits into high 46028 and low
    // 1279.
    const std::uint32_t high = value / pair_base;
    return digit_pairs.characters[value - high * pair_base] | static_cast<std::uint32_t>(digit_pairs.characters[high])
                                                                  << 16;
}

inline std::uint32_t pair_value(const char* columns) {
    const unsigned first = static_cast<unsigned char>(columns[0]);
    const unsigned second = static_cast<unsigned char>(columns[1]);
    return digit_pairs.values[first | second << 8];
}

// 32-bit unsigned arithmetic, as the digit-by-digit sum.
inline std::uint32_t group_value(const char* columns) {
    return pair_value(columns) + pair_base * pair_value(columns + 2);
}

// Two groups make the word of eight columns.
template <int g>
inline std::uint64_t group_pair_word(const block_words& block) {
    return group_characters(group_of<g>(block)) | static_cast<std::uint64_t>(group_characters(group_of<g + 1>(block)))
                                                      << 32;
}

inline void pack_block(const std::uint8_t* bytes, std::uint64_t* words) {
    const block_words block = load_block(bytes);
    words[0] = group_pair_word<0>(block);
    words[1] = group_pair_word<2>(block);
    words[2] = group_pair_word<4>(block);
    words[3] = group_pair_word<6>(block);
}

// Four characters can reach 216^4 - 1 = 2176782335, which fits in 32 bits but not in 31, so the
// mask cuts each value before it is put in the block.
template <int... g>
inline void unpack_groups(const char* columns, block_words& block, std::integer_sequence<int, g...>) {
    (put_group<g>(block, group_value(columns + std::size_t{4} * g) & group_mask), ...);
}

inline void unpack_block(const char* columns, std::uint8_t* bytes) {
    block_words block{};
    unpack_groups(columns, block, std::make_integer_sequence<int, 8>{});
    store_block(block, bytes);
}

}  // namespace

constinit const digit_pair_tables digit_pairs = make_digit_pair_tables();

// Either way a '\0' lands at line[line_chars], so the buffer needs line_chars + 1 bytes.
void pack_line(const std::uint8_t* bytes, unsigned line_number, char* line) {
    if (line_kernels_in_use().wide) wide_pack_line(bytes, line_number, line);
    else plain_pack_line(bytes, line_number, line);
}

std::size_t pack_lines(const std::uint8_t* bytes, std::size_t count, unsigned first_number, char* text,
                       line_end_style line_end) {
    const bool lone_cr = line_end == line_end_style::lone_cr;
    const std::size_t stride = lone_cr ? line_chars + 1 : line_chars + 2;
    if (line_kernels_in_use().wide) {
        wide_pack_lines(bytes, count, first_number, text, line_end);
        return count * stride;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The '\0' this leaves after the line is replaced by '\r' just below, so the finished text
        // has no terminator and its extent is the returned count * stride.
        plain_pack_line(bytes + i * line_bytes, first_number + static_cast<unsigned>(i), text + i * stride);
        char* end = text + i * stride + line_chars;
        end[0] = '\r';
        if (!lone_cr) end[1] = '\n';
    }
    return count * stride;
}

void plain_pack_line(const std::uint8_t* bytes, unsigned line_number, char* line) {
    // The checks take the words as they are made, not read back from the
    // line a moment after it was written.
    line_words words;
    pack_block(bytes, words.data);
    pack_block(bytes + 31, words.data + 4);
    // Little-endian order puts byte c % 8 of word c / 8 in column c, the layout the checks assume.
    for (std::size_t i = 0; i < 8; ++i) store_little_endian(words.data[i], line + 8 * i);

    // The order matters: the data check is part of the trailer, and the line check covers the
    // trailer, so words.trailer must be set before line_check_of runs.
    words.trailer = trailer_characters(line_number, data_check_of(words));
    put_characters(line + 64, words.trailer, 3);
    // The line check has 15 bits, so two characters hold it: the largest, 32767, is 151 + 216 ·
    // 151.
    put_characters(line + 67, digit_pairs.characters[line_check_of(words)], 2);
    line[line_chars] = '\0';
}

// The data columns and the trailer must be final before this call, since a later change to them
// would leave the line check stale.
void add_line_check(char* line) {
    put_characters(line + 67, digit_pairs.characters[compute_line_check(line)], 2);
    line[line_chars] = '\0';
}

namespace {

// Where the header check character belongs (four columns after the marker
// pair) and the value it must have; false when the line has no marker pair
// with a flag character behind it.
bool header_check_place(const char* line, std::size_t& place, unsigned& expected) {
    const char* marker = std::strstr(line, "\xB0\xB1");
    if (!marker) return false;
    const std::size_t p = static_cast<std::size_t>(marker - line);
    if (p + 3 >= std::strlen(line)) return false;  // no flag character to cover
    std::uint16_t reg = 0;
    // The check covers everything from column 0 through the flag character. With the marker at
    // column 10 that is columns 0..13, and the check belongs in column 14.
    for (std::size_t column = 0; column <= p + 3; ++column)
        reg = crc_step(reg, static_cast<std::uint8_t>(line[column]));
    place = p + 4;
    // Reduced to a single digit, so registers that differ by a multiple of 216 share a check
    // character.
    expected = reg % 216u;
    return true;
}

}  // namespace

bool header_check_holds(const char* line) {
    std::size_t place = 0;
    unsigned expected = 0;
    // A line that stops right after the flag character has its terminator at place, hence no check
    // character, and fails.
    return header_check_place(line, place, expected) && place < std::strlen(line) &&
           digit(line, static_cast<int>(place)) == expected;
}

bool place_header_check(char* line) {
    std::size_t place = 0;
    unsigned expected = 0;
    if (!header_check_place(line, place, expected)) return false;
    // At the end of the text the check character takes the terminator's position, so the
    // terminator moves on first and the buffer needs a spare byte. Otherwise the character already
    // at place is overwritten and the length stays.
    if (place == std::strlen(line)) line[place + 1] = '\0';
    line[place] = static_cast<char>(code_table[expected]);
    return true;
}

trailer_fields unpack_trailer(const char* line) {
    const unsigned v = digit(line, 64) + 216u * digit(line, 65) + 46656u * digit(line, 66);
    return {v >> 14, v & 0x3FFFu};
}

unsigned unpack_line_check(const char* line) { return digit(line, 67) + 216u * digit(line, 68); }

void unpack_bytes(const char* line, std::uint8_t* bytes) {
    // wide_unpack_bytes refuses a line with a byte outside the code before writing anything; the
    // plain code then unpacks it by table arithmetic, so bytes are produced for such a line too.
    if (!line_kernels_in_use().wide || !wide_unpack_bytes(line, bytes)) plain_unpack_bytes(line, bytes);
}

// Returns how many lines from the start are sound and numbered in sequence. Lines before the
// returned index are already unpacked; the one at it has written nothing.
std::size_t take_sound_lines_one_by_one(const char* text, std::size_t stride, std::size_t count, unsigned first_number,
                                        std::uint8_t* bytes) {
    for (std::size_t k = 0; k < count; ++k) {
        const char* line = text + k * stride;
        for (int column = 0; column < line_chars; ++column)
            if (decode_table[static_cast<std::uint8_t>(line[column])] == not_a_digit) return k;
        trailer_fields trailer{};
        if (!both_checks_hold(line, trailer) || trailer.line_number != first_number + k) return k;
        unpack_bytes(line, bytes + k * line_bytes);
    }
    return count;
}

std::size_t take_sound_lines(const char* text, std::size_t stride, std::size_t count, unsigned first_number,
                             std::uint8_t* bytes) {
    if (line_kernels_in_use().two_pairs) return wide_take_sound_lines(text, stride, count, first_number, bytes);
    return take_sound_lines_one_by_one(text, stride, count, first_number, bytes);
}

void plain_unpack_bytes(const char* line, std::uint8_t* bytes) {
    unpack_block(line, bytes);
    unpack_block(line + 32, bytes + 31);
}

bool repair_check_characters(char* line, std::size_t length) {
    // As for the other faults, the last character stands in the line end's place.
    if (length == 0) return false;
    // end counts the characters before the line end: 68 means one check character was lost, 69 one
    // changed, 70 one added.
    const std::size_t end = length - 1;
    constexpr std::size_t checked = 67;  // the columns the line check covers
    if (end < checked + 1 || end > checked + 3 || std::memchr(line, '\n', checked)) return false;
    // The data must agree with its own check first, because the line check is about to be
    // recomputed from these columns and would fit whatever they hold.
    if (compute_data_check(line) != unpack_trailer(line).data_check) return false;
    char sound[line_chars + 1];
    std::memcpy(sound, line, checked);
    add_line_check(sound);
    const char a = sound[67], b = sound[68];
    const char* tail = line + checked;
    bool one_fault = false;
    switch (end - checked) {
    case 1:
        one_fault = tail[0] == a || tail[0] == b;
        break;  // one of them lost
    case 2:
        // Exactly one may match: two matches leave nothing to repair, and none leaves no evidence
        // for the recomputed pair.
        one_fault = (tail[0] == a) != (tail[1] == b);
        break;  // one of them changed
    default:    // one added among them
        // Dropping one of the three must leave a, b in order: a b ?, a ? b or ? a b.
        one_fault = (tail[0] == a && (tail[1] == b || tail[2] == b)) || (tail[1] == a && tail[2] == b);
    }
    if (!one_fault) return false;
    // Only now is the line changed, and up to column 70, so the buffer needs 71 bytes even when
    // the line came in shorter.
    line[67] = a;
    line[68] = b;
    line[69] = '\n';
    line[70] = '\0';
    return true;
}

const char* find_coded_line(const char* text, std::size_t length) {
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    if (length < static_cast<std::size_t>(line_chars)) return nullptr;
    // The start of the text is tried first, then its last line_chars characters, so extra
    // characters may follow the line or precede it, but not both.
    if (data_line_intact(text)) return text;
    const char* tail = text + length - line_chars;
    return length > static_cast<std::size_t>(line_chars) && data_line_intact(tail) ? tail : nullptr;
}

bool data_line_intact(const char* line) {
    // Columns 0..68 must all be there: no end of text, no line end among them.
    constexpr std::size_t checked_columns = line_chars;
    // strnlen goes first so that memchr runs only when all these columns exist.
    if (strnlen(line, checked_columns) < checked_columns || std::memchr(line, '\n', checked_columns)) return false;
    return both_checks_hold(line);
}

}  // namespace xavro
