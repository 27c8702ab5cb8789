// The shared line reader, hexadecimal words, text output and path splitting.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/text_io.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace xavro {
namespace {

using testing::stream_of;

// Every call's result until the reader reports the end ("<none>").
std::vector<std::string> read_all(const std::string& bytes, int max) {
    std::FILE* file = stream_of(bytes);
    std::vector<std::string> lines;
    char buffer[256];
    for (int guard = 0; guard < 50; ++guard) {
        if (!read_text_line(buffer, max, file)) {
            lines.push_back("<none>");
            break;
        }
        lines.push_back(buffer);
    }
    std::fclose(file);
    return lines;
}

std::string text_written(void (*write)(std::FILE*)) {
    std::FILE* file = testing::temporary_stream();
    write(file);
    // The position after writing is the number of bytes written, as the stream starts out empty.
    // It must be read before the rewind, which C also requires between writing to a stream and
    // reading from it.
    std::string bytes(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

TEST(ReadTextLine, EveryLineEndArrivesAsOneLineFeed) {
    // The end of the bytes comes in two steps, first an empty text and then null, even after a
    // last line without a line end such as "d".
    EXPECT_EQ(read_all("ab\r\nc\rd", 80), (std::vector<std::string>{"ab\n", "c\n", "d", "", "<none>"}));
    EXPECT_EQ(read_all("x\n", 80), (std::vector<std::string>{"x\n", "", "<none>"}));
    EXPECT_EQ(read_all("x\r", 80), (std::vector<std::string>{"x\n", "", "<none>"}));
    EXPECT_EQ(read_all("", 80), (std::vector<std::string>{"", "<none>"}));
}

TEST(ReadTextLine, LongLinesArriveInPieces) {
    const std::string line(100, 'q');
    const auto lines = read_all(line + "\n", 80);
    // Stops the test before the two elements are indexed, since a reader that failed at once would
    // give a list of one.
    ASSERT_GE(lines.size(), 2u);
    // The limit counts characters without the NUL, so a full piece fills 81 bytes. It carries no
    // line feed; that comes with the last piece, here 20 characters on.
    EXPECT_EQ(lines[0], std::string(80, 'q'));
    EXPECT_EQ(lines[1], std::string(20, 'q') + "\n");
}

TEST(ParseHexField, SkipsZerosAndStopsAtTheFirstNonDigit) {
    // "1a:" gives 1 * 16 + 10 = 26 and stops at the colon, while "0x1F" stops at the x with 0. A
    // result of 0 therefore does not tell a zero from a field without digits.
    const std::pair<const char*, std::uint32_t> cases[] = {{"00A", 10}, {"FFF", 4095}, {"ff", 255}, {"000", 0},
                                                           {"[12]", 0}, {"0x1F", 0},   {"1a:", 26}, {"", 0}};
    for (auto [text, value] : cases) EXPECT_EQ(parse_hex_field(text), value) << text;
}

TEST(TextOutput, LineFeedsBecomeCrLfAndLoneCrUnderPacketLineEnds) {
    // The line end style is a program-wide setting, so the test starts from the defaults whatever
    // ran before it.
    reset_settings();
    EXPECT_EQ(text_written([](std::FILE* f) {
                  put_text(f, "a\nb");
                  put_line_end(f);
                  put_text_format(f, "%d\n", 7);
              }),
              "a\r\nb\r\n7\r\n");
    start_up_settings().line_end = line_end_style::lone_cr;
    EXPECT_EQ(text_written([](std::FILE* f) {
                  put_text(f, "x");
                  put_line_end(f);
              }),
              "x\r");
    // Reached even when an expectation above fails, as EXPECT_EQ does not leave the test; later
    // tests would otherwise write lone CRs.
    reset_settings();
}

// Drive keeps its colon, directory its last separator and extension its dot, so the four parts
// joined give the path back. The extension starts at the last dot behind the last separator, hence
// none for "dir.d/readme". Both slashes separate on every platform.
TEST(SplitPath, DriveDirectoryNameAndExtension) {
    struct expected_split {
        const char* path;
        const char* drive;
        const char* dir;
        const char* name;
        const char* ext;
    };
    const expected_split cases[] = {
        {"c:\\pr\\file.err", "c:", "\\pr\\", "file", ".err"},
        {"dir/sub/archive.tar.gz", "", "dir/sub/", "archive.tar", ".gz"},
        {"readme", "", "", "readme", ""},
        {"dir.d/readme", "", "dir.d/", "readme", ""},
        {".profile", "", "", "", ".profile"},
        {"name.", "", "", "name", "."},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const path_parts parts = split_path(c.path);
        EXPECT_EQ(parts.drive, c.drive) << c.path;
        EXPECT_EQ(parts.dir, c.dir) << c.path;
        EXPECT_EQ(parts.name, c.name) << c.path;
        EXPECT_EQ(parts.ext, c.ext) << c.path;
    }
}

TEST(SplitPath, NameAndExtensionAreCutTo255CharactersTheDirectoryKeptWhole) {
    const std::string dir = std::string(200, 'a') + "/" + std::string(200, 'b') + "/";
    const path_parts parts = split_path(dir + std::string(300, 'n') + "." + std::string(300, 'e'));
    EXPECT_EQ(parts.dir, dir);
    EXPECT_EQ(parts.name.size(), 255u);
    // The dot counts: 301 characters of extension are cut to 255.
    EXPECT_EQ(parts.ext.size(), 255u);
}

// Three characters of extension hold numbers 1 to ff: no number beyond
// gives a name, which would otherwise be another file's once cut.
TEST(Paths, NumberedNamesEndAtFf) {
    EXPECT_EQ(numbered_name("dir/photo", 'p', 1), "dir/photo.p01");
    EXPECT_EQ(numbered_name("photo", 'e', 0xFF), "photo.eff");
    // Cut to three characters, "e100" would become "e10", the name of number 0x10.
    EXPECT_EQ(numbered_name("photo", 'e', 0x100), "");
    EXPECT_EQ(numbered_name("photo", 'f', 0x110), "");
    EXPECT_EQ(numbered_name("photo", 'c', 0), "");
}

TEST(Paths, DirectoryPrefixAndMissingFiles) {
    // An empty directory stays empty, as a separator alone would point to the root.
    EXPECT_EQ(directory_prefix(""), "");
    EXPECT_EQ(directory_prefix("out/"), "out/");
#if defined(_WIN32)
    EXPECT_EQ(directory_prefix("out"), "out\\");
    EXPECT_EQ(join_path("out", "x.txt"), "out\\x.txt");
    EXPECT_EQ(with_system_separators("c:/pr/a\\b/"), "c:\\pr\\a\\b\\");
    EXPECT_EQ(directory_prefix("c:\\pr\\"), "c:\\pr\\");
    EXPECT_EQ(directory_prefix("d:"), "d:");         // drive d's current directory, not its root
    EXPECT_EQ(join_path("d:", "x.txt"), "d:x.txt");  // as -g takes an input's drive and directory
#else
    EXPECT_EQ(directory_prefix("out"), "out/");
    // Outside Windows a backslash is an ordinary name character and stays, unlike in split_path.
    EXPECT_EQ(with_system_separators("pr/a\\b/"), "pr/a\\b/");
    EXPECT_EQ(directory_prefix("c:\\pr\\"), "c:\\pr\\/");  // directory names, both
    EXPECT_EQ(directory_prefix("d:"), "d:/");
#endif
    EXPECT_TRUE(file_missing("/nonexistent/xavro/file"));
    // Also holds where /tmp does not exist, as on most Windows systems.
    EXPECT_TRUE(file_missing("/tmp"));  // a directory is no file to read
}

}  // namespace
}  // namespace xavro
