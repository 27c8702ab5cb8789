// Correction files as the sender makes them from a hand-written error report:
// every byte of the files, the split over continuation files, and the reports
// that must be refused. CRC lines are computed here, from the rule that
// covers each line's text and one LF.
#include <gtest/gtest.h>
#include "support/system_calls.h"

#include <cstdio>
#include <string>
#include <vector>

#include "code/code.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

constexpr char march_2001[] = "2A6341F5";  // 3 March 2001, 08:15:42 local time

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> split_lines(const std::string& text, const std::string& eol) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(eol, start)) != std::string::npos; start = end + eol.size())
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The CRC line over the lines from the first that begins with `start`
// through the first, from there on, that is `end`. Lines are taken as they
// are read for the check, in pieces of at most 80 characters (the LF
// included); each piece counts with its last character replaced by one LF.
std::string crc_line(const std::vector<std::string>& lines, const std::string& start, const std::string& end) {
    std::uint16_t reg = 0;
    bool inside = false;
    for (const std::string& line : lines) {
        if (!inside && line.compare(0, start.size(), start) == 0) inside = true;
        if (!inside) continue;
        const std::string text = line + "\n";
        for (std::size_t at = 0; at < text.size(); at += 80) {
            const std::string piece = text.substr(at, 80);
            for (std::size_t i = 0; i + 1 < piece.size(); ++i)
                reg = crc_step(reg, static_cast<unsigned char>(piece[i]));
            reg = crc_step(reg, '\n');
        }
        if (line == end) break;
    }
    char text[16];
    std::snprintf(text, sizeof text, "CRC %04X", reg);
    return text;
}

std::string join(std::vector<std::string> lines, const std::string& eol) {
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    return text;
}

// A report for test.txt around `list` (its words, line ends as written),
// protected like the receiver's unless `protect` is off.
std::string report(const std::string& fields, const std::string& list, bool protect = true) {
    std::vector<std::string> lines{" go_text. TEST.ERR", "XAVRO error report: " + fields};
    for (const std::string& line : split_lines(list, "\n")) lines.push_back(line);
    lines.push_back("00");
    lines.push_back(protect ? crc_line(lines, "XAVRO error", "00") : "________");
    lines.push_back(" stop_text.");
    return join(lines, "\r\n");
}

// The correction file to expect, built line by line.
struct expected_correction {
    std::string source;  // the source file's bytes
    unsigned lines_per_part;
    std::vector<std::string> lines;

    expected_correction(std::string bytes, unsigned lpp, const std::string& report_line,
                        const std::string& name = "TEST")
        : source(std::move(bytes)), lines_per_part(lpp), lines{" go_text. " + name + ".COR", report_line} {}

