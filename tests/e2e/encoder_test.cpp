// Encoding files as a sender does: the parts written, every byte of them,
// and what the console says. Expected lines are built here from the field
// layouts of encoded files; the data lines from pack_line, whose output is
// pinned to the worked example in the unit tests (and checked literally once
// below).
#include <gtest/gtest.h>

#include "support/system_calls.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "code/code.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// Runs the real encoder on sources written into scratch directories, then compares result code,
// console text, directory listing and output bytes with what is expected. A test describes its
// source in an encoded_source, and expected_part rebuilds a whole part from it through
// header_type_line, data_line and whole_file_check, so one string comparison covers each byte. The
// source needs its fixed time before the run, since the expected footers carry march_2001. Tests
// build their own scratch directories and pass no files to each other; listings are compared in
// full, so a stray or lacking file fails too.
constexpr std::uint32_t march_2001 = 0x2A6341F5;  // 3 March 2001, 08:15:42 local time

void write_source(const std::string& path, const std::string& bytes) {
    write_file(path, bytes);
    // The time is set after the write, because writing would move it. Expected footers hold
    // march_2001, so a source without this step would not match them. The seconds are even because
    // the packed form counts in steps of two: 42 is stored as 21.
    set_local_mtime(path, 2001, 3, 3, 8, 15, 42);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Columns 0..61 of a header-type line completed with the markers, the flag,
// the header check character and the line check.
std::string header_type_line(std::string text, char flag) {
    // Pads short text with blanks and cuts longer text, so the markers land in columns 62..64 and
    // the flag in column 65 whatever the caller passes.
    text.resize(62, ' ');
    text += "\xB0\xB1\xB2";
    text += flag;
    // The header check runs left to right over the 66 characters present so far, markers and flag
    // included, and its one character becomes column 66.
    std::uint16_t reg = 0;
    for (unsigned char c : text) reg = crc_step(reg, c);
    text += static_cast<char>(code_table[reg % 216]);
    reg = 0;
    // The line check runs backwards from column 66 to 0, so it covers the header check character
    // and can be worked out only after that one is appended. The index must be signed, or the test
    // for >= 0 would not end the loop.
    for (int column = 66; column >= 0; --column) reg = crc_step(reg, static_cast<unsigned char>(text[column]));
    const unsigned check = reg & 0x7FFF;
    // The 15 bits kept are written as two base-216 digits, low digit first: 1000 gives table
    // entries 136 and 4. The largest value, 32767, has 151 as its high digit, so both indexes stay
    // below 216. The finished line is 69 characters long.
    text += static_cast<char>(code_table[check % 216]);
    text += static_cast<char>(code_table[check / 216]);
    return text;
}

// What every part of one encoded source shares.
struct encoded_source {
    std::string bytes;
    std::string header_name;  // TEST.TXT
    std::string name_upper;   // TEST
    std::string long_name;    // as typed
    // Data lines in a full part; the last part may hold fewer. A later part's place in the source
    // is worked out from this figure, not from the number of lines that part holds.
    unsigned lines_per_part;
    // Decides the form of the names as well: one part is named XAV in its footer, several are
    // named by part number and count.
    int parts;
    // Stands last and has a default, so the initializers with six values get CR LF; the test of
    // lone CR line ends sets it afterwards.
    std::string eol = "\r\n";
};

// Turns the 62 source bytes from offset on into one data line. The number is the line's index
// within its part, not within the whole source.
std::string data_line(const std::string& bytes, std::size_t offset, unsigned number) {
    // Starts as zeros, so a source that ends inside the line is completed with zero bytes: "abc"
    // fills three places and leaves 59 at zero. The loop's second condition keeps it from reading
    // past the end.
    std::uint8_t line_bytes_[62] = {};
    for (std::size_t i = 0; i < 62 && offset + i < bytes.size(); ++i)
        line_bytes_[i] = static_cast<std::uint8_t>(bytes[offset + i]);
    // The array is returned as a std::string, which ends at the first NUL, so this relies on
    // pack_line terminating the line it writes.
    char line[80];
    pack_line(line_bytes_, number, line);
    return line;
}

// CRC-32C of the whole source, bit by bit: the check every footer carries.
std::uint32_t whole_file_check(const std::string& bytes) {
    // Starts with all ones and is inverted at the end, so an empty source would give 0. Bits are
    // taken lowest first, which is why the register shifts right and the polynomial stands in its
    // reflected form.
    std::uint32_t reg = 0xFFFFFFFFu;
    for (const char c : bytes) {
        reg ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1u) ? (reg >> 1) ^ 0x82F63B78u : reg >> 1;
    }
    return ~reg;
}

