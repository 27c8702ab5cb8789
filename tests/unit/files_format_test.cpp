// The format file of -tb: reading its sections and expanding the codes.
#include <gtest/gtest.h>

#include <string>

#include "files/files.h"
#include "files_test_support.h"

namespace xavro::testing {
namespace {

TEST(FilesFormat, SectionsTable) {
    struct format_case {
        const char* what;
        std::string bytes, head, foot;
    };
    // Longer than the 255 characters a section may hold, the closing LF included, so a cut section
    // is 254 characters plus LF. With 250 characters and LF already taken (251), "abc" and LF make
    // exactly 255, while "abcd" loses its "d" to keep room for the LF.
    const std::string long_line(300, 'h');
    const format_case cases[] = {
        {"both sections", "@@TOP\nhead 1\nhead 2\n@@BOTTOM\nfoot\n", "head 1\nhead 2\n", "foot\n"},
        {"CR LF and lone CR line ends", "@@TOP\r\nhead\r\n@@BOTTOM\rfo\rot\r\n", "head\n", "foot\n"},
        {"head only", "@@TOP\nhead\n", "head\n", ""},
        {"empty head, one foot line", "@@TOP\n@@BOTTOM\nfoot\n", "", "foot\n"},
        {"first line is no key line", "intro\n@@BOTTOM\nfoot\n", "", "foot\n"},
        {"file begins with its foot key", "@@BOTTOM\nfoot 1\nfoot 2\n", "", ""},
        {"keys in any case", "@@top\nhead\n@@Bottom\nfoot\n", "head\n", "foot\n"},
        {"a key with trailing blanks is none", "@@TOP \nhead\n", "", ""},
        {"an @ line ends the head", "@@TOP\nhead\n@note\n@@BOTTOM\nfoot\n", "head\n", ""},
        {"an @ line in the foot empties it", "@@TOP\nh\n@@BOTTOM\nfoot\n@end\n", "h\n", ""},
        {"the second line is the foot key line", "@@BOTTOM\n\n@@TOP\nh\n@@BOTTOM\nf1\n@@BOTTOM\nf2\n", "", ""},
        {"second bottom key replaces the foot", "@@TOP\nh\n@@BOTTOM\nf1\n@@BOTTOM\nf2\n", "h\n", "f2\n"},
        {"an @ inside a line is text", "@@TOP\nmail@box\n", "mail@box\n", ""},
        {"last line without line end keeps every character", "@@TOP\nh\n@@BOTTOM\nfoot", "h\n", "foot\n"},
        {"a section past 255 characters is cut", "@@TOP\n" + long_line + "\n@@BOTTOM\nfoot\n",
         long_line.substr(0, 254) + "\n", "foot\n"},
        {"255 characters fit", "@@TOP\n" + long_line.substr(0, 250) + "\nabc\n@@BOTTOM\nf\n",
         long_line.substr(0, 250) + "\nabc\n", "f\n"},
        {"256 characters do not", "@@TOP\n" + long_line.substr(0, 250) + "\nabcd\n@@BOTTOM\nf\n",
         long_line.substr(0, 250) + "\nabc\n", "f\n"},
        {"a cut section still ends at an @ line", "@@TOP\n" + long_line + "\n" + long_line + "\n@@BOTTOM\nf\n",
         long_line.substr(0, 254) + "\n", "f\n"},
        {"255 characters without a line end", "@@TOP\n" + long_line.substr(0, 255), long_line.substr(0, 254) + "\n",
         ""},
        {"empty file", "", "", ""},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        write_file(dir / "format.def", c.bytes);
        console_capture console;
        // Filled beforehand so that a case expecting an empty section fails if the reader leaves
        // its output strings untouched.
        std::string head = "stale", foot = "stale";
        EXPECT_EQ(read_format_file(dir / "format.def", head, foot), result_code::ok) << c.what;
        EXPECT_EQ(head, c.head) << c.what;
        EXPECT_EQ(foot, c.foot) << c.what;
        // Files without usable keys still give ok and print nothing; they only yield empty
        // sections.
        EXPECT_EQ(console.text(), "") << c.what;
    }
}

TEST(FilesFormat, MissingFile) {
    scratch_dir dir;
    console_capture console;
    std::string head, foot;
    EXPECT_EQ(read_format_file(dir / "format.def", head, foot), result_code::cannot_open);
    EXPECT_EQ(console.text(), "\a\n'" + (dir / "format.def") + "': Can't open. Break.\n");
}

// Expands into memory and returns the bytes written. A non-zero result is reported as a failure,
// but the text is still returned for comparison.
std::string expand(const std::string& text, const std::string& header_name, int part, int parts) {
    testing::memory_stream out;
    EXPECT_EQ(write_format_text(out.get(), text, header_name, part, parts), 0);
    return out.text();
}

TEST(FilesFormat, CodesTable) {
    struct code_case {
        const char* text;
        const char* header_name;
        // Selects the mode rather than giving the bytes: "\r" sets lone CR, and anything else sets
        // CR LF, which is why "\n" cases expect "\r\n".
        const char* line_end;
        std::string bytes;
    };
    // Codes are taken from left to right: in "%%%P" the first two signs give "%" and "%P" then
    // gives "0A". An unknown code such as %x stays as written, while a lone % at the very end of
    // the text is dropped.
    const code_case cases[] = {
        {"%N %n %O %o %P %p %Q %q %x %%\n", "TEST.TXT", "\n",
         "TEST.P0A test.p0a TEST.TXT test.txt 0A 10 0C 12 %x %\r\n"},
        {"[%O] [%o]\n", "README", "\n", "[README] [readme]\r\n"},
        {"%P%Q %p%q %%%P 100%%%q\n", "A.B", "\n", "0A0C 1012 %0A 100%12\r\n"},
        {"l1\nl2\n", "A.B", "\r", "l1\rl2\r"},
        // A percent sign at a line's end goes out with a text line feed, under -p too.
        {"ends in %\n%P\n", "A.B", "\r", "ends in %\r\n0A\r"},
        {"last %", "A.B", "\n", "last "},
        {"%", "A.B", "\n", ""},
        {"", "A.B", "\n", ""},
        {"\xB0\xDB\n", "A.B", "\n", "\xB0\xDB\r\n"},
    };
    for (const auto& c : cases) {
        console_capture console;
        // Set anew for each case, since the expansion takes its line ends from this shared setting
        // and not from an argument.
        start_up_settings().line_end = std::string(c.line_end) == "\r" ? line_end_style::lone_cr
                                                                       : line_end_style::cr_lf;
        // Part 10 of 12 makes hexadecimal and decimal differ: 0A and 0C against 10 and 12.
        EXPECT_EQ(expand(c.text, c.header_name, 10, 12), c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace xavro::testing