    expected_correction& part(const std::string& part_line) {
        lines.push_back(part_line);
        return *this;
    }
    expected_correction& line(unsigned part, unsigned number) {
        char marker[16];
        std::snprintf(marker, sizeof marker, " L%03X:", number);
        lines.push_back(marker);
        const std::size_t offset = ((part - 1) * lines_per_part + number) * 62u;
        std::uint8_t bytes[62] = {};
        for (std::size_t i = 0; i < 62 && offset + i < source.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(source[offset + i]);
        char coded[80];
        pack_line(bytes, number, coded);
        lines.emplace_back(coded);
        return *this;
    }
    std::string text(const std::string& eol = "\r\n", const std::string& termination = "") const {
        std::vector<std::string> all = lines;
        all.push_back(" P00:");
        all.push_back(crc_line(all, "XA", " P00:"));
        all.push_back(" stop_text.");
        if (!termination.empty()) all.push_back(termination);
        return join(all, eol);
    }
};

std::string correction_line(std::size_t length, const std::string& lpp, const std::string& full = "TEST.TXT") {
    return "XAVRO correction: " + full + " " + std::to_string(length) + " " + lpp + " [" + march_2001 + "]";
}

void write_source(const std::string& path, const std::string& bytes) {
    write_file(path, bytes);
    set_local_mtime(path, 2001, 3, 3, 8, 15, 42);
}

// test.txt of `length` bytes and test.err in a fresh directory.
struct sender {
    scratch_dir dir;
    std::string bytes;
    sender(std::size_t length, const std::string& report_text) : bytes(random_bytes(length, 21)) {
        write_source(dir / "test.txt", bytes);
        write_file(dir / "test.err", report_text);
    }
};

TEST(CorrectionFiles, ListedLinesAreCarriedExactly) {
    // Line 0 of the third part is the source's last, short line: zero-filled.
    sender s(1300, report("TEST.TXT 00A 1300", "01\n005 007 FFF\n03\n000 FFF\n[2A6341F5]"));
    const run_output run = run_xavro({"test.err"}, s.dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.console;
    expected_correction expected(s.bytes, 10, correction_line(1300, "00A"));
    expected.part(" P01:").line(1, 5).line(1, 7).part(" P03:").line(3, 0);
    EXPECT_EQ(read_file(s.dir / "test.cor"), expected.text());
    EXPECT_EQ(list_dir(s.dir.path()), (std::vector<std::string>{"test.cor", "test.err", "test.txt"}));
    EXPECT_TRUE(contains(run.console,
                         "\n---------------------------\nCreating correction file...\n"
                         "---------------------------\n\n"));
    EXPECT_TRUE(contains(run.console, "Compiled correction file 'test.cor'.\n")) << run.console;
    EXPECT_FALSE(contains(run.console, "\a"));
}

TEST(CorrectionFiles, OnlyTheFirstPartLineIsLowerCase) {
    struct case_case {
        std::string list;
        std::vector<std::pair<std::string, std::vector<unsigned>>> groups;  // part line, lines
    };
    const case_case cases[] = {
        {"0A 001 FFF 00", {{" P0a:", {1}}}},
        {"01 000 FFF 0a 001 FFF 0B 000 FFF 00", {{" P01:", {0}}, {" P0A:", {1}}, {" P0B:", {0}}}},
    };
    for (const case_case& c : cases) {
        SCOPED_TRACE(c.list);
        sender s(1400, report("TEST.TXT 002 1400", c.list));
        const run_output run = run_xavro({"test.err"}, s.dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.console;
        expected_correction expected(s.bytes, 2, correction_line(1400, "002"));
        for (const auto& [part_line, numbers] : c.groups) {
            expected.part(part_line);
            const unsigned part = static_cast<unsigned>(std::stoul(part_line.substr(2, 2), nullptr, 16));
            for (unsigned number : numbers) expected.line(part, number);
        }
        EXPECT_EQ(read_file(s.dir / "test.cor"), expected.text());
    }
}

// 130 listed lines of part 10, 18 numbers to a report line.
std::string long_list() {
    std::string list = "0A\n";
    for (unsigned i = 0; i < 130; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%03X", i);
        list += number;
        list += (i % 18 == 17) ? "\n" : " ";
    }
    return list + "FFF\n[2A6341F5]";
}

TEST(CorrectionFiles, DefaultBudgetSplitsIntoContinuationFiles) {
    const std::size_t length = 10 * 138 * 62;
    sender s(length, report("TEST.TXT 08A " + std::to_string(length), long_list()));
    const run_output run = run_xavro({"test.err"}, s.dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.console;
    // Lines 1 and 2 and the part line count 75 bytes, each line 79: the
    // budget of 9940 takes 125 lines.
    expected_correction first(s.bytes, 0x8A, correction_line(length, "08A"));
    first.part(" P0a:");
    for (unsigned i = 0; i < 125; ++i) first.line(10, i);
    expected_correction second(s.bytes, 0x8A, correction_line(length, "08A"));
    second.part(" P0A:");
    for (unsigned i = 125; i < 130; ++i) second.line(10, i);
    EXPECT_EQ(read_file(s.dir / "test.cor"), first.text());
    EXPECT_EQ(read_file(s.dir / "test.c01"), second.text());
    EXPECT_FALSE(file_exists(s.dir / "test.c02"));
    EXPECT_TRUE(contains(run.console, "Compiled correction file 'test.cor' through 'test.c01'.\n")) << run.console;
}

TEST(CorrectionFiles, LinesPerPartOptionSetsTheBudget) {
    // -s 10: a budget of 710 bytes, nine lines to a file; fifteen files.
    const std::size_t length = 10 * 138 * 62;
    sender s(length, report("TEST.TXT 08A " + std::to_string(length), long_list()));
    const run_output run = run_xavro({"-s", "10", "test.err"}, s.dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.console;
    std::vector<std::string> names{"test.cor"};
    for (int i = 1; i <= 14; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "test.c%02x", i);
        names.push_back(name);
    }
    unsigned next = 0;
    for (std::size_t file = 0; file < names.size(); ++file) {
        SCOPED_TRACE(names[file]);
        expected_correction expected(s.bytes, 0x8A, correction_line(length, "08A"));
        expected.part(file == 0 ? " P0a:" : " P0A:");
        for (unsigned i = 0; i < 9 && next < 130; ++i) expected.line(10, next++);
        EXPECT_EQ(read_file(s.dir / names[file]), expected.text());
    }
    EXPECT_EQ(next, 130u);
    EXPECT_FALSE(file_exists(s.dir / "test.c0f"));
    EXPECT_TRUE(contains(run.console, "Compiled correction file 'test.cor' through 'test.c0e'.\n"));
}

// Under -s 10 the long list fills fifteen files of nine lines each.
std::string budget_file_name(int file) {
    char name[16];
    std::snprintf(name, sizeof name, file == 0 ? "test.cor" : "test.c%02x", file);
    return name;
}

std::string budget_file_text(const std::string& bytes, std::size_t length, int file) {
    expected_correction expected(bytes, 0x8A, correction_line(length, "08A"));
    expected.part(file == 0 ? " P0a:" : " P0A:");
    for (unsigned i = 9u * file; i < 9u * file + 9 && i < 130; ++i) expected.line(10, i);
    return expected.text();
}

// A link left at the name of any correction file is replaced by the file:
// what it points to is never written (as root, not even a device).
TEST(CorrectionFiles, ALinkAtTheNameIsReplacedNeverWrittenThrough) {
    XAVRO_SKIP_WITHOUT_SYMBOLIC_LINKS();
    const std::size_t length = 10 * 138 * 62;
    for (const int file : {0, 1, 14}) {
        SCOPED_TRACE(budget_file_name(file));
        sender s(length, report("TEST.TXT 08A " + std::to_string(length), long_list()));
        write_file(s.dir / "target", "the link's target\r\n");
        ASSERT_EQ(symlink((s.dir / "target").c_str(), (s.dir / budget_file_name(file)).c_str()), 0);
        const run_output run = run_xavro({"-s", "10", "test.err"}, s.dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(s.dir / "target"), "the link's target\r\n");
        struct stat info {};
        ASSERT_EQ(lstat((s.dir / budget_file_name(file)).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(read_file(s.dir / budget_file_name(file)), budget_file_text(s.bytes, length, file));
    }
}

TEST(CorrectionFiles, AFileLeftWithoutItsCrcLineEndsTheJob) {
    XAVRO_SKIP_UNDER_EMULATOR("failing writes from a seccomp filter");
    // Every file is whole but for its 8-byte CRC line, which cannot be
    // written: the file never takes its name, and no older one is lost.
    XAVRO_SKIP_ON_WINDOWS("failing writes of one size (seccomp)");
    const std::size_t length = 10 * 138 * 62;
    sender s(length, report("TEST.TXT 08A " + std::to_string(length), long_list()));
    write_file(s.dir / "test.cor", "an older correction file\r\n");
    run_limits limits;
    limits.failing_write_size = 8;
    const limited_output run = run_xavro_limited({"-s", "10", "test.err"}, s.dir.path(), limits);
    EXPECT_EQ(run.exit_code, 1) << run.console;
    EXPECT_TRUE(contains(run.console, "\n\aWrite error. Break.\n")) << run.console;
    EXPECT_FALSE(contains(run.console, "Compiled correction file")) << run.console;
    EXPECT_EQ(read_file(s.dir / "test.cor"), "an older correction file\r\n");
    EXPECT_FALSE(file_exists(s.dir / "test.c01"));
    EXPECT_FALSE(file_exists(s.dir / "test.cor$"));
}

TEST(CorrectionFiles, NoCorrectionFileReplacesItsOwnSource) {
    // A transferred file may itself be named like a correction file. The
    // list needs two files: name.cor and name.c01.
    struct own_case {
        std::string source;
        std::string fields;
        std::vector<std::string> args;
        int result;
        std::vector<std::string> listing;  // afterwards, beside the report
    };
    const std::size_t length = 10 * 138 * 62;
    const std::string size = " 08A " + std::to_string(length);
    const own_case cases[] = {
        {"keep.cor", "KEEP.COR" + size, {"keep.err"}, 2, {"keep.cor", "keep.err", "src"}},
        // The correction stops at name.c01: name.cor, whole, goes with it.
        {"keep.c01", "KEEP.C01" + size, {"keep.err"}, 2, {"keep.c01", "keep.err", "src"}},
        {"src/keep.cor", "KEEP.COR" + size, {"keep.err", "src"}, 0, {"keep.c01", "keep.cor", "keep.err", "src"}},
    };
    for (const own_case& c : cases) {
        SCOPED_TRACE(c.source);
        scratch_dir dir;
        ASSERT_EQ(mkdir((dir / "src").c_str(), 0755), 0);
        const std::string bytes = random_bytes(length, 37);
        write_source(dir / c.source, bytes);
        write_file(dir / "keep.err", report(c.fields, long_list()));
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        EXPECT_EQ(read_file(dir / c.source), bytes);
        EXPECT_EQ(list_dir(dir.path()), c.listing);
        if (c.result != 0) {
            EXPECT_TRUE(contains(run.console, "\a\n'" + c.source + "' is being read. Break.\n")) << run.console;
        }
    }
}

TEST(CorrectionFiles, LengthAndTimestampChecks) {
    struct check_case {
        std::string fields;
        std::string list_end;
        bool force;
        int result;
        bool warned;
    };
    // A report without a length turns the size check off: the file it
    // names is sent only when the user asks for it with -f.
    const check_case cases[] = {
        {"TEST.TXT 00A 0", "[2A6341F5]", false, 15, false},    {"TEST.TXT 00A", "[2A6341F5]", false, 15, false},
        {"TEST.TXT 00A 0", "[2A6341F5]", true, 0, false},     // length 0: not compared
        {"TEST.TXT 00A", "[2A6341F5]", true, 0, false},       // no length at all
        {"TEST.TXT 00A 1300", "00", false, 0, false},         // no timestamp: nothing to compare
        {"TEST.TXT 00A 1300", "[2A6341F6]", false, 0, true},  // written all the same
        {"TEST.TXT 00A 1299", "[2A6341F5]", false, 15, false},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.fields + " " + c.list_end + (c.force ? " -f" : ""));
        sender s(1300, report(c.fields, "01\n005 FFF\n" + c.list_end));
        std::vector<std::string> args = {"test.err"};
        if (c.force) args.push_back("-f");
        const run_output run = run_xavro(args, s.dir.path());
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        EXPECT_EQ(contains(run.console, "\aWarning: Timestamp in error report differs from the original file!\n"),
                  c.warned);
        if (c.result == 15) {
            const bool no_length = c.fields == "TEST.TXT 00A 0" || c.fields == "TEST.TXT 00A";
            EXPECT_TRUE(contains(run.console,
                                 no_length ? "run XAVRO again with the '-f' option"
                                           : "\aFilesize in error report differs from the original file!\nBreak.\n"))
                << run.console;
            EXPECT_FALSE(file_exists(s.dir / "test.cor"));
            continue;
        }
        // The console names the file that is sent.
        EXPECT_TRUE(contains(run.console, "Source file: 'test.txt', 1300 bytes.\n")) << run.console;
        expected_correction expected(s.bytes, 10, correction_line(1300, "00A"));
        expected.part(" P01:").line(1, 5);
        EXPECT_EQ(read_file(s.dir / "test.cor"), expected.text());
    }
}

TEST(CorrectionFiles, LoneCrLineEndsAndTerminationLine) {
    sender s(1300, report("TEST.TXT 00A 1300", "01\n005 FFF\n[2A6341F5]"));
    const run_output run = run_xavro({"-p", "-t", "/ex", "test.err"}, s.dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.console;
    expected_correction expected(s.bytes, 10, correction_line(1300, "00A"));
    expected.part(" P01:").line(1, 5);
    const std::string file = read_file(s.dir / "test.cor");
    EXPECT_EQ(file, expected.text("\r", "/ex"));
    EXPECT_EQ(file.find('\n'), std::string::npos);
}

TEST(CorrectionFiles, SourceDirectoryLongNameAndOutputDirectory) {
    const std::string bytes = random_bytes(1300, 23);
    const std::string long_name(60, 'L');  // the report line is longer than 80 characters
    struct place_case {
        std::vector<std::string> args;
        std::string source;     // where the source lies
        std::string report_at;  // where the report lies
        std::string fields;     // the report line's fields
        std::string cor;        // where the correction file goes
    };
    const place_case cases[] = {
        {{"test.err", "src"}, "src/test.txt", "test.err", "TEST.TXT 00A 1300", "test.cor"},
        {{"test.err", "src/"}, "src/Test File.Txt", "test.err", "TEST.TXT 00A /Test File.Txt/ 1300", "test.cor"},
        {{"test.err", "src"}, "src/" + long_name, "test.err", "TEST.TXT 00A /" + long_name + "/ 1300", "test.cor"},
        {{"in/test.err", "-g"}, "test.txt", "in/test.err", "TEST.TXT 00A 1300", "in/test.cor"},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.source);
        scratch_dir dir;
        ASSERT_EQ(mkdir((dir / "src").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
        write_source(dir / c.source, bytes);
        write_file(dir / c.report_at, report(c.fields, "01\n005 FFF\n[2A6341F5]"));
        const run_output run = run_xavro(c.args, dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.console;
        expected_correction expected(bytes, 10, correction_line(1300, "00A"));
        expected.part(" P01:").line(1, 5);
        EXPECT_EQ(read_file(dir / c.cor), expected.text());
    }
}

TEST(CorrectionFiles, ReportNamesOutsideTheSourceDirectoryAreRefused) {
    std::vector<const char*> fields = {
        "../x.txt 00A 1300",          // short name as a path
        "X.TXT 00A /../x.txt/ 1300",  // cannot pass the slashes, so the long name ends at ".."
        "X.TXT 00A /c:x.txt/ 1300",   // a drive
        "A\\B.TXT 00A 1300",          // a backslash
        "../EVIL 00A /x.txt/ 1300",   // a plain long name, but the short name names the output
        "TEST.TXT 00A /./ 1300",
    };
    // Devices: the sender would read the console or an empty stream.
    if (XAVRO_TEST_ON_WINDOWS) fields.insert(fields.end(), {"CON.TXT 00A 1300", "X.TXT 00A /nul/ 1300"});
    for (const char* field : fields) {
        SCOPED_TRACE(field);
        scratch_dir dir;
        ASSERT_EQ(mkdir((dir / "src").c_str(), 0755), 0);
        // Every name above would find a file, were it joined to the directory.
        const std::string bytes = random_bytes(1300, 29);
        write_source(dir / "x.txt", bytes);
        write_source(dir / "src/x.txt", bytes);
        // Names that Windows takes for a stream of "c" and a directory.
        if (!XAVRO_TEST_ON_WINDOWS) {
            write_source(dir / "src/c:x.txt", bytes);
            write_source(dir / "src/a\\b.txt", bytes);
        }
        write_file(dir / "src/test.err", report(field, "01\n005 FFF\n[2A6341F5]"));
        const std::vector<std::string> before = list_dir(dir / "src");
        const run_output run = run_xavro({"src/test.err", "src"}, dir.path());
        EXPECT_EQ(run.exit_code, 7) << run.console;
        EXPECT_TRUE(contains(run.console, as_printed("\a'src/test.err': invalid error report. Break.\n")))
            << run.console;
        EXPECT_EQ(list_dir(dir / "src"), before);
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"src", "x.txt"}));
    }
}

TEST(CorrectionFiles, UnusualListsStillEndWithTheEndLines) {
    struct list_case {
        std::string what;
        std::size_t length;
        std::string report_text;
        std::vector<std::pair<unsigned, unsigned>> lines;  // part, line; a part line before each new part
    };
    const list_case cases[] = {
        // The report ends inside its list (and has no CRC line): the list
        // ends there; its "00" is line 0.
        {"ends inside the list",
         1300,
         " go_text. TEST.ERR\r\nXAVRO error report: TEST.TXT 00A 1300\r\n01\r\n005 007\r\n00\r\n",
         {{1, 5}, {1, 7}, {1, 0}}},
        {"a line past the source's end is skipped",
         400,
         report("TEST.TXT 00A 400", "01\n005 FFF\n03\n000 FFF\n[2A6341F5]"),
         {{1, 5}}},
        {"a list of no part", 1300, report("TEST.TXT 00A 1300", "FFF\n[2A6341F5]"), {}},
        {"a part of no line",
         1300,
         report("TEST.TXT 00A 1300", "01\n002 FFF\n02\nFFF\n03\n000 FFF\n[2A6341F5]"),
         {{1, 2}, {3, 0}}},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.what);
        sender s(c.length, c.report_text);
        const run_output run = run_xavro({"test.err"}, s.dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.console;
        expected_correction expected(s.bytes, 10, correction_line(c.length, "00A"));
        unsigned part = 0;
        for (const auto& [line_part, number] : c.lines) {
            if (line_part != part) {
                char part_line[16];
                std::snprintf(part_line, sizeof part_line, part == 0 ? " P%02x:" : " P%02X:", line_part);
                expected.part(part_line);
                part = line_part;
            }
            expected.line(line_part, number);
        }
        EXPECT_EQ(read_file(s.dir / "test.cor"), expected.text());
        EXPECT_FALSE(contains(run.console, "Warning"));
    }
}

TEST(CorrectionFiles, FailuresGiveTheirMessageAndResult) {
    const std::string good = report("TEST.TXT 00A 1300", "01\n005 FFF\n[2A6341F5]");
    std::string corrupted = good;
    corrupted.replace(corrupted.find("005"), 3, "006");
    struct failure_case {
        std::string report_text;  // empty: no report at all
        std::size_t length;       // of test.txt; 0 with `source` off: none
        bool source;
        std::vector<std::string> args;
        int result;
        std::string message;
    };
    const failure_case cases[] = {
        {good, 1300, false, {"test.err"}, 2, "\a'test.txt' not found. Break.\n"},
        {good, 0, true, {"test.err"}, 20, "\nSorry. Can't encode files with zero filelength!\n"},
        {corrupted, 1300, true, {"test.err"}, 7, "\a\n'test.err' is corrupted.\n"},
        {" go_text. TEST.ERR\r\n00\r\n________\r\n",
         1300,
         true,
         {"test.err"},
         7,
         "String 'XAVRO error' not found in 'test.err'."},
        {" go_text. TEST.ERR\r\nXAVRO error\r\n00\r\n",
         1300,
         true,
         {"test.err"},
         7,
         "\a'test.err': invalid error report. Break.\n"},
        {"", 1300, true, {"test.err"}, 2, "\a\n'test.err': Can't open. Break.\n"},
        {good, 1300, true, {"-r", "3", "test.err"}, 1, "\aCan't encode part 3 of 1... You're pulling my leg!\n"},
        {good, 1300, true, {"-sb", "100", "test.err"}, 1, "\a-sb 100: a file of at most 100 bytes holds no line"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.message);
        scratch_dir dir;
        if (!c.report_text.empty()) write_file(dir / "test.err", c.report_text);
        if (c.source) write_source(dir / "test.txt", random_bytes(c.length, 31));
        const std::vector<std::string> before = list_dir(dir.path());
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        EXPECT_TRUE(contains(run.console, c.message)) << run.console;
        EXPECT_EQ(list_dir(dir.path()), before);
    }
}

}  // namespace
}  // namespace xavro::testing