// Part `part` holding `lines` data lines, framed by `head` and `foot`.
std::string expected_part(const encoded_source& s, int part, unsigned lines, const std::string& head = "",
                          const std::string& foot = "") {
    char text[128];
    // Part numbers and byte length are decimal, but the two fields after them are hexadecimal: 10
    // lines give 0280 (10 * 64), and 10 lines per part give 00A. With a name of up to 12
    // characters and a length of up to 7 digits the text is exactly 62 characters.
    std::snprintf(text, sizeof text, " go_XQ. %03d of %03d %-12s %07zu %04X %03X (XAVRO v2.1) ", part, s.parts,
                  s.header_name.c_str(), s.bytes.size(), lines * 64, s.lines_per_part);
    // The head text goes in unchanged, so it must bring its own line ends; the same holds for the
    // foot text after the footer.
    std::string out = head + header_type_line(text, '*') + s.eol;
    if (part == 1) {
        // Only part 1 has this second line. The name gets a slash in front and slashes up to
        // column 61: test.txt takes 9 columns with its slash and is followed by 53 more.
        std::string name_text = "/" + s.long_name;
        name_text.resize(62, '/');
        out += header_type_line(name_text, '*') + s.eol;
    }
    // The place counts full parts before this one: at 10 lines per part, part 3 starts at byte 2 *
    // 10 * 62 = 1240. A short last part therefore still starts where it should.
    const std::size_t first = static_cast<std::size_t>(part - 1) * s.lines_per_part * 62;
    // Line numbers begin again at 0 in each part, while the byte offset goes on through the
    // source.
    for (unsigned i = 0; i < lines; ++i) out += data_line(s.bytes, first + i * 62, i) + s.eol;
    // Taken over the whole source and not over this part's share, so the footers of one set all
    // end in the same value.
    const unsigned check = whole_file_check(s.bytes);
    if (s.parts == 1)
        std::snprintf(text, sizeof text, " stop_XQ. (%s.XAV) [%X] {%08X}", s.name_upper.c_str(), march_2001, check);
    else
        std::snprintf(text, sizeof text, " stop_XQ. (%s.P%02X/%02X) [%X] {%08X}", s.name_upper.c_str(), part, s.parts,
                      march_2001, check);
    // The footer has the same layout as the header but another flag character, and the flag enters
    // both checks of the line.
    return out + header_type_line(text, '\xDB') + s.eol + foot;
}

// Fixes the names and leaves contents and split to the caller. The three values must agree, as
// nothing here checks them: 1000 bytes make 17 lines, so 10 lines per part means 2 parts.
encoded_source test_txt(const std::string& bytes, unsigned lines_per_part, int parts) {
    return {bytes, "TEST.TXT", "TEST", "test.txt", lines_per_part, parts};
}

// The part number is written as two lower-case hexadecimal digits, so part 10 is .p0a, a name the
// ten-part case below reaches. The footer shows the same number in upper case.
std::string part_name(const std::string& base, int part, int parts) {
    if (parts == 1) return base + ".xav";
    char extension[8];
    std::snprintf(extension, sizeof extension, ".p%02x", part);
    return base + extension;
}

