// "xavro a.err b.err -j" and "xavro a.err -j": merging the error reports of
// several receivers into the first one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/files.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// A report as a receiver would mail it back; fields left empty are absent.
struct report {
    std::string name = "README.TXT";
    std::string lines_per_part = "028";
    std::string long_name;
    std::string length = "20000";
    std::string list = "01\r\n000 FFF\r\n";
    std::string timestamp = "[5A3B1C2D]";
    // A joined report's lists of each receiver, behind the timestamp.
    std::string receivers;

    std::string text() const {
        std::string line = "XAVRO error report: " + name + " " + lines_per_part;
        if (!long_name.empty()) line += " /" + long_name + "/";
        if (!length.empty()) line += " " + length;
        std::string all = " go_text. README.ERR\r\n" + line + "\r\n" + list;
        if (!timestamp.empty()) all += timestamp + "\r\n";
        return all + receivers + "00\r\n________\r\n stop_text.\r\n";
    }
};

// Writes the report and protects it, as the program's own writer does.
void put_report(const std::string& path, const report& r) {
    write_file(path, r.text());
    // "XA" matches the start of the report line and "00\n" the line that closes the list, so the
    // go_text line in front stays outside the range. A failed ASSERT_EQ leaves just this helper,
    // and the calling test runs on.
    ASSERT_EQ(text_file_crc(path, "XA", "00\n", crc_use::protect), result_code::ok) << path;
}

// The lists of receivers as a joined report keeps them.
std::string receivers(std::initializer_list<std::string> lists) {
    std::string text;
    for (const std::string& list : lists) text += "EEE\r\n" + list;
    return text;
}

// The protected bytes of a report, for comparing with a joined one.
std::string protected_text(const report& r) {
    scratch_dir dir;
    put_report(dir / "expected.err", r);
    return with_coded_copy(read_file(dir / "expected.err"));
}

