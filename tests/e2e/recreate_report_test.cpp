// "xavro file.xmf": writing a lost error report again from the metafile.
#include <gtest/gtest.h>
#include "support/system_calls.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "report/report.h"
#include "correction/correction.h"
#include "files/files.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// A metafile as the decoder leaves it: data bytes, then the index info.
void put_metafile(const std::string& path, const index_info& info) {
    // The data part is exactly info.length bytes, so the index info appended below starts right
    // where the described file ends.
    write_file(path, random_bytes(info.length, 7));
    std::FILE* file = std::fopen(path.c_str(), "ab");
    // A fatal assertion returns only from this helper; the calling test goes on and would then
    // fail at its own checks.
    ASSERT_TRUE(file);
    store_index_info(file, info);
    // Closing flushes the buffered index info, so it must happen before the program is run on the
    // file, and a failed write can still show up here.
    ASSERT_EQ(std::fclose(file), 0);
}

index_info sample() {
    index_info info;
    info.name = "readme.txt";
    info.long_name = "Read Me.txt";
    info.length = 5000;
    info.timestamp = 0x5A3B1C2D;
    info.lines_per_part = 0x28;
    for (std::uint32_t g : {3u, 4u, 45u}) info.set_line_missing(g);
    // Must equal the number of lines marked above, or the index info is rejected as invalid.
    info.missing_count = 3;
    return info;
}

TEST(RecreateReport, WritesTheReportUnderTheTransferredFilesStem) {
    scratch_dir dir;
    put_metafile(dir / "other.xmf", sample());
    // Kept to show at the end that the run only reads the metafile.
    const std::string metafile = read_file(dir / "other.xmf");

    const run_output run = run_xavro({"other.xmf"}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_NE(run.console.find("\n-----------------------\nRecreating error report\n-----------------------\n\n"
                               "Error report has been recreated from 'other.xmf'.\n"),
              std::string::npos)
        << run.console;
    // The report is named after the file recorded in the index info, not after the metafile given
    // on the command line.
    EXPECT_FALSE(file_exists(dir / "other.err"));
    const std::string report = read_file(dir / "readme.err");
    // The text is compared up to the checksum line, which is verified separately below. Lines per
    // part appear in hex (028), the length in decimal, and each part's list of missing lines ends
    // with FFF.
    EXPECT_EQ(report.substr(0, report.find("CRC ")),
              " go_text. README.ERR\r\nXAVRO error report: README.TXT 028 /Read Me.txt/ 5000\r\n"
              "01\r\n003 004 FFF\r\n02\r\n005 FFF\r\n[5A3B1C2D]\r\n00\r\n");
    EXPECT_EQ(text_file_crc(dir / "readme.err", "XAVRO error report:", "00\n", crc_use::verify), result_code::ok);
    EXPECT_EQ(read_file(dir / "other.xmf"), metafile);
}

// Directory parts of the recorded name are dropped. Where no stem remains, as with ".." or ".txt",
// the metafile's own stem is used instead.
TEST(RecreateReport, NameFromTheMetafileStaysInTheDirectory) {
    const struct {
        const char* name;
        const char* report;
    } cases[] = {
        {"../evil.txt", "evil.err"},
        {"/tmp/x.txt", "x.err"},
        {"..", "other.err"},
        {".txt", "other.err"},
    };
    for (const auto& c : cases) {
        // The run works one level down, so a report written through "../" would show up in the
        // outer listing.
        scratch_dir outer;
        const std::string work = outer / "work";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        index_info info = sample();
        info.name = c.name;
        put_metafile(work + "/other.xmf", info);
        const run_output run = run_xavro({"other.xmf"}, work);
        EXPECT_EQ(run.exit_code, 0) << c.name << "\n" << run.console;
        std::vector<std::string> expected = {c.report, "other.xmf"};
        // The comparison depends on order: "evil.err" sorts before "other.xmf", but "x.err" after
        // it.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list_dir(work), expected) << c.name;
        EXPECT_EQ(list_dir(outer.path()), std::vector<std::string>{"work"}) << c.name;
    }
}

TEST(RecreateReport, MetafileWithoutValidIndexInfo) {
    scratch_dir dir;
    write_file(dir / "plain.xmf", std::string(300, 'p'));
    // A count that claims fewer lines than the runs mark is damage.
    index_info miscounted = sample();
    miscounted.missing_count = 2;
    put_metafile(dir / "count.xmf", miscounted);

    // The expected text for count.xmf begins with the end of the banner, which proves that no "No
    // index info found." came in between: the info was found, then refused.
    const struct {
        const char* file;
        int result;
        std::string console;
    } cases[] = {
        {"plain.xmf", 7, "\aNo index info found.\n\aInvalid index info.\n"},
        {"count.xmf", 7, "-----------------------\n\n\aInvalid index info.\n"},
        {"absent.xmf", 2, "\a\n'absent.xmf': Can't open. Break.\n"},
    };
    for (const auto& c : cases) {
        const run_output run = run_xavro({c.file}, dir.path());
        EXPECT_EQ(run.exit_code, c.result) << c.file;
        EXPECT_NE(run.console.find(c.console), std::string::npos) << c.file << "\n" << run.console;
        EXPECT_EQ(run.console.find("has been recreated"), std::string::npos) << c.file;
        EXPECT_FALSE(file_exists(dir / "readme.err")) << c.file;
    }
}

// The report is made under name.er$ and then takes its name: whatever
// stands under the draft's name is never written through, and a report
// that cannot be made leaves the older one and is no success.
TEST(RecreateReport, TheDraftNameIsTakenOverAndAFailureKeepsTheOlderReport) {
    scratch_dir dir;
    put_metafile(dir / "readme.xmf", sample());
    write_file(dir / "precious", "keep me");
    if (symbolic_links_work()) {
        // The target is relative, so it resolves inside the scratch directory to the file whose
        // content is checked after the run.
        ASSERT_EQ(symlink("precious", (dir / "readme.er$").c_str()), 0);
        const run_output linked = run_xavro({"readme.xmf"}, dir.path());
        EXPECT_EQ(linked.exit_code, 0) << linked.console;
        EXPECT_EQ(read_file(dir / "precious"), "keep me");
        EXPECT_FALSE(file_exists(dir / "readme.er$"));
        EXPECT_EQ(text_file_crc(dir / "readme.err", "XAVRO error report:", "00\n", crc_use::verify), result_code::ok);
    }

    // Replaces any report made above with text that no run would produce, so an overwrite cannot
    // go unnoticed.
    write_file(dir / "readme.err", "an older report\r\n");
    // A directory at the draft's name blocks the draft even where links are unavailable. The name
    // has to be free by now, or mkdir itself fails.
    ASSERT_EQ(mkdir((dir / "readme.er$").c_str(), 0755), 0);
    const run_output failed = run_xavro({"readme.xmf"}, dir.path());
    EXPECT_EQ(failed.exit_code, 1) << failed.console;
    EXPECT_NE(failed.console.find("\aCan't write error report 'readme.err'.\n"), std::string::npos) << failed.console;
    EXPECT_EQ(failed.console.find("has been recreated"), std::string::npos) << failed.console;
    EXPECT_EQ(read_file(dir / "readme.err"), "an older report\r\n");
    // Skipping comes last so that the failure half has been checked on every system.
    if (!symbolic_links_work()) GTEST_SKIP() << "the link at the draft's name needs symbolic links (reparse points)";
}

}  // namespace
}  // namespace xavro::testing