TEST(Encoder, OneByteFileIsOneXavFileWithEveryField) {
    scratch_dir dir;
    write_source(dir / "Tiny.Txt", "a");
    const run_output run = run_xavro({"Tiny.Txt"}, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.console;
    // The source keeps its spelling while the part's name is lower case. The upper-case T sorts
    // first, which gives the order here.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"Tiny.Txt", "tiny.xav"}));

    const std::string file = read_file(dir / "tiny.xav");
    // Written out literally, so the layout built by expected_part is also held against fixed text:
    // one line shows as 0040, which is 64.
    EXPECT_EQ(file.substr(0, 62), " go_XQ. 001 of 001 TINY.TXT     0000001 0040 001 (XAVRO v2.1) ");
    // Lines per part is 1 here although a part holds up to 138 by default: the header of a single
    // part gives the lines it really has.
    const encoded_source s{"a", "TINY.TXT", "TINY", "Tiny.Txt", 1, 1};
    EXPECT_EQ(file, expected_part(s, 1, 1));
    EXPECT_TRUE(contains(file, " stop_XQ. (TINY.XAV) [2A6341F5]"));
    EXPECT_TRUE(contains(run.console, "\n-----------\nEncoding...\n-----------\n\n"));
    EXPECT_TRUE(contains(run.console, "Encoded 'tiny.xav'.\n\n\nEncoding successful!\n")) << run.console;
}

TEST(Encoder, PartSizesFollowTheRequest) {
    struct size_case {
        std::size_t length;
        std::vector<std::string> options;
        std::vector<unsigned> lines;  // data lines of each part
        // Whether the console must announce the limit of 512 lines. Both large requests end at
        // 512, but this text is expected for -sb only.
        bool limited;
    };
    // A line holds 62 bytes, so 8556 bytes are exactly 138 lines and one more byte opens a second
    // part. 20000 bytes make 323 lines: 138, 138 and 47 by default, while -sp 3 rounds a third up
    // to 108 and leaves the last part 107. 40000 bytes make 646 lines, split at the limit into 512
    // and 134.
    const size_case cases[] = {
        {8556, {}, {138}, false},
        {8557, {}, {138, 1}, false},
        {20000, {}, {138, 138, 47}, false},
        {20000, {"-sp", "3"}, {108, 108, 107}, false},
        {620, {"-s", "5"}, {5, 5}, false},          // ends with a full line, nothing after it
        {40000, {"-s", "600"}, {512, 134}, false},  // said as a value out of range
        {40000, {"-sb", "60000"}, {512, 134}, true},
        {620, {"-sb", "355"}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, false},  // the smallest -sb: one line per part
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " bytes, " << c.options.size() << " options");
        scratch_dir dir;
        // The length also serves as the seed, so a failing case can be repeated with the same
        // bytes.
        const std::string bytes = random_bytes(c.length, static_cast<std::uint32_t>(c.length));
        write_source(dir / "test.txt", bytes);
        std::vector<std::string> args = c.options;
        args.push_back("test.txt");
        const run_output run = run_xavro(args, dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.console;
        // Compared with the flag rather than just expected, so the message must also be absent
        // where no limit is announced.
        EXPECT_EQ(contains(run.console, "Blocksize limited to 512 lines per file.\n"), c.limited);

        const int parts = static_cast<int>(c.lines.size());
        // The first part is full whenever a second one follows, so its line count is the lines per
        // part of the set.
        const encoded_source s = test_txt(bytes, c.lines[0], parts);
        std::vector<std::string> expected_names;
        for (int part = 1; part <= parts; ++part) {
            const std::string name = part_name("test", part, parts);
            expected_names.push_back(name);
            EXPECT_EQ(read_file(dir / name), expected_part(s, part, c.lines[part - 1])) << name;
        }
        expected_names.push_back("test.txt");
        // The source is added last but does not always sort last: test.p01 comes before test.txt,
        // test.xav after it.
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(list_dir(dir.path()), expected_names);
    }
}

TEST(Encoder, RangeWritesOnlyTheNamedPartsFromTheirPlace) {
    // 3000 bytes at 10 lines per part: five parts, the last of 9 lines.
    const std::string bytes = random_bytes(3000, 7);
    struct range_case {
        std::string range;
        std::vector<int> parts;
    };
    // -r 0 names part 0, which is never written: every part is.
    for (const range_case& c : {range_case{"2-3", {2, 3}}, range_case{"5", {5}}, range_case{"4-", {4, 5}},
                                range_case{"0", {1, 2, 3, 4, 5}}}) {
        SCOPED_TRACE(c.range);
        scratch_dir dir;
        write_source(dir / "test.txt", bytes);
        const run_output run = run_xavro({"-s", "10", "-r", c.range, "test.txt"}, dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.console;
        // The summary names the whole set, whatever was written.
        EXPECT_TRUE(contains(run.console, "Encoded 'test.p01' through 'test.p05' (5 parts).\n"));
        std::vector<std::string> names{"test.txt"};
        for (int part : c.parts) {
            const std::string name = part_name("test", part, 5);
            names.push_back(name);
            // A part made alone must equal the one from a full run: part 5 still starts at byte
            // 2480, numbers its lines from 0 and says "of 005" in its header.
            EXPECT_EQ(read_file(dir / name), expected_part(test_txt(bytes, 10, 5), part, part == 5 ? 9 : 10));
        }
        std::sort(names.begin(), names.end());
        // The full listing shows that parts outside the range were not written.
        EXPECT_EQ(list_dir(dir.path()), names);
    }
}

TEST(Encoder, JoinedFormHoldsEveryPartInOneFile) {
    scratch_dir dir;
    const std::string bytes = random_bytes(1500, 3);
    write_source(dir / "test.txt", bytes);
    const run_output run = run_xavro({"-j", "-s", "10", "test.txt"}, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.console;
    // No test.p01 and the like may appear beside the joined file.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"test.txt", "test.upl"}));
    const encoded_source s = test_txt(bytes, 10, 3);
    // Follows a footer that already has its line end, so it makes two empty lines. The last part
    // gets them as well.
    const std::string gap = "\r\n\r\n";
    EXPECT_EQ(read_file(dir / "test.upl"),
              expected_part(s, 1, 10) + gap + expected_part(s, 2, 10) + gap + expected_part(s, 3, 5) + gap);
    EXPECT_TRUE(contains(run.console, "\n\nCombined output written to 'test.upl'\n\n\nEncoding successful!\n"));
}

TEST(Encoder, FormatFileFramesEveryPart) {
    const std::string bytes = random_bytes(1000, 5);  // 10 and 7 lines
    // The text under @@TOP goes before a part's header, the text under @@BOTTOM after its footer.
    // Capitals give upper-case names and two-digit numbers, small letters lower-case names and
    // plain numbers; %% gives one percent sign. N stands for the part's name, O for the source's,
    // P for the part number and Q for the count.
    const std::string format = "@@TOP\r\nhead %N %n %O %o %P %p %Q %q %%\r\n@@BOTTOM\r\nfoot %N\r\n";
    const encoded_source s = test_txt(bytes, 10, 2);
    const std::string part1 = expected_part(s, 1, 10, "head TEST.P01 test.p01 TEST.TXT test.txt 01 1 02 2 %\r\n",
                                            "foot TEST.P01\r\n");
    const std::string part2 = expected_part(s, 2, 7, "head TEST.P02 test.p02 TEST.TXT test.txt 02 2 02 2 %\r\n",
                                            "foot TEST.P02\r\n");
    {
        SCOPED_TRACE("-tb without a name reads format.def");
        scratch_dir dir;
        write_source(dir / "test.txt", bytes);
        write_file(dir / "format.def", format);
        // The option stands last here, so no following argument can be taken for the name of the
        // format file.
        const run_output run = run_xavro({"-s", "10", "test.txt", "-tb"}, dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(dir / "test.p01"), part1);
        EXPECT_EQ(read_file(dir / "test.p02"), part2);
    }
    {
        SCOPED_TRACE("joined: foot lines take the place of the empty lines");
        scratch_dir dir;
        write_source(dir / "test.txt", bytes);
        write_file(dir / "frame.txt", format);
        const run_output run = run_xavro({"-s", "10", "-j", "-tb", "frame.txt", "test.txt"}, dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(dir / "test.upl"), part1 + part2);
    }
}

TEST(Encoder, OutputDirectoryTakesThePartsAndHoldsTheFormatFile) {
    const std::string bytes = random_bytes(1000, 9);
    const encoded_source s = test_txt(bytes, 10, 2);
    for (const std::string out : {"out", "out/"}) {
        SCOPED_TRACE(out);
        scratch_dir dir;
        write_source(dir / "test.txt", bytes);
        // The directory has to exist before the run: an output directory that is not there is
        // refused, as the failure cases below show.
        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        // The format file's own directory is not used: it is looked for
        // beside the parts.
        write_file(dir / "out/fmt.def", "@@TOP\r\n%N\r\n");
        // With or without the trailing slash, the files and the printed names must be the same.
        // There is no directory named elsewhere, so success shows that only the last piece of that
        // path counts.
        const run_output run = run_xavro({"-s", "10", "test.txt", out, "-tb", "elsewhere/fmt.def"}, dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out", "test.txt"}));
        EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"fmt.def", "test.p01", "test.p02"}));
        EXPECT_EQ(read_file(dir / "out/test.p01"), expected_part(s, 1, 10, "TEST.P01\r\n"));
        EXPECT_EQ(read_file(dir / "out/test.p02"), expected_part(s, 2, 7, "TEST.P02\r\n"));
        EXPECT_TRUE(contains(run.console, as_printed("Encoded 'out/test.p01' through 'out/test.p02' (2 parts).\n")))
            << run.console;
    }
}

TEST(Encoder, LoneCrLineEndsAndTerminationLine) {
    scratch_dir dir;
    write_source(dir / "abc.txt", "abc");
    // The -p option selects the lone CR, and -t gives a line that follows the footer and ends in
    // the same way.
    const run_output run = run_xavro({"-p", "-t", "/ex", "abc.txt"}, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.console;
    encoded_source s{"abc", "ABC.TXT", "ABC", "abc.txt", 1, 1};
    s.eol = "\r";
    const std::string file = read_file(dir / "abc.xav");
    EXPECT_EQ(file, expected_part(s, 1, 1) + "/ex\r");
    EXPECT_EQ(file.find('\n'), std::string::npos);
    // The worked example of a short last line, written out literally.
    EXPECT_TRUE(contains(file, "\r!z/s" + std::string(60, '!') + "^X!S|\r"));
}

TEST(Encoder, FileListIsReplacedInTheOutputDirectory) {
    scratch_dir dir;
    write_source(dir / "Long File Name.text", random_bytes(1500, 11));
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    write_file(dir / "xavro.fls", "old here\r\n");
    write_file(dir / "out/xavro.fls", "old there\r\n");

    // A run that fails leaves no list behind in its output directory.
    run_output run = run_xavro({"-#", "missing.txt", "out"}, dir.path());
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_FALSE(file_exists(dir / "out/xavro.fls"));
    // The list in the current directory must survive, since the run was told to write elsewhere.
    EXPECT_EQ(read_file(dir / "xavro.fls"), "old here\r\n");

    run = run_xavro({"-#", "-s", "10", "Long File Name.text", "out"}, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.console;
    // One line holds the number of parts and their common name: 1500 bytes are 25 lines, so 3
    // parts at 10 lines each. The name is the source's cut to eight characters, in lower case with
    // blanks as underscores.
    EXPECT_EQ(read_file(dir / "out/xavro.fls"), "3 long_fil\r\n");
    EXPECT_TRUE(file_exists(dir / "out/long_fil.p03"));

    // A list that cannot be created: result 14, the parts stay.
    ASSERT_EQ(mkdir((dir / "busy").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "busy/xavro.fls").c_str(), 0755), 0);
    // A file inside keeps the directory from being removed as an empty one, so the name of the
    // list stays taken.
    write_file(dir / "busy/xavro.fls/keep", "");
    run = run_xavro({"-#", "-s", "10", "Long File Name.text", "busy"}, dir.path());
    EXPECT_EQ(run.exit_code, 14) << run.console;
    EXPECT_TRUE(file_exists(dir / "busy/long_fil.p03"));
}

TEST(Encoder, FailuresGiveTheirMessageAndResult) {
    struct failure_case {
        std::string source;  // written as test.txt, with this many bytes, unless empty
        std::size_t length;
        std::vector<std::string> args;
        int result;
        std::string message;
    };
    // The sizes sit just past the limits they test: 256 lines at one per part need 256 parts, one
    // over the maximum, and 3000 bytes at 10 lines make 5 parts, so there is no part 7. In the
    // last three cases the second name is taken as the output directory.
    const failure_case cases[] = {
        {"", 0, {"nofile.txt"}, 2, "\a'nofile.txt' not found. Break.\n"},
        {"test.txt", 0, {"test.txt"}, 20, "\nSorry. Can't encode files with zero filelength!\n"},
        {"test.txt",
         256 * 62,
         {"-s", "1", "test.txt"},
         8,
         "\aNot more than 255 parts allowed.\nChoose different blocksize. Break.\n"},
        {"test.txt", 300 * 62, {"-sp", "300", "test.txt"}, 8, "\aNot more than 255 parts allowed.\n"},
        {"test.txt",
         3000,
         {"-s", "10", "-r", "7", "test.txt"},
         1,
         "\aCan't encode part 7 of 5... You're pulling my leg!\n"},
        {"test.txt",
         3000,
         {"-sb", "100", "test.txt"},
         1,
         "\a-sb 100: a file of at most 100 bytes holds no line (it takes at least 355). Break.\n"},
        {"test.txt", 3000, {"-tb", "nofmt.def", "test.txt"}, 2, "\a\n'nofmt.def': Can't open. Break.\n"},
        {"test.txt", 3000, {"test.txt", "no/such/dir"}, 2, "\aOutput directory 'no/such/dir' not found. Break.\n"},
        {"test.txt", 3000, {"test.txt", "test.txt"}, 2, "\a'test.txt' is not a directory. Break.\n"},
        {"test.txt", 3000, {"test.txt", "test.txt/"}, 2, "\a'test.txt/' is not a directory. Break.\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string message = as_printed(c.message);
        scratch_dir dir;
        if (!c.source.empty()) write_source(dir / c.source, random_bytes(c.length, 1));
        // Listed after the source is written and before the run, so the comparison at the end
        // shows that a refused run adds and removes nothing.
        const std::vector<std::string> before = list_dir(dir.path());
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        EXPECT_TRUE(contains(run.console, message)) << run.console;
        EXPECT_FALSE(contains(run.console, "Encoding successful!"));
        EXPECT_EQ(list_dir(dir.path()), before);
    }
    {
        SCOPED_TRACE("a directory is nothing to encode");
        scratch_dir dir;
        ASSERT_EQ(mkdir((dir / "adir.d").c_str(), 0755), 0);
        const run_output run = run_xavro({"adir.d"}, dir.path());
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(contains(run.console, "\a\n'adir.d' is a directory. Break.\n")) << run.console;
        EXPECT_FALSE(contains(run.console, "not found")) << run.console;
    }
}

TEST(Encoder, WriteErrorIsReportedAndEarlierPartsStay) {
    XAVRO_SKIP_UNDER_EMULATOR("failing writes from a seccomp filter");
    XAVRO_SKIP_ON_WINDOWS("a file size limit (setrlimit) or failing writes (seccomp)");
    scratch_dir dir;
    const std::string bytes = random_bytes(1000, 13);
    write_source(dir / "test.txt", bytes);
    const encoded_source s = test_txt(bytes, 10, 2);
    // The second part goes out in one write, and that write fails.
    run_limits limits;
    // The failing write is picked by its size, so the two parts must differ in length. With 71
    // bytes to a line, part 1 has 13 lines and 923 bytes, part 2 has 9 lines and 639 bytes, and
    // only the second matches.
    limits.failing_write_size = static_cast<unsigned>(expected_part(s, 2, 7).size());
    const limited_output run = run_xavro_limited({"-s", "10", "test.txt"}, dir.path(), limits);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.console, "\n\aWrite error. Break.\n")) << run.console;
    EXPECT_FALSE(contains(run.console, "Encoding successful!"));
    EXPECT_EQ(read_file(dir / "test.p01"), expected_part(s, 1, 10));
}

// A part the user agreed to overwrite: an earlier part of the user's own,
// with no other name, is written again in place and cut to its new length;
// whatever else the old name stood for (the target of a link, another name
// of the same file) keeps its bytes, the name getting a new file; and a
// name that holds no file that could be written is refused.
TEST(Encoder, OverwritingAPartWritesOnlyThePartsOwnFile) {
    const std::string bytes = random_bytes(1000, 19);
    const encoded_source s = test_txt(bytes, 10, 2);
    struct replace_case {
        std::string what;
        // A plain function pointer, so the lambdas below cannot capture and get the directory as
        // an argument. They return nothing, as ASSERT_EQ requires of the function it stands in.
        void (*plant)(const scratch_dir&);
        std::string kept;  // a file that must keep "other bytes", or none
        bool refused;
        bool link = false;      // planted as a symbolic link
        bool in_place = false;  // the part keeps its file
    };
    const replace_case cases[] = {
        {"an earlier part, longer than the new one",
         [](const scratch_dir& d) { write_file(d / "test.p02", std::string(5000, 'x')); }, "", false, false, true},
        {"an earlier part, shorter than the new one",
         [](const scratch_dir& d) { write_file(d / "test.p02", "old bytes"); }, "", false, false, true},
        {"a link to another file",
         [](const scratch_dir& d) {
             write_file(d / "other.txt", "other bytes");
             ASSERT_EQ(symlink("other.txt", (d / "test.p02").c_str()), 0);
         },
         "other.txt", false, true},
        {"a link to no file", [](const scratch_dir& d) { ASSERT_EQ(symlink("made.txt", (d / "test.p02").c_str()), 0); },
         "", false, true},
        {"another name of a file",
         [](const scratch_dir& d) {
             write_file(d / "other.txt", "other bytes");
             ASSERT_EQ(link((d / "other.txt").c_str(), (d / "test.p02").c_str()), 0);
         },
         "other.txt", false},
        {"a directory", [](const scratch_dir& d) { ASSERT_EQ(mkdir((d / "test.p02").c_str(), 0755), 0); }, "", true},
    };
    bool links_left_out = false;
    for (const replace_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.link && !symbolic_links_work()) {
            links_left_out = true;
            continue;
        }
        scratch_dir dir;
        write_source(dir / "test.txt", bytes);
        c.plant(dir);
        // The earlier part's file, held open through the run.
        const int earlier = c.in_place ? open_shared_reader((dir / "test.p02").c_str()) : -1;
        const run_output run = run_xavro({"-s", "10", "test.txt"}, dir.path());
        // Holds for the refused cases too: part 1 is complete before the run comes to the name it
        // cannot open.
        EXPECT_EQ(read_file(dir / "test.p01"), expected_part(s, 1, 10));
        if (!c.kept.empty()) {
            EXPECT_EQ(read_file(dir / c.kept), "other bytes");
        }
        // Writing through the link to no file would have created this one.
        EXPECT_FALSE(file_exists(dir / "made.txt"));
        struct stat info {};
        // Looks at the name itself without following a link, so a link left in place would not
        // pass for a regular file.
        ASSERT_EQ(lstat((dir / "test.p02").c_str(), &info), 0);
        if (c.refused) {
            EXPECT_EQ(run.exit_code, 2) << run.console;
            EXPECT_TRUE(contains(run.console, "\a\n'test.p02': Can't open. Break.\n")) << run.console;
            EXPECT_FALSE(S_ISREG(info.st_mode));
        } else {
            EXPECT_EQ(run.exit_code, 0) << run.console;
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(read_file(dir / "test.p02"), expected_part(s, 2, 7));
            // Windows replaces every part (it names no owner to check).
            if (c.in_place && !XAVRO_TEST_ON_WINDOWS) {
                struct stat held {};
                ASSERT_EQ(fstat(earlier, &held), 0);
                // The descriptor opened before the run still refers to the old file: one remaining
                // name means it was not unlinked. Holding it open also keeps its inode number from
                // being given to a new file, which the next comparison depends on.
                EXPECT_EQ(held.st_nlink, 1u);
                EXPECT_EQ(held.st_ino, info.st_ino);
                // Equal sizes show the cut: the old part of 5000 bytes must shrink to the 639 of
                // the new one.
                EXPECT_EQ(held.st_size, info.st_size);
            }
        }
        if (earlier >= 0) close(earlier);
    }
    // The other cases ran; a failure among them fails the test all the same.
    if (links_left_out) GTEST_SKIP() << "the cases of links need symbolic links (reparse points)";
}

