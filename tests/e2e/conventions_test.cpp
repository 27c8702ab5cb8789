// What a user of any command-line tool expects: the version on request,
// a word for every option the program does not know, advice on what to do
// after a decoding that left lines missing, the names of deleted files, and
// a plain reason when a file is too large to send.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/decoder_sets.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// A terminal turns every line feed into carriage return and line feed.
std::string on_terminal(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The search resumes one character after each match begins, so overlapping matches count too: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(Conventions, VersionIsOneLineWithTheBannersVersion) {
    scratch_dir dir;
    const run_output banner = run_xavro({}, dir.path());
    const std::size_t v = banner.console.find(" v");
    ASSERT_NE(v, std::string::npos) << banner.console;
    // The version runs from behind " v" to the next space. With " v1.2 " found at 10, the text
    // starts at 12, the space is at 15, and 15 - 10 - 2 gives the three characters "1.2".
    const std::string banner_version = banner.console.substr(v + 2, banner.console.find(' ', v + 2) - v - 2);
    // The third case names a photo.jpg that does not exist here: the version request must win over
    // the job.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"photo.jpg", "-v"}}) {
        const run_output run = run_xavro(args, dir.path());
        EXPECT_EQ(run.exit_code, 0);
        // rfind from position 0 matches only at the start. The dot after the version refuses a
        // longer number, such as 1.20 when the banner says 1.2.
        ASSERT_EQ(run.console.rfind("xavro " + banner_version + ".", 0), 0u) << run.console;
        // The first line feed must be the last character; the check above has already ruled out an
        // empty console, where both sides would be equal.
        EXPECT_EQ(run.console.find('\n'), run.console.size() - 1) << "one line: " << run.console;
    }
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

// The warning comes once for each unknown word; the job is the one the
// known options ask for, as if the unknown words were not there.
TEST(Conventions, UnknownOptionsWarnOnceEachAndChangeNothing) {
    // At 62 bytes to a line, 3000 bytes make 49 lines, so -s 20 gives parts of 20, 20 and 9 lines.
    const std::string source = random_bytes(3000, 7);
    scratch_dir plain, warned;
    write_file(plain / "photo.jpg", source);
    write_file(warned / "photo.jpg", source);
    const run_output expected = run_xavro({"photo.jpg", "-s", "20"}, plain.path());
    ASSERT_EQ(expected.exit_code, 0) << expected.console;
    const run_output run = run_xavro({"-r5", "photo.jpg", "--force", "-s", "20", "-r5", "-t", "-zz"}, warned.path());
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(occurrences(run.console, "\aUnknown option '-r5' ignored.\n"), 1u) << run.console;
    EXPECT_EQ(occurrences(run.console, "\aUnknown option '--force' ignored.\n"), 1u) << run.console;
    EXPECT_EQ(occurrences(run.console, "Unknown option"), 2u) << "-zz is the value of -t:\n" << run.console;
    // Every part written, each ending in the termination line -t asked for.
    const std::vector<std::string> parts = {"photo.jpg", "photo.p01", "photo.p02", "photo.p03"};
    EXPECT_EQ(list_dir(warned.path()), parts);
    for (std::size_t i = 1; i < parts.size(); ++i)
        EXPECT_EQ(read_file(warned / parts[i]), read_file(plain / parts[i]) + "-zz\r\n") << parts[i];
}

// Three parts of 20 lines, one line of the last lost on the way.
void write_damaged_set(const std::string& dir) {
    set_options options;
    options.lines_per_part = 20;
    auto set = encode_set(random_bytes(3000, 1), options);
    // Only the line at index 4 of the third part goes, so the first two parts stay whole and the
    // decoder meets a gap inside a part, not a missing part.
    set[2].erase(set[2].begin() + 1 + 3);
    write_set(dir, "test", set);
}

// The runs below look for this text as one piece, so a change of wording, order or line breaks in
// the program must be made here too.
const std::string advice =
    "\nWhat arrived is kept in 'test.xmf'; the error report 'test.err' lists what is missing.\n"
    "Next: send 'test.err' back to the sender. When the correction file 'test.cor'\n"
    "arrives, save it beside 'test.xmf' and run: xavro test\n";

TEST(Conventions, IncompleteDecodingSaysWhatWasKeptAndWhatToDoNext) {
    {
        SCOPED_TRACE("redirected console");
        scratch_dir dir;
        write_damaged_set(dir.path());
        const run_output run = run_xavro({"test"}, dir.path());
        EXPECT_EQ(run.exit_code, 11) << run.console;
        EXPECT_TRUE(contains(run.console, advice)) << run.console;
    }
    {
        SCOPED_TRACE("terminal");
        XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console of the second run");
        scratch_dir dir;
        write_damaged_set(dir.path());
        const run_output run = run_xavro_on_terminal({"test.p01"}, dir.path(), {});
        EXPECT_EQ(run.exit_code, 11) << run.console;
        EXPECT_TRUE(contains(run.console, on_terminal(advice))) << run.console;
    }
    {
        SCOPED_TRACE("a later run that re-reads the parts, still without correction file");
        scratch_dir dir;
        write_damaged_set(dir.path());
        // The first run leaves its metafile and report beside the parts, and the second has to
        // give the same result with them there.
        ASSERT_EQ(run_xavro({"test"}, dir.path()).exit_code, 11);
        const run_output run = run_xavro({"test"}, dir.path());
        EXPECT_EQ(run.exit_code, 11) << run.console;
        EXPECT_TRUE(contains(run.console, advice)) << run.console;
    }
    {
        SCOPED_TRACE("a part missing: the break points to -sysop, which keeps what arrived");
        scratch_dir dir;
        write_damaged_set(dir.path());
        ASSERT_EQ(std::remove((dir / "test.p02").c_str()), 0);
        // A whole part missing is result 2, not 11: the run stops with the offer of -sysop instead
        // of decoding what is there.
        const run_output refused = run_xavro({"test"}, dir.path());
        EXPECT_EQ(refused.exit_code, 2) << refused.console;
        EXPECT_TRUE(contains(refused.console, "Or keep what arrived: 'xavro test -sysop' writes the metafile"))
            << refused.console;
        EXPECT_FALSE(contains(refused.console, "What arrived is kept"));
        const run_output kept = run_xavro({"test", "-sysop"}, dir.path());
        EXPECT_EQ(kept.exit_code, 11) << kept.console;
        // The last sentence must follow the advice directly; it applies because a whole part, not
        // just a line, can still arrive.
        EXPECT_TRUE(contains(kept.console, advice + "Parts that arrive later are read in by the same command.\n"))
            << kept.console;
        EXPECT_TRUE(file_exists(dir / "test.xmf"));
        EXPECT_TRUE(file_exists(dir / "test.err"));
    }
}

// On a terminal too, where progress lines overwrite one another.
TEST(Conventions, KillingObsoleteFilesNamesEachOne) {
    XAVRO_SKIP_ON_WINDOWS("a pseudo-terminal (forkpty) for the console");
    scratch_dir dir;
    write_damaged_set(dir.path());
    const run_output run = run_xavro_on_terminal({"test", "-k"}, dir.path(), {});
    // The parts are deleted even after an incomplete decoding, which leaves the metafile as the
    // only copy of what arrived.
    EXPECT_EQ(run.exit_code, 11) << run.console;
    for (const char* name : {"test.p01", "test.p02", "test.p03"})
        EXPECT_TRUE(contains(run.console, on_terminal(std::string("Deleted '") + name + "'.\n"))) << run.console;
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"test.err", "test.xmf"}));
}

TEST(Conventions, AFileTooLargeForAnyBlockSizeSaysHowLargeItMayBe) {
    // 255 * 512 * 62 is 8094720, the limit in the message; the file below is one byte longer, the
    // smallest size that must be refused.
    constexpr long largest = 255L * 512 * 62;
    scratch_dir dir;
    // truncate needs an existing file. It extends it with zero bytes, without storing eight
    // megabytes where the file system allows holes.
    write_file(dir / "big.bin", "");
    ASSERT_EQ(truncate((dir / "big.bin").c_str(), largest + 1), 0);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"big.bin"}, {"big.bin", "-s", "512"}, {"big.bin", "-sp", "255"}}) {
        const run_output run = run_xavro(args, dir.path());
        EXPECT_EQ(run.exit_code, 8) << run.console;
        EXPECT_TRUE(contains(run.console,
                             "\a'big.bin' is 8094721 bytes long: too large for any block size. "
                             "The largest file that\nfits is 8094720 bytes"))
            << run.console;
        // No block size helps here, so advice to choose another would mislead, also where -s or
        // -sp was given.
        EXPECT_FALSE(contains(run.console, "Choose different blocksize")) << run.console;
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"big.bin"});
    }
}

}  // namespace
}  // namespace xavro::testing
