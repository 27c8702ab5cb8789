// Applying corrections to a metafile, in process: hand-made metafiles,
// correction files and encoded files, damaged where the case needs it.
#include <gtest/gtest.h>

#include "support/system_calls.h"
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/settings.h"
#include "correction/correction.h"
#include "report/report.h"
#include "code/code.h"
#include "files/files.h"
#include "support/test_support.h"

namespace xavro {
namespace {

using testing::file_exists;
using testing::random_bytes;
using testing::read_file;
using testing::scratch_dir;
using testing::write_file;

constexpr unsigned lpp = 4;            // lines per part of the small files
constexpr unsigned data_length = 662;  // 11 lines, the last one 42 bytes: parts of 4, 4, 3

std::string coded(const std::string& data, unsigned g, unsigned number) {
    std::uint8_t bytes[line_bytes] = {};
    if (62u * g < data.size()) {
        const std::string piece = data.substr(62u * g, 62);
        std::memcpy(bytes, piece.data(), piece.size());
    }
    char line[72];
    pack_line(bytes, number, line);
    return line;
}

std::string header(int part, int parts, const std::string& name, long length, unsigned lines) {
    char line[72];
    format_header_line(line, part, parts, name, length, 0, lines);
    return line;
}

std::string footer(int part, int parts, std::uint32_t timestamp) {
    char line[72];
    format_footer_line(line, "README", part, parts, timestamp);
    return line;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// A correction file around `body` (part, line and coded lines), protected
// by its CRC line.
void write_correction(const std::string& path, const std::vector<std::string>& body,
                      const std::string& lines_word = "004", const std::string& name = "README.TXT",
                      unsigned length = data_length) {
    std::vector<std::string> lines = {
        " go_text. README.COR",
        "XAVRO correction: " + name + " " + std::to_string(length) + " " + lines_word + " [2A6341F5]"};
    lines.insert(lines.end(), body.begin(), body.end());
    lines.insert(lines.end(), {" P00:", "________", " stop_text."});
    write_file(path, join_lines(lines));
    ASSERT_EQ(text_file_crc(path, "XA", " P00:\n", crc_use::protect), result_code::ok);
}

class ApplyCorrections : public ::testing::Test {
protected:
    void SetUp() override {
        reset_settings();
        start_up_settings().output_dir = dir.path() + "/";
        start_up_settings().assume_yes = true;
        start_up_settings().console_redirected = true;
        console_path = dir / "console.txt";
        start_up_settings().console = std::fopen(console_path.c_str(), "wb");
        data = random_bytes(data_length, 7);
    }
    void TearDown() override {
        if (settings.console && settings.console != stdout) std::fclose(settings.console);
        start_up_settings().console = stdout;
        reset_settings();
    }

    // Metafile `job`.xmf: the data with the missing lines zeroed, and the
    // index info that lists them.
    void make_metafile(const std::set<unsigned>& missing, const std::string& name = "readme.txt",
                       const std::string& job = "readme", std::uint32_t length = data_length) {
        std::string bytes = data.substr(0, length);
        bytes.resize(length, '\0');
        index_info stored;
        stored.name = name;
        stored.long_name = name;
        stored.length = length;
        stored.timestamp = 0x2A6341F5;
        stored.lines_per_part = lpp;
        for (unsigned g : missing) {
            if (62u * g < bytes.size())
                std::fill_n(bytes.begin() + 62 * g, std::min<std::size_t>(62, bytes.size() - 62 * g), '\0');
            stored.set_line_missing(g);
        }
        stored.missing_count = static_cast<std::uint32_t>(missing.size());
        const std::string path = settings.output_dir + job + ".xmf";
        write_file(path, bytes);
        std::FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        store_index_info(file, stored);
        std::fclose(file);
    }

    // The lines the metafile still lists as missing, checking on the way
    // that every other line holds its data and every missing one zeros.
    std::set<unsigned> still_missing(const std::string& job = "readme") {
        const std::string path = settings.output_dir + job + ".xmf";
        std::FILE* file = std::fopen(path.c_str(), "rb");
        EXPECT_NE(file, nullptr);
        if (!file) return {};
        index_info read;
        EXPECT_TRUE(read_index_info(file, read));
        std::fclose(file);
        const std::string bytes = read_file(path).substr(0, read.length);
        std::set<unsigned> missing;
        for (unsigned g = 0; g < max_global_lines; ++g)
            if (read.line_missing(g)) missing.insert(g);
        for (unsigned g = 0; g * 62 < read.length; ++g) {
            const std::string expected = read.line_missing(g)
                                             ? std::string(std::min<std::size_t>(62, read.length - 62 * g), '\0')
                                             : data.substr(62 * g, 62);
            EXPECT_EQ(bytes.substr(62 * g, 62), expected) << "line " << g;
        }
        EXPECT_EQ(read.missing_count, missing.size());
        return missing;
    }

    std::string console() {
        std::fflush(settings.console);
        return read_file(console_path);
    }

    result_code apply(const std::string& name, source_kind kind,
                      correction_messages messages = correction_messages::all) {
        index_info info;
        overwrite_queries queries;
        return apply_corrections(dir / name, kind, messages, info, queries);
    }

    scratch_dir dir;
    std::string console_path;
    std::string data;
};

// A lost or damaged line in a correction file must never move a line into
// another part; a line that is present already is never written again.
TEST_F(ApplyCorrections, RecordsArePairedByKind) {
    const std::string other = random_bytes(data_length, 99);
    struct record_case {
        const char* what;
        std::vector<std::string> body;
        std::set<unsigned> left;
    };
    const std::vector<record_case> cases = {
        {"coded line lost before a part line",
         {" P01:", " L001:", " P03:", " L001:", coded(data, 9, 1), " L002:", coded(data, 10, 2)},
         {1, 5}},
        {"part line damaged",
         {" P03:", " L002:", coded(data, 10, 2), "xP01:", " L001:", coded(data, 1, 1),
          " P02:", " L001:", coded(data, 5, 1)},
         {1, 9}},
        {"line line lost",
         {" P01:", coded(data, 1, 1), " L001:", coded(data, 1, 1), " P02:", " L000:", " L001:", coded(data, 5, 1)},
         {9, 10}},
        {"line before any part line, and a line already present",
         {" L001:", coded(data, 1, 1), " P01:", " L000:", coded(other, 0, 0), " P03:", " L001:", coded(data, 9, 1)},
         {1, 5, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_metafile({1, 5, 9, 10});
        write_correction(dir / "readme.cor", c.body);
        EXPECT_EQ(apply("readme.cor", source_kind::correction_files), result_code::correction_incomplete);
        EXPECT_EQ(still_missing(), c.left);
    }
}

// Numbers from the correction file that point past the transferred file, or
// past the largest file there can be, are passed over.
TEST_F(ApplyCorrections, LinesOutsideTheFileArePassedOver) {
    data.resize(124);  // two lines
    make_metafile({1, 2, 3}, "readme.txt", "readme", 124);
    write_correction(
        dir / "readme.cor",
        {" P01:", " L001:", coded(data, 1, 1), " L002:", coded(data, 2, 2), " P100:", " L000:", coded(data, 0, 0)},
        "200", "README.TXT", 124);
    EXPECT_EQ(apply("readme.cor", source_kind::correction_files), result_code::correction_incomplete);
    EXPECT_EQ(still_missing(), (std::set<unsigned>{2, 3}));
}

// -c on a joined file or a log: each header line decides the part of the
// lines that follow it, once its check holds (or it has been repaired).
TEST_F(ApplyCorrections, EncodedSourceChangesPartAtEachHeader) {
    const std::string other = random_bytes(data_length, 5);
    // Part 1 arrives without its line 1; the parts after it would put their
    // own line 1 there if the part in force did not change.
    std::vector<std::string> lines = {"From: somebody", header(1, 3, "README.TXT", data_length, lpp)};
    for (unsigned i : {0u, 2u, 3u}) lines.push_back(coded(data, i, i));
    lines.push_back(footer(1, 3, 0x2A6341F5));
    // A part of another file inside the log.
    lines.push_back(header(2, 3, "OTHER.TXT", data_length, lpp));
    for (unsigned i = 0; i < 4; ++i) lines.push_back(coded(other, 4 + i, i));
    // Part 2 with one character of its header changed: repaired, then used.
    std::string part2 = header(2, 3, "README.TXT", data_length, lpp);
    part2[20] = 'X';
    lines.push_back(part2);
    for (unsigned i = 0; i < 4; ++i) lines.push_back(coded(data, 4 + i, i));
    // Part 3 with a header beyond repair: its lines belong to no known part.
    std::string part3 = header(3, 3, "README.TXT", data_length, lpp);
    part3[20] = part3[21] = part3[22] = 'X';
    lines.push_back(part3);
    for (unsigned i = 0; i < 3; ++i) lines.push_back(coded(data, 8 + i, i));
    lines.push_back(footer(3, 3, 0x2A6341F5));
    write_file(dir / "readme.upl", join_lines(lines));

    make_metafile({1, 5, 9, 10});
    EXPECT_EQ(apply("readme.upl", source_kind::encoded_files), result_code::correction_incomplete);
    EXPECT_EQ(still_missing(), (std::set<unsigned>{1, 9, 10}));
}

// Lines of part 2 that follow part 1's in one source (its footer and part
// 2's header lost) never fill part 1's missing line: the second intact line
// that goes back ends the part, also when the line before it is damaged.
TEST_F(ApplyCorrections, LinesOfTheNextPartNeverFillThisOne) {
    std::vector<std::string> lines = {header(1, 3, "README.TXT", data_length, lpp)};
    std::string damaged = coded(data, 3, 3);
    damaged[10] = damaged[10] == '!' ? '#' : '!';
    damaged[40] = damaged[40] == '!' ? '#' : '!';
    for (const std::string& line : {coded(data, 0, 0), coded(data, 2, 2), damaged}) lines.push_back(line);
    for (unsigned i = 0; i < 4; ++i) lines.push_back(coded(data, 4 + i, i));
    write_file(dir / "readme.upl", join_lines(lines));

    make_metafile({1});
    EXPECT_EQ(apply("readme.upl", source_kind::encoded_files), result_code::correction_incomplete);
    EXPECT_EQ(still_missing(), (std::set<unsigned>{1}));
}

// The corrected file is named by the index info, which came from received
// files: whatever it says, the file lands in the output directory, and never
// under the metafile's own name (the job's name then, as the decoder gives).
TEST_F(ApplyCorrections, CorrectedFileStaysInOutputDirectory) {
    const std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    start_up_settings().output_dir = out + "/";
    struct name_case {
        std::string name;
        std::string output;
    };
    const std::vector<name_case> cases = {
        {"c:evil.txt", "evil.txt"}, {".", "readme"}, {"..", "readme"}, {"readme.xmf", "readme"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_metafile({3}, c.name);
        write_correction(dir / "readme.cor", {" P01:", " L003:", coded(data, 3, 3)}, "004", c.name);
        EXPECT_EQ(apply("readme.cor", source_kind::correction_files), result_code::ok);
        ASSERT_TRUE(file_exists(out + "/" + c.output));
        EXPECT_EQ(read_file(out + "/" + c.output), data);
        EXPECT_FALSE(file_exists(dir / "evil.txt"));
        std::remove((out + "/" + c.output).c_str());
        EXPECT_TRUE(testing::list_dir(out).empty());
    }
}

// Lines that could not be written to the metafile are never reported as a
// corrected file: the metafile keeps its index info and lists them still.
#if !defined(_WIN32)
TEST_F(ApplyCorrections, WriteFailureIsNotSuccess) {
    make_metafile({4});
    write_correction(dir / "readme.cor", {" P02:", " L000:", coded(data, 4, 0)});
    // Writes from byte 200 on fail, as on a full disk.
    const auto apply_on_full_disk = [this] {
        const rlimit limit{200, 200};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
        try {
            (void)apply("readme.cor", source_kind::correction_files);
        } catch (const write_failure&) {
            std::exit(exit_status(result_code::write_failed));
        }
        std::exit(0);
    };
    EXPECT_EXIT(apply_on_full_disk(), ::testing::ExitedWithCode(exit_status(result_code::write_failed)), "");
    EXPECT_NE(console().find("\a\nWrite error! Can't continue.\n"), std::string::npos);
    EXPECT_FALSE(file_exists(dir / "readme.txt"));
    EXPECT_EQ(still_missing(), std::set<unsigned>{4});
}
#else
TEST_F(ApplyCorrections, WriteFailureIsNotSuccess) {
    GTEST_SKIP() << "needs a file size limit (setrlimit) that makes writes fail";
}
#endif

// The continuation files are found by the ten-miss rule; a numbered file
// named directly is the only one used.
TEST_F(ApplyCorrections, CorrectionFilesUsed) {
    const std::vector<std::string> first = {" P01:", " L001:", coded(data, 1, 1)};
    const std::vector<std::string> second = {" P02:", " L001:", coded(data, 5, 1)};
    const std::vector<std::string> third = {" P03:", " L002:", coded(data, 10, 2)};
    struct search_case {
        const char* named;
        std::vector<std::pair<std::string, std::vector<std::string>>> files;
        std::set<unsigned> left;
    };
    const std::vector<search_case> cases = {
        {"readme.cor", {{"readme.cor", first}, {"readme.c01", second}, {"readme.c03", third}}, {}},
        {"readme.c03", {{"readme.cor", first}, {"readme.c01", second}, {"readme.c03", third}}, {1, 5}},
        {"readme.cor", {{"readme.cor", first}, {"readme.c0a", second}}, {10}},
        {"readme.cor", {{"readme.cor", first}, {"readme.c0b", second}}, {5, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.named) + " beside " + c.files.back().first);
        make_metafile({1, 5, 10});
        for (const auto& [name, body] : c.files) write_correction(dir / name, body);
        const result_code result = apply(c.named, source_kind::correction_files);
        if (c.left.empty()) {
            EXPECT_EQ(result, result_code::ok);
            EXPECT_EQ(read_file(dir / "readme.txt"), data);
            std::remove((dir / "readme.txt").c_str());
        } else {
            EXPECT_EQ(result, result_code::correction_incomplete);
            EXPECT_EQ(still_missing(), c.left);
        }
        for (const auto& file : c.files) std::remove((dir / file.first).c_str());
    }
}

// Re-reading part files for a metafile: only parts with missing lines are
// opened, part ff like any other, and each line's part is the one its
// header names, whatever the file is called.
TEST_F(ApplyCorrections, RereadTakesPartsWithMissingLines) {
    data = random_bytes(255 * 62 - 10, 3);
    const auto length = static_cast<std::uint32_t>(data.size());
    auto part_file = [&](int part, const std::string& name) {
        return join_lines({header(part, 255, name, length, 1), coded(data, part - 1, 0), footer(part, 255, 0)});
    };
    // lines per part 1: line g is part g + 1
    std::string bytes = data;
    index_info stored;
    stored.name = stored.long_name = "readme.txt";
    stored.length = length;
    stored.lines_per_part = 1;
    for (unsigned g : {1u, 254u}) {
        std::fill_n(bytes.begin() + 62 * g, std::min<std::size_t>(62, length - 62 * g), '\0');
        stored.set_line_missing(g);
    }
    stored.missing_count = 2;
    write_file(dir / "readme.xmf", bytes);
    std::FILE* file = std::fopen((dir / "readme.xmf").c_str(), "ab");
    store_index_info(file, stored);
    std::fclose(file);
    write_file(dir / "readme.p01", part_file(1, "OTHER.TXT"));  // must not be opened
    write_file(dir / "readme.p02", part_file(255, "README.TXT"));
    write_file(dir / "readme.pff", part_file(2, "README.TXT"));

    EXPECT_EQ(apply("readme.xmf", source_kind::encoded_files), result_code::ok);
    EXPECT_EQ(read_file(dir / "readme.txt"), data);
    EXPECT_EQ(console().find("do not refer"), std::string::npos);
}

// What the job prints around its work depends on the pass that follows or
// went before it.
TEST_F(ApplyCorrections, ReportModes) {
    struct mode_case {
        correction_messages mode;
        bool banner;
        bool summary;
    };
    for (const mode_case& c : {mode_case{correction_messages::all, true, true},
                               mode_case{correction_messages::without_failure_summary, true, false},
                               mode_case{correction_messages::without_banner, false, true}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        make_metafile({1});
        std::fclose(settings.console);
        start_up_settings().console = std::fopen(console_path.c_str(), "wb");
        write_file(dir / "readme.xav", join_lines({header(1, 1, "README.TXT", data_length, 11)}));
        EXPECT_EQ(apply("readme.xmf", source_kind::encoded_files, c.mode), result_code::correction_incomplete);
        const std::string text = console();
        EXPECT_EQ(text.find("Correcting...") != std::string::npos, c.banner);
        EXPECT_EQ(text.find("None of the required files have been found.\n") != std::string::npos, c.summary);
        EXPECT_EQ(
            text.find("\nCorrection of 'readme.txt' not successful.\n\n1 corrupted line left.\n") != std::string::npos,
            c.summary);
        EXPECT_TRUE(file_exists(dir / "readme.err"));
    }
}

}  // namespace
}  // namespace xavro