TEST(Encoder, OverwriteQueryOnTheTerminal) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    const std::string bytes = random_bytes(1000, 17);
    const encoded_source s = test_txt(bytes, 10, 2);
    const std::string prompt = "overwrite? [y/n/a] ";
    {
        SCOPED_TRACE("other keys are ignored, yes overwrites, no breaks");
        scratch_dir dir;
        write_source(dir / "test.txt", bytes);
        write_file(dir / "test.p01", "old one");
        write_file(dir / "test.p02", "old two");
        const run_output run = run_xavro_on_terminal({"-s", "10", "test.txt"}, dir.path(),
                                                     {{prompt, "x"}, {"", "y"}, {prompt, "n"}});
        // Answering no ends the whole run with result 10, but part 1, already agreed to and
        // written, keeps its new contents.
        EXPECT_EQ(run.exit_code, 10) << run.console;
        EXPECT_TRUE(contains(run.console, "'test.p01': Writing part 001 of 002.\r")) << run.console;
        EXPECT_TRUE(contains(run.console, "Outputfile 'test.p01' already exists, " + prompt + "yes"));
        EXPECT_TRUE(contains(run.console, "Outputfile 'test.p02' already exists, " + prompt + "no"));
        EXPECT_TRUE(contains(run.console, "Break."));
        EXPECT_EQ(read_file(dir / "test.p01"), expected_part(s, 1, 10));
        EXPECT_EQ(read_file(dir / "test.p02"), "old two");
    }
    {
        SCOPED_TRACE("always answers every later query");
        scratch_dir dir;
        write_source(dir / "test.txt", bytes);
        write_file(dir / "test.p01", "old one");
        write_file(dir / "test.p02", "old two");
        const run_output run = run_xavro_on_terminal({"-s", "10", "test.txt"}, dir.path(), {{prompt, "a"}});
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_TRUE(contains(run.console, prompt + "always"));
        EXPECT_TRUE(contains(run.console, "Existing 'test.p02' overwritten with new file."));
        // The first and the last place of the prompt are the same, so it was shown once; the check
        // for "always" above already proves that it was shown at all.
        EXPECT_EQ(run.console.find(prompt), run.console.rfind(prompt));
        EXPECT_EQ(read_file(dir / "test.p01"), expected_part(s, 1, 10));
        EXPECT_EQ(read_file(dir / "test.p02"), expected_part(s, 2, 7));
    }
}