// The joined report grows as name.er$ beside the first report.
void expect_no_temporary(const scratch_dir& dir) {
    for (const std::string& name : list_dir(dir.path()))
        EXPECT_FALSE(name.size() > 4 && name.substr(name.size() - 4) == ".er$") << name;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(JoinReports, UnionOfListsInAscendingParts) {
    scratch_dir dir;
    report a;
    a.list = "01\r\n000 001 200 FFF\r\n02\r\n000 001 002 003 004 005 006 007 008 009 FFF\r\n05\r\n003 FFF\r\n";
    report b;
    b.list = "01\r\n001 002 FFF\r\n02\r\n00A 00B 00C 00D 00E 00F 010 011 012 013 FFF\r\n03\r\n007 FFF\r\n";
    put_report(dir / "a.err", a);
    put_report(dir / "b.err", b);
    const std::string second = read_file(dir / "b.err");

    // The run's termination string is not written into a joined report.
    const run_output run = run_xavro({"a.err", "b.err", "-j", "-t", "/ex"}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_NE(run.console.find("'b.err' has been joined to 'a.err'.\n"), std::string::npos) << run.console;

    report joined;
    // Line 200 lies past the 512 lines a part can have: it is dropped.
    joined.list =
        "01\r\n000 001 002 FFF\r\n"
        "02\r\n000 001 002 003 004 005 006 007 008 009 00A 00B 00C 00D 00E 00F 010 011\r\n012 013 FFF\r\n"
        "03\r\n007 FFF\r\n05\r\n003 FFF\r\n";
    // Each receiver's own list follows, for a correction made for all of
    // them (-fec); this one is as good as its report.
    joined.receivers = receivers(
        {"01\r\n000 001 FFF\r\n02\r\n000 001 002 003 004 005 006 007 008 009 FFF\r\n05\r\n003 FFF\r\n", b.list});
    EXPECT_EQ(read_file(dir / "a.err"), protected_text(joined));
    EXPECT_EQ(text_file_crc(dir / "a.err", "XAVRO error report:", "00\n", crc_use::verify), result_code::ok);
    EXPECT_EQ(read_file(dir / "b.err"), second);
    expect_no_temporary(dir);
}

TEST(JoinReports, LongNameLengthAndTimestampTakenOver) {
    const std::string long_70(70, 'n');
    const struct {
        const char* what;
        report a, b;
        report joined;
    } cases[] = {
        {"long name and length from the second",
         {.length = ""},
         {.long_name = "Read Me.txt", .length = "500"},
         {.long_name = "Read Me.txt", .length = "500"}},
        {"length from the first", {.length = "1234"}, {.length = ""}, {.length = "1234"}},
        {"neither has a length", {.length = ""}, {.length = ""}, {.length = ""}},
        // A long report line is read whole: its long name and its length
        // are kept as they stand, and its list still counts.
        {"long name kept whole",
         {.long_name = long_70, .length = "700", .list = "01\r\n002 FFF\r\n"},
         {.length = "700", .list = "01\r\n004 FFF\r\n"},
         {.long_name = long_70, .length = "700", .list = "01\r\n002 004 FFF\r\n"}},
        {"timestamp from the second", {.timestamp = ""}, {.timestamp = "[1234]"}, {.timestamp = "[1234]"}},
        {"timestamp 0 is none", {.timestamp = "[0]"}, {.timestamp = "[ABC]"}, {.timestamp = "[ABC]"}},
        {"no timestamps at all", {.timestamp = ""}, {.timestamp = ""}, {.timestamp = ""}},
        {"part 255 with its timestamp",
         {.list = "FF\r\n1FF FFF\r\n", .timestamp = "[77]"},
         {.list = "01\r\n000 FFF\r\n", .timestamp = ""},
         {.list = "01\r\n000 FFF\r\nFF\r\n1FF FFF\r\n", .timestamp = "[77]"}},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        put_report(dir / "a.err", c.a);
        put_report(dir / "b.err", c.b);
        const run_output run = run_xavro({"a.err", "b.err", "-j"}, dir.path());
        EXPECT_EQ(run.exit_code, 0) << c.what << "\n" << run.console;
        // The receivers' lists stand behind a timestamp, of 0 where there is
        // none; two receivers with the same list count as one.
        report joined = c.joined;
        joined.receivers = c.a.list == c.b.list ? receivers({c.a.list}) : receivers({c.a.list, c.b.list});
        if (joined.timestamp.empty()) joined.timestamp = "[0]";
        EXPECT_EQ(read_file(dir / "a.err"), protected_text(joined)) << c.what;
        expect_no_temporary(dir);
    }
}

TEST(JoinReports, ReportsOfAnotherFileLeaveTheFirstUntouched) {
    const std::string other_file = "\aThe two error reports do not refer to the same original file!\nBreak.\n";
    const std::string other_time =
        "\aThe two error reports do not refer to the same original file!\n"
        "The timestamps contained are different!\nBreak.\n";
    const struct {
        const char* what;
        report a, b;
        std::string message;
    } cases[] = {
        {"other name", {}, {.name = "OTHER.TXT"}, other_file},
        {"name in other case", {}, {.name = "readme.txt"}, other_file},
        {"other lines per part", {}, {.lines_per_part = "029"}, other_file},
        {"other length", {}, {.length = "20001"}, other_file},
        {"other timestamp", {}, {.timestamp = "[5A3B1C2E]"}, other_time},
        // The timestamp behind a list that ends with part 255 is still read.
        {"part 255 and other timestamp",
         {.list = "FF\r\n000 FFF\r\n", .timestamp = "[1111]"},
         {.timestamp = "[2222]"},
         other_time},
        {"other timestamp behind part 255",
         {.timestamp = "[1111]"},
         {.list = "FF\r\n000 FFF\r\n", .timestamp = "[2222]"},
         other_time},
        {"other timestamp behind an empty list",
         {.timestamp = "[1111]"},
         {.list = "FFF\r\n", .timestamp = "[2222]"},
         other_time},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        put_report(dir / "a.err", c.a);
        put_report(dir / "b.err", c.b);
        const std::string before = read_file(dir / "a.err");
        const run_output run = run_xavro({"a.err", "b.err", "-j"}, dir.path());
        EXPECT_EQ(run.exit_code, 13) << c.what;
        EXPECT_NE(run.console.find(c.message), std::string::npos) << c.what << "\n" << run.console;
        EXPECT_EQ(read_file(dir / "a.err"), before) << c.what;
        expect_no_temporary(dir);
    }
}

TEST(JoinReports, AutomaticJoinOverNumberedReports) {
    scratch_dir dir;
    put_report(dir / "readme.err", {.list = "01\r\n000 FFF\r\n"});
    // .e02 and .e04 … .e07 are missing: four in a row still go on; after
    // .e08 come five misses (.e09 … .e0d), so .e0e is never looked at.
    const std::pair<const char*, const char*> numbered[] = {
        {"readme.e01", "01\r\n001 FFF\r\n"},
        {"readme.e03", "02\r\n003 FFF\r\n"},
        {"readme.e08", "01\r\n008 FFF\r\n"},
        {"readme.e0e", "04\r\n00E FFF\r\n"},
    };
    for (auto [name, list] : numbered) put_report(dir / name, {.list = list});

    const run_output run = run_xavro({"readme.err", "-j"}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    for (const char* joined : {"readme.e01", "readme.e03", "readme.e08"})
        EXPECT_NE(run.console.find("'" + std::string(joined) + "' has been joined to 'readme.err'.\n"),
                  std::string::npos)
            << run.console;
    EXPECT_EQ(run.console.find("readme.e0e"), std::string::npos);
    // Joining into a joined report keeps the receivers it joined before.
    EXPECT_EQ(read_file(dir / "readme.err"),
              protected_text({.list = "01\r\n000 001 008 FFF\r\n02\r\n003 FFF\r\n",
                              .receivers = receivers({"01\r\n000 FFF\r\n", "01\r\n001 FFF\r\n", "02\r\n003 FFF\r\n",
                                                      "01\r\n008 FFF\r\n"})}));
    expect_no_temporary(dir);

    // A numbered report named first is not joined to itself.
    const run_output again = run_xavro({"readme.e01", "-j"}, dir.path());
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.console.find("'readme.e01' has been joined"), std::string::npos) << again.console;
    EXPECT_NE(again.console.find("'readme.e03' has been joined to 'readme.e01'.\n"), std::string::npos);
}

TEST(JoinReports, UnreadableReports) {
    scratch_dir dir;
    put_report(dir / "a.err", {});
    const std::string before = read_file(dir / "a.err");

    const run_output missing = run_xavro({"a.err", "absent.err", "-j"}, dir.path());
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(count_of(missing.console, "\a\n'absent.err': Can't open. Break.\n"), 1u) << missing.console;

    write_file(dir / "plain.err", "just a letter\r\nno report in it\r\n");
    const run_output invalid = run_xavro({"a.err", "plain.err", "-j"}, dir.path());
    EXPECT_EQ(invalid.exit_code, 7);
    EXPECT_NE(invalid.console.find("\aInvalid error report: 'plain.err'\n"), std::string::npos) << invalid.console;
    EXPECT_EQ(read_file(dir / "a.err"), before);

    // A report damaged after its protection is refused: the joined report
    // would carry its damage under a fresh, valid CRC. With -f it is joined.
    put_report(dir / "b.err", {.list = "01\r\n003 FFF\r\n"});
    std::string damaged = read_file(dir / "b.err");
    damaged.replace(damaged.find("003"), 3, "004");
    write_file(dir / "b.err", damaged);
    const run_output refused = run_xavro({"a.err", "b.err", "-j"}, dir.path());
    EXPECT_EQ(refused.exit_code, 7) << refused.console;
    EXPECT_NE(refused.console.find("\a\n'b.err' is corrupted.\n"), std::string::npos) << refused.console;
    EXPECT_EQ(read_file(dir / "a.err"), before);
    expect_no_temporary(dir);
    const run_output joined = run_xavro({"a.err", "b.err", "-j", "-f"}, dir.path());
    EXPECT_EQ(joined.exit_code, 0);
    EXPECT_NE(joined.console.find("\a\n'b.err' is corrupted.\n"), std::string::npos) << joined.console;
    EXPECT_EQ(read_file(dir / "a.err"),
              protected_text({.list = "01\r\n000 004 FFF\r\n",
                              .receivers = receivers({"01\r\n000 FFF\r\n", "01\r\n004 FFF\r\n"})}));
    expect_no_temporary(dir);
}

TEST(JoinReports, FailedCrcLineLeavesTheFirstReport) {
    XAVRO_SKIP_UNDER_EMULATOR("failing writes from a seccomp filter");
    XAVRO_SKIP_ON_WINDOWS("a file size limit (setrlimit) or failing writes (seccomp)");
    scratch_dir dir;
    put_report(dir / "a.err", {});
    put_report(dir / "b.err", {.list = "01\r\n003 FFF\r\n"});
    const std::string before = read_file(dir / "a.err");
    // The joined report is written whole; only its 8-byte CRC line fails.
    run_limits limits;
    limits.failing_write_size = 8;
    const limited_output run = run_xavro_limited({"a.err", "b.err", "-j"}, dir.path(), limits);
    EXPECT_EQ(run.exit_code, 1) << run.console;
    EXPECT_EQ(run.console.find("has been joined"), std::string::npos) << run.console;
    // The first report may be replaced only once the new one has its CRC line; replacing it any
    // earlier would show here as changed bytes.
    EXPECT_EQ(read_file(dir / "a.err"), before);
    expect_no_temporary(dir);
}

// Two receivers lose different lines of a file with a long name; the sender
// answers their joined report, which must still name the file.
TEST(JoinReports, JoinedReportFindsTheSendersFile) {
    const std::string long_name = "a_rather_long_file_name_for_testing_joins.txt";
    scratch_dir sender, first, second;
    write_file(sender / long_name, random_bytes(5000, 45));
    ASSERT_EQ(run_xavro({long_name}, sender.path()).exit_code, 0);
    // The two receivers spoil different lines, so neither report alone asks for everything that
    // was lost.
    for (auto [receiver, spoiled] : {std::pair{&first, 3}, std::pair{&second, 9}}) {
        std::string part = read_file(sender / "a_rather.xav");
        std::size_t line = 0;
        // Moves past spoiled + 2 line ends: for 3 that is five, which puts `line` at the start of
        // the sixth line of the file, and for 9 at the twelfth.
        for (int n = 0; n < spoiled + 2; ++n) line = part.find("\r\n", line) + 2;
        // Flipping the lowest bit changes three characters but not the line's length, so the line
        // is still there with wrong contents. The decoding then ends with 11.
        for (std::size_t column : {5, 30, 50}) part[line + column] ^= 0x01;
        write_file(*receiver / "a_rather.xav", part);
        ASSERT_EQ(run_xavro({"a_rather"}, receiver->path()).exit_code, 11);
    }
    // Stored under another name, as the first receiver's own report is already called a_rather.err
    // here.
    write_file(first / "second.err", read_file(second / "a_rather.err"));
    const run_output joined = run_xavro({"a_rather.err", "second.err", "-j"}, first.path());
    ASSERT_EQ(joined.exit_code, 0) << joined.console;
    // The long name stands between slashes with the length, 5000 bytes, behind it. The sender's
    // files were given the short name a_rather, so this entry is what leads back to the original.
    EXPECT_NE(read_file(first / "a_rather.err").find("/" + long_name + "/ 5000"), std::string::npos);

    write_file(sender / "a_rather.err", read_file(first / "a_rather.err"));
    const run_output corrected = run_xavro({"a_rather.err"}, sender.path());
    EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
    write_file(first / "a_rather.cor", read_file(sender / "a_rather.cor"));
    // The first receiver still has the metafile of its incomplete decoding. The correction file
    // must supply what is missing, after which no a_rather.xmf may remain.
    EXPECT_EQ(run_xavro({"a_rather"}, first.path()).exit_code, 0);
    EXPECT_FALSE(file_exists(first / "a_rather.xmf"));
}

}  // namespace
}  // namespace xavro::testing
