// Rebuilding lines that lost, gained or changed one character in transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "code/code.h"

namespace xavro {
namespace {

// Builds lines with the library's own packing and formatting functions, damages them, and passes
// each through repair() to repair_line. A damaged line is 70 characters: columns 0 to 66 are
// covered by the line check, 67 and 68 hold that check, and 69 is the line feed. One character
// lost or added makes it 69 or 71 long. Where a repair is possible the tests ask for the exact
// original, since another line could pass the checks too; otherwise they ask for false and, in
// most tests, the damaged text unchanged. Data lines and header-type lines differ in the mode
// passed, which decides the candidate characters.
struct repair_outcome {
    bool repaired;
    std::string line;
};

// repair_line works in place, so it gets a zeroed copy with room for a line that grows by one
// character. At most 80 characters are copied, which leaves the last byte as the terminating NUL.
repair_outcome repair(const std::string& line, repair_mode mode) {
    char buffer[81] = {};
    std::memcpy(buffer, line.data(), std::min<std::size_t>(line.size(), 80));
    const bool repaired = repair_line(buffer, mode);
    return {repaired, buffer};
}

// A data line as the reader delivers it: 69 characters and the line feed.
std::string data_line(std::uint32_t seed, unsigned number) {
    // The C++ standard fixes the output of std::mt19937 for a given seed, so a seed stands for the
    // same line on every platform and a failure can be repeated.
    std::mt19937 random(seed);
    std::uint8_t bytes[62];
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    char line[72];
    pack_line(bytes, number, line);
    return std::string(line) + "\n";
}

std::string header_line() {
    char line[72];
    format_header_line(line, 1, 3, "TEST.TXT", 20000, 138 * 64, 138);
    return std::string(line) + "\n";
}

std::string footer_line() {
    char line[72];
    format_footer_line(line, "TEST", 1, 3, 0x2A6341F5);
    return std::string(line) + "\n";
}

std::vector<std::string> sample_lines() {
    std::vector<std::string> lines = {data_line(1, 0), data_line(2, 137), data_line(3, 511)};
    // Zero bytes give long runs of one character, where a lost or added
    // character can sit in any column of the run.
    std::uint8_t zeros[62] = {};
    char line[72];
    pack_line(zeros, 7, line);
    lines.push_back(std::string(line) + "\n");
    return lines;
}

// A code character other than the one in the column, and one outside the code.
std::vector<char> replacements_for(char original) {
    // A column holding 'A' gets 'B' and any other gets 'A', so this replacement never leaves the
    // line as it was.
    const char code_character = original == 'A' ? 'B' : 'A';
    return {code_character, ' ', '*'};
}

// Four sample lines, 67 columns and three replacements make 804 repairs. The length stays 70, so
// nothing but the checks tells that a character is wrong or where.
TEST(LineRepair, OneChangedCharacterInColumns0To66IsRepaired) {
    for (const std::string& original : sample_lines()) {
        for (int column = 0; column <= 66; ++column) {
            for (const char replacement : replacements_for(original[column])) {
                std::string damaged = original;
                damaged[column] = replacement;
                const repair_outcome outcome = repair(damaged, repair_mode::data);
                EXPECT_TRUE(outcome.repaired) << "column " << column;
                EXPECT_EQ(outcome.line, original) << "column " << column;
            }
        }
    }
}

TEST(LineRepair, OneLostCharacterInColumns0To66IsRepaired) {
    for (const std::string& original : sample_lines()) {
        for (int column = 0; column <= 66; ++column) {
            std::string damaged = original;
            // The characters behind the gap move down one column and the line is 69 long. Within a
            // run of equal characters each erasure gives the same text, so the repair need not
            // name the column, just restore the line.
            damaged.erase(static_cast<std::size_t>(column), 1);
            const repair_outcome outcome = repair(damaged, repair_mode::data);
            EXPECT_TRUE(outcome.repaired) << "column " << column;
            EXPECT_EQ(outcome.line, original) << "column " << column;
        }
    }
}

TEST(LineRepair, OneAddedCharacterInColumns0To67IsRepaired) {
    for (const std::string& original : sample_lines()) {
        // Column 67 is included because a character inserted there sits between the checked
        // columns and the line check, and leaves columns 0 to 66 as they were.
        for (int column = 0; column <= 67; ++column) {
            for (const char added : {'A', ' ', '\xFC'}) {
                std::string damaged = original;
                damaged.insert(static_cast<std::size_t>(column), 1, added);
                const repair_outcome outcome = repair(damaged, repair_mode::data);
                EXPECT_TRUE(outcome.repaired) << "column " << column;
                EXPECT_EQ(outcome.line, original) << "column " << column;
            }
        }
    }
}

TEST(LineRepair, TwoChangedCharactersAreNotRepairedAndTheLineStaysAsItWas) {
    std::mt19937 random(42);
    for (const std::string& original : sample_lines()) {
        for (int trial = 0; trial < 6; ++trial) {
            std::string damaged = original;
            // Both columns lie in 0 to 66, where a single change would be repaired, so the refusal
            // comes from there being two.
            const int first = static_cast<int>(random() % 67);
            int second = static_cast<int>(random() % 67);
            // Keeps the columns distinct: if both draws give 66, second becomes (66 + 1) % 67 = 0.
            // With one column the line would have a single fault and be repaired.
            if (second == first) second = (first + 1) % 67;
            damaged[first] = damaged[first] == 'A' ? 'B' : 'A';
            damaged[second] = damaged[second] == 'C' ? 'D' : 'C';
            const repair_outcome outcome = repair(damaged, repair_mode::data);
            EXPECT_FALSE(outcome.repaired) << first << " " << second;
            EXPECT_EQ(outcome.line, damaged);
        }
    }
}

TEST(LineRepair, OnlyLinesOf69To71CharactersAreTried) {
    const std::string original = data_line(5, 3);
    std::string cut = original;
    cut.erase(10, 2);  // 68 characters
    std::string long_line = original;
    long_line.insert(10, "AB");  // 72 characters
    // The last line is 80 characters with its line feed, the most repair() copies; a longer one
    // would come back cut and fail the comparison below.
    for (const std::string& line : {std::string(), std::string("\n"), cut, long_line, std::string(79, 'A') + "\n"}) {
        for (const repair_mode mode : {repair_mode::data, repair_mode::header}) {
            const repair_outcome outcome = repair(line, mode);
            EXPECT_FALSE(outcome.repaired) << line.size();
            EXPECT_EQ(outcome.line, line);
        }
    }
}

// A line counts as intact only with both its checks; one whose damage lies
// in the line check alone gets its check back from the columns before it.
TEST(LineRepair, DamageInTheLineCheckAloneIsRepaired) {
    for (const std::string& original : sample_lines()) {
        struct damage {
            const char* what;
            std::string line;
        };
        std::vector<damage> cases;
        // Columns 67 and 68 are the two characters of the line check, so the columns it covers
        // still arrive as sent. Each sample line gives six cases, three kinds of damage in either
        // column.
        for (const std::size_t column : {67u, 68u}) {
            std::string changed = original, lost = original, added = original;
            changed[column] = changed[column] == 'A' ? 'B' : 'A';
            lost.erase(column, 1);
            added.insert(column, 1, 'A');
            cases.push_back({"changed", changed});
            cases.push_back({"lost", lost});
            cases.push_back({"added", added});
        }
        for (const damage& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_FALSE(data_line_intact(c.line.c_str()));
            const repair_outcome outcome = repair(c.line, repair_mode::data);
            EXPECT_TRUE(outcome.repaired);
            EXPECT_EQ(outcome.line, original);
        }
    }
}

TEST(HeaderRepair, HeaderTypeLinesWithOneFaultAreRepairedWithTheBlankAsCandidate) {
    struct damage {
        const char* what;
        // Takes the line by value, so each damage works on its own copy and the original stays for
        // the comparison. The lambdas capture nothing, which lets them convert to a plain function
        // pointer.
        std::string (*apply)(std::string);
    };
    const damage cases[] = {
        {"changed blank",
         [](std::string l) {
             l[7] = 'x';
             return l;
         }},
        {"blank turned into a control character",
         [](std::string l) {
             l[18] = '\t';
             return l;
         }},
        {"lost blank", [](std::string l) { return l.erase(18, 1); }},
        {"changed letter",
         [](std::string l) {
             l[2] = 'G';
             return l;
         }},
        {"added blank", [](std::string l) { return l.insert(30, " "); }},
        {"changed check character",
         [](std::string l) {
             // Column 66 is the last one the line check covers, so a fault here can still be found
             // by it.
             l[66] = l[66] == 'A' ? 'B' : 'A';
             return l;
         }},
    };
    for (const std::string& original : {header_line(), footer_line()}) {
        for (const damage& d : cases) {
            const std::string damaged = d.apply(original);
            // A damage that writes the character already in that column would leave nothing to
            // repair, and the case would pass or fail for the wrong reason.
            ASSERT_NE(damaged, original) << d.what;
            const repair_outcome outcome = repair(damaged, repair_mode::header);
            EXPECT_TRUE(outcome.repaired) << d.what;
            EXPECT_EQ(outcome.line, original) << d.what;
        }
    }
    // A blank is no candidate for a data line.
    std::string damaged = header_line();
    // The same damage as the first case above, which header mode repairs; here the mode alone
    // makes the difference.
    damaged[7] = 'x';
    EXPECT_FALSE(repair(damaged, repair_mode::data).repaired);
}

TEST(HeaderRepair, ADamagedFlagCannotBeRepaired) {
    std::string damaged = header_line();
    ASSERT_EQ(damaged[65], '*');
    // The repair can put back just what is in its candidate list, and '*' is not a candidate, so
    // no trial restores the flag.
    damaged[65] = '+';
    const repair_outcome outcome = repair(damaged, repair_mode::header);
    EXPECT_FALSE(outcome.repaired);
    EXPECT_EQ(outcome.line, damaged);
}

TEST(HeaderRepair, TheLastCodeCharacterIsNoCandidateInHeaderModeButStaysOneInDataMode) {
    char line[72];
    format_extended_name_line(line, "\xFC.txt");
    std::string name_line = std::string(line) + "\n";
    ASSERT_EQ(name_line[1], '\xFC');
    // In header mode the blank takes the place of '\xFC' among the candidates, so this one change
    // cannot be undone although the rest of the line is unharmed.
    name_line[1] = 'a';
    EXPECT_FALSE(repair(name_line, repair_mode::header).repaired);

    // A data line with that character in its data columns, damaged there.
    std::string original;
    std::size_t column = std::string::npos;
    // Tries seeds from 100 upward until the character's first occurrence lies in columns 0 to 63.
    // Starting column at npos makes the body run at least once.
    for (std::uint32_t seed = 100; column == std::string::npos || column > 63; ++seed) {
        original = data_line(seed, 1);
        column = original.find('\xFC');
    }
    std::string damaged = original;
    damaged[column] = 'a';
    const repair_outcome outcome = repair(damaged, repair_mode::data);
    EXPECT_TRUE(outcome.repaired);
    EXPECT_EQ(outcome.line, original);
}

}  // namespace
}  // namespace xavro