// A file whose short name would be a Windows device name (CON, aux.txt,
// com1.bin) gets parts that Windows can open too; the receiver still finishes
// the file under its own name.
TEST(Encoder, PartsNeverTakeADeviceName) {
    XAVRO_SKIP_ON_WINDOWS("a system where a file can take the name of a device");
    // The base name gets an underscore when it is a device name, with or without an extension and
    // in either case. The last entry is the counterpart: console only begins like one and stays as
    // it is.
    const std::pair<std::string, std::string> cases[] = {{"CON", "con_.xav"},
                                                         {"aux.txt", "aux_.xav"},
                                                         {"com1.bin", "com1_.xav"},
                                                         {"conout$", "conout$_.xav"},
                                                         {"console.txt", "console.xav"}};
    for (const auto& [source, part] : cases) {
        SCOPED_TRACE(source);
        scratch_dir sender, receiver;
        const std::string bytes = random_bytes(500, 29);
        write_source(sender / source, bytes);
        ASSERT_EQ(run_xavro({source}, sender.path()).exit_code, 0);
        ASSERT_TRUE(file_exists(sender / part));
        write_file(receiver / part, read_file(sender / part));
        // Decoding is started with the part's base name, such as con_, yet must restore the
        // source's name, such as CON.
        const run_output run = run_xavro({part.substr(0, part.find('.'))}, receiver.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(receiver / source), bytes);
    }
}

