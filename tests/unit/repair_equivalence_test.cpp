// The line repair solves for the characters that can satisfy the line check
// instead of trying every one. These tests hold it to the plain search that
// tries every trial line one CRC step at a time: on lines with one changed,
// lost or added character in every column, on doubly damaged lines and on
// garbage, both must take the same repaired line or both must fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "code/code.h"

#include "unit/repair_plain_search.h"

namespace xavro {
namespace {

// ---- lines and damage ------------------------------------------------------

std::string printable(const std::string& line) {
    std::string text;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x21 && byte < 0x7F && byte != '\\') {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

// Repairs copies of each line with repair_line, with the plain search and,
// for data lines, from the values their checks computed, and records every
// line on which they part.
class comparison {
public:
    void check(const std::string& damaged, repair_mode mode) {
        char fast[96] = {};
        char reference[96] = {};
        std::memcpy(fast, damaged.data(), std::min<std::size_t>(damaged.size(), 80));
        std::memcpy(reference, fast, sizeof reference);
        char known[96] = {};
        std::memcpy(known, fast, sizeof known);
        const bool fast_result = repair_line(fast, mode);
        const bool reference_result = plain_search::repair_line(reference, mode);
        if (mode == repair_mode::data && damaged.size() == line_chars + 1u && damaged.back() == '\n' &&
            damaged.find_first_of(std::string("\r\n\0", 3)) == damaged.size() - 1) {
            // As the decoder repairs a line it has checked in place: from the
            // values its checks computed, with the line end it arrived with.
            known[line_chars] = '\r';
            trailer_fields stored{};
            line_check_values values;
            (void)both_checks_hold(known, stored, values);
            char repaired[96] = {};
            const bool known_result = repair_changed_data_line(known, values, repaired);
            if (known_result != reference_result || (known_result && std::strcmp(repaired, reference) != 0))
                report(damaged, mode, "repair_changed_data_line", known_result, repaired, reference_result, reference);
        }
        if (fast_result == reference_result && std::memcmp(fast, reference, sizeof fast) == 0) return;
        report(damaged, mode, "repair_line", fast_result, fast, reference_result, reference);
    }
    ~comparison() { EXPECT_EQ(differences_, 0) << "lines on which the two searches part"; }

private:
    void report(const std::string& damaged, repair_mode mode, const char* way, bool fast_result, const char* fast,
                bool reference_result, const char* reference) {
        if (++differences_ <= 10) {
            ADD_FAILURE() << (mode == repair_mode::header ? "header" : "data") << " mode, line \"" << printable(damaged)
                          << "\"\n  " << way << ": " << fast_result << " \"" << printable(fast)
                          << "\"\n  plain search: " << reference_result << " \"" << printable(reference) << "\"";
        }
    }
    long differences_ = 0;
};

// Bytes that are no code characters (the blank aside), which transfer can
// put into a line as well.
constexpr unsigned char uncoded[] = {0x01, 0x07, 0x09, 0x0D, 0x1A, 0x1B, 0x1F, 0x2A,
                                     0x7F, 0x91, 0x93, 0xFD, 0xFE, 0xFF, 0x0A, 0x0C};

char random_character(std::mt19937& random) {
    const unsigned choice = random() % 8;
    if (choice == 0) return ' ';
    if (choice == 1) return static_cast<char>(uncoded[random() % sizeof uncoded]);
    return static_cast<char>(code_table[random() % 216]);
}

std::string with_line_feed(const char* line) { return std::string(line) + "\n"; }

// A data line; one in four carries bytes that make long runs of one
// character, where a lost or added character fits in several columns.
std::string random_data_line(std::mt19937& random) {
    std::uint8_t bytes[line_bytes];
    const unsigned pattern = random() % 8;
    for (auto& b : bytes) {
        if (pattern == 0) b = 0;
        else if (pattern == 1) b = 0xFF;
        else b = static_cast<std::uint8_t>(random());
    }
    char line[72];
    pack_line(bytes, random() % 512, line);
    return with_line_feed(line);
}

std::string random_word(std::mt19937& random, std::size_t longest, const char* alphabet) {
    const std::size_t size = 1 + random() % longest;
    const std::size_t letters = std::strlen(alphabet);
    std::string word;
    for (std::size_t i = 0; i < size; ++i) word += alphabet[random() % letters];
    return word;
}

constexpr char name_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";

// A header, extended-name or footer line with random fields.
std::string random_header_type_line(std::mt19937& random) {
    char line[72];
    const int parts = 1 + static_cast<int>(random() % 255);
    const int part = 1 + static_cast<int>(random() % static_cast<unsigned>(parts));
    const std::string name = random_word(random, 8, name_letters);
    switch (random() % 3) {
    case 0: {
        const unsigned lines_per_part = 1 + random() % 512;
        const unsigned lines = 1 + random() % lines_per_part;
        const std::string extension = random() % 4 ? "." + random_word(random, 3, name_letters) : "";
        format_header_line(line, part, parts, name + extension, 1 + random() % 8094720, lines * 64, lines_per_part);
        break;
    }
    case 1: {
        std::string long_name;
        const std::size_t size = 1 + random() % 64;
        for (std::size_t i = 0; i < size; ++i) {
            // Printable text and code-page-437 letters, 0xFC among them.
            const unsigned byte = random() % 3 ? 0x20 + random() % 0x5F : 0x80 + random() % 0x80;
            long_name += static_cast<char>(byte);
        }
        format_extended_name_line(line, long_name);
        break;
    }
    default:
        format_footer_line(line, name, part, parts, static_cast<std::uint32_t>(random()));
        break;
    }
    return with_line_feed(line);
}

std::string changed(std::string line, std::size_t column, char replacement) {
    line[column] = replacement;
    return line;
}

std::string lost(std::string line, std::size_t column) { return line.erase(column, 1); }

std::string added(std::string line, std::size_t column, char extra) { return line.insert(column, 1, extra); }

// One fault of a random kind in a random column of the line as it stands
// (its line feed included).
std::string one_random_fault(const std::string& line, std::mt19937& random) {
    switch (random() % 3) {
    case 0:
        return changed(line, random() % line.size(), random_character(random));
    case 1:
        return lost(line, random() % line.size());
    default:
        return added(line, random() % (line.size() + 1), random_character(random));
    }
}

enum class fault { changed, lost, added };

// Every column of `line_count` lines, the line feed included, gets one fault
// of the kind given; `per_column` random characters each where one goes in.
template <typename base_line>
void compare_single_faults(fault kind, repair_mode mode, int line_count, int per_column, std::uint32_t seed,
                           base_line make_line) {
    std::mt19937 random(seed);
    comparison compare;
    for (int n = 0; n < line_count; ++n) {
        const std::string original = make_line(random);
        const std::size_t columns = original.size() + (kind == fault::added ? 1 : 0);
        for (std::size_t column = 0; column < columns; ++column) {
            if (kind == fault::lost) {
                compare.check(lost(original, column), mode);
                continue;
            }
            for (int i = 0; i < per_column; ++i) {
                const char c = random_character(random);
                compare.check(kind == fault::changed ? changed(original, column, c) : added(original, column, c), mode);
            }
        }
    }
}

// ---- the comparisons -------------------------------------------------------

TEST(RepairEquivalence, DataLinesWithOneChangedCharacterInEveryColumn) {
    compare_single_faults(fault::changed, repair_mode::data, 40, 1, 1, random_data_line);
}

TEST(RepairEquivalence, DataLinesWithOneLostCharacterInEveryColumn) {
    compare_single_faults(fault::lost, repair_mode::data, 40, 1, 2, random_data_line);
}

// The search for an added character is short (68 trials), so most of the
// million compared lines are of this kind.
TEST(RepairEquivalence, DataLinesWithOneAddedCharacterInEveryColumn) {
    compare_single_faults(fault::added, repair_mode::data, 3000, 4, 3, random_data_line);
}

TEST(RepairEquivalence, HeaderTypeLinesWithOneFaultInEveryColumn) {
    compare_single_faults(fault::changed, repair_mode::header, 12, 1, 4, random_header_type_line);
    compare_single_faults(fault::lost, repair_mode::header, 12, 1, 5, random_header_type_line);
    compare_single_faults(fault::added, repair_mode::header, 600, 3, 6, random_header_type_line);
}

// Two faults of any kinds; the lines that come out 70 or 69 characters long
// cost the plain search all its trials, those of 71 characters few.
TEST(RepairEquivalence, DoublyDamagedLines) {
    std::mt19937 random(7);
    comparison compare;
    int long_searches = 0;
    while (long_searches < 1500) {
        const bool header_type = random() % 4 == 0;
        const std::string original = header_type ? random_header_type_line(random) : random_data_line(random);
        const std::string damaged = one_random_fault(one_random_fault(original, random), random);
        const repair_mode mode = header_type ? repair_mode::header : repair_mode::data;
        if (damaged.size() == 69 || damaged.size() == 70) ++long_searches;
        compare.check(damaged, mode);
    }
}

TEST(RepairEquivalence, GarbageLinesOf69To71Characters) {
    std::mt19937 random(8);
    comparison compare;
    for (int n = 0; n < 1200; ++n) {
        const std::size_t size = 68 + random() % 3;
        std::string line;
        const bool code_only = random() % 2 == 0;  // garbage that looks like coded text
        for (std::size_t i = 0; i < size; ++i)
            line += code_only ? static_cast<char>(code_table[random() % 216]) : static_cast<char>(1 + random() % 255);
        line += '\n';
        const repair_mode mode = random() % 2 ? repair_mode::header : repair_mode::data;
        compare.check(line, mode);
        // Garbage of the added kind is cheap to search: many more of it.
        if (size == 70) {
            for (int extra = 0; extra < 60; ++extra) {
                std::string variant = line;
                variant[random() % 70] = static_cast<char>(1 + random() % 255);
                compare.check(variant, mode);
            }
        }
    }
}

// A change by 0x80 in column 1 moves the line check's register by 0x8000,
// which the 15-bit check does not keep: both characters pass it. Where both
// also pass the header check (possible when the markers stand a few columns
// early, as in these lines), the one earlier in the candidates' order is
// taken, even when the line was sent with the other. The blank comes last.
TEST(RepairEquivalence, TwoCharactersPassingInOneColumnAreTakenInCandidateOrder) {
    std::mt19937 random(9);
    // Column 1 as sent: a character that is a code character with bit 7
    // cleared too, or the blank (whose twin 0xA0 comes earlier).
    for (const bool blank_sent : {false, true}) {
        std::string sent, twin;
        for (int attempt = 0; attempt < 10000 && twin.empty(); ++attempt) {
            char line[72];
            std::memset(line, ' ', line_chars);
            for (int column = 2; column < 59; ++column) line[column] = static_cast<char>(code_table[random() % 93]);
            line[1] = blank_sent ? ' ' : static_cast<char>(0xC1 + random() % 0x3A);
            std::memcpy(line + 59, "\xB0\xB1\xB2*", 4);
            line[line_chars] = '\0';
            place_header_check(line);
            add_line_check(line);
            std::string other = line;
            other[1] = static_cast<char>(other[1] ^ 0x80);
            if (!header_check_holds(other.data())) continue;
            sent = with_line_feed(line);
            twin = other + "\n";
        }
        ASSERT_FALSE(twin.empty()) << "no line found whose twin passes the header check";

        const std::string damaged = changed(sent, 1, '#');
        char buffer[96] = {};
        std::memcpy(buffer, damaged.data(), damaged.size());
        ASSERT_TRUE(repair_line(buffer, repair_mode::header)) << blank_sent;
        EXPECT_EQ(std::string(buffer), twin) << blank_sent;
        comparison compare;
        compare.check(damaged, repair_mode::header);
    }
}

// The largest value a line check can have; stored values above it (from
// characters outside the code) can never match.
TEST(RepairEquivalence, LinesWhoseCheckIsTheLargestFifteenBitValue) {
    const auto line_with_largest_check = [](std::mt19937& random) {
        for (;;) {
            const std::string line = random_data_line(random);
            if (compute_line_check(line.c_str()) == 0x7FFFu) return line;
        }
    };
    compare_single_faults(fault::changed, repair_mode::data, 1, 1, 11, line_with_largest_check);
    compare_single_faults(fault::lost, repair_mode::data, 1, 1, 12, line_with_largest_check);
    compare_single_faults(fault::added, repair_mode::data, 1, 4, 13, line_with_largest_check);
}

}  // namespace
}  // namespace xavro