// The source is cut short by someone else while the run waits at the query
// for a later part: the part that runs past the new end is not passed off as
// whole, and the run ends with a failure.
TEST(Encoder, SourceCutShortWhileEncodedEndsTheRun) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    scratch_dir dir;
    // Far more than the run reads ahead, so the cut is met by a later read.
    const std::string bytes = random_bytes(200000, 23);
    write_source(dir / "test.txt", bytes);
    // An existing part 2 makes the run stop and ask after part 1, which gives the moment for the
    // cut.
    write_file(dir / "test.p02", "old two");
    // The source makes 33 parts of 6200 bytes or less. Cut to 3000 bytes, it no longer reaches
    // even the start of part 2, so bytes not yet read cannot be had.
    const run_output run = run_xavro_on_terminal(
        {"-s", "100", "test.txt"}, dir.path(),
        {{"overwrite? [y/n/a] ", "y", [&] { std::filesystem::resize_file(dir / "test.txt", 3000); }}});
    EXPECT_EQ(run.exit_code, 1) << run.console;
    EXPECT_TRUE(
        contains(run.console, "'test.txt' changed while it was read: its length is no longer 200000 bytes. Break."))
        << run.console;
    EXPECT_FALSE(contains(run.console, "Encoding successful!"));
    // Part 1 was finished before the cut and is left in place.
    EXPECT_TRUE(file_exists(dir / "test.p01"));
}

}  // namespace
}  // namespace xavro::testing
