// The metafile's index info: its stored runs, reading it back, and refusing
// an index info that a damaged metafile would otherwise smuggle in.
#include <gtest/gtest.h>

#include "support/system_calls.h"
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/text_io.h"
#include "report/report.h"
#include "correction/correction.h"
#include "support/test_support.h"

namespace xavro {
namespace {

using testing::read_file;
using testing::scratch_dir;
using testing::write_file;

// Everything said on the console stream while the object lives.
class said {
public:
    // The settings are reset before the console is redirected, so each test starts from the
    // defaults with its output going to the temporary stream.
    said() : stream_(testing::temporary_stream()) {
        reset_settings();
        start_up_settings().console = stream_;
    }
    // The console goes back to stdout before the stream is closed; the settings would otherwise
    // point at a closed stream.
    ~said() {
        start_up_settings().console = stdout;
        std::fclose(stream_);
    }
    // The flush and rewind let the same stream be read from its start, so the text is everything
    // written so far.
    std::string text() {
        std::fflush(stream_);
        std::rewind(stream_);
        std::string all;
        for (int c; (c = std::getc(stream_)) != EOF;) all.push_back(static_cast<char>(c));
        return all;
    }

private:
    std::FILE* stream_;
};

// Lowest byte first, as the metafile stores its numbers: 0x5A3B1C2D gives 2D 1C 3B 5A. The tests
// build expected bytes with it instead of relying on the code under test.
std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// The count is the size of the list, so "missing" must not name a line twice. A test that marks
// more lines afterwards has to set missing_count itself if it stores the info.
index_info sample_info(std::uint32_t length, const std::vector<std::uint32_t>& missing) {
    index_info info;
    info.name = "readme.txt";
    info.long_name = "ReadMe Long.txt";
    info.length = length;
    info.timestamp = 0x5A3B1C2D;
    info.lines_per_part = 30;
    for (std::uint32_t g : missing) info.set_line_missing(g);
    info.missing_count = static_cast<std::uint32_t>(missing.size());
    return info;
}

// Append mode creates an absent file and keeps the data of an existing one. The handle closes on
// return, so callers can read the bytes through the path at once. A failed ASSERT leaves only this
// helper, not the test that called it.
void store(const std::string& path, const index_info& info) {
    file_handle file(std::fopen(path.c_str(), "ab"));
    ASSERT_TRUE(file);
    store_index_info(file.get(), info);
}

// Returns 0 when the index info was read, 1 when it was refused and -1 when the file could not be
// opened, so a refusal can't be mistaken for an absent file.
int read_back(const std::string& path, index_info& info) {
    file_handle file(std::fopen(path.c_str(), "rb"));
    if (!file) return -1;
    const int result = read_index_info(file.get(), info) ? 0 : 1;
    if (result == 0) {
        EXPECT_EQ(std::ftell(file.get()), 0) << "left where it was read";
    }
    return result;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> runs_of(const index_info& info) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    // A run is a first line and the line behind its last one, so its second number is where the
    // next search begins.
    for (auto run = next_missing_run(info, 0); run; run = next_missing_run(info, run->second)) runs.push_back(*run);
    return runs;
}

TEST(IndexInfo, RunsAreMaximalAcrossWordEdges) {
    using runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const struct {
        std::vector<std::uint32_t> missing;
        runs expected;
    } cases[] = {
        {{0}, {{0, 1}}},
        {{31, 32}, {{31, 33}}},
        {{130559}, {{130559, 130560}}},
        {{63, 64, 65, 127, 128, 200}, {{63, 66}, {127, 129}, {200, 201}}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(runs_of(sample_info(0, c.missing)), c.expected);

    index_info long_run = sample_info(0, {});
    for (std::uint32_t g = 5; g < 130560; ++g) long_run.set_line_missing(g);
    EXPECT_EQ(runs_of(long_run), (runs{{5, 130560}}));
    // A search from inside a run starts there.
    EXPECT_EQ(next_missing_run(long_run, 1000), std::make_pair(1000u, 130560u));
    // 130560 lies one past the last line; a search from there has to end without a run.
    EXPECT_FALSE(next_missing_run(long_run, 130560));
}

TEST(IndexInfo, StoredBytesAndReadBack) {
    scratch_dir dir;
    const std::string path = dir / "readme.xmf";
    const std::string data(100, 'x');
    write_file(path, data);
    // Three missing lines in two runs, 31 to 33 and 40 to 41, so the stored line count and the
    // number of runs differ.
    const index_info info = sample_info(100, {31, 32, 40});
    store(path, info);

    // The number pairs are the runs, closed by 0xFFFFFFFF, which is no line number. The last four
    // bytes hold the offset at which the index line begins, here 100, so that the index can be
    // found from the end of the file.
    const std::string expected = data + "XAVRO-index\nreadme.txt\nReadMe Long.txt\n" + le32(0x5A3B1C2D) + le16(30) +
                                 le32(3) + le32(31) + le32(33) + le32(40) + le32(41) + le32(0xFFFFFFFF) + le32(100);
    EXPECT_EQ(read_file(path), expected);

    index_info back;
    // Filled with ones so that the check at the end shows that reading clears the missing parts.
    back.missing_parts.fill(0xFFFFFFFF);
    ASSERT_EQ(read_back(path, back), 0);
    EXPECT_EQ(back.name, info.name);
    EXPECT_EQ(back.long_name, info.long_name);
    EXPECT_EQ(back.length, 100u);
    EXPECT_EQ(back.timestamp, info.timestamp);
    EXPECT_EQ(back.lines_per_part, 30u);
    EXPECT_EQ(back.missing_count, 3u);
    EXPECT_EQ(back.missing_lines, info.missing_lines);
    for (std::uint32_t word : back.missing_parts) EXPECT_EQ(word, 0u);
}

// The lines corrections filled go behind the missing ones and before the
// check; an index info of a file that has none stores them as older files did.
TEST(IndexInfo, FilledLinesReadBack) {
    scratch_dir dir;
    const std::string path = dir / "readme.xmf";
    const std::string data(100, 'x');
    write_file(path, data);
    index_info info = sample_info(100, {40});
    info.file_crc = 0x12345678u;
    // Gives the two runs 5 to 8 and 31 to 32.
    for (const std::uint32_t g : {5u, 6u, 7u, 31u}) info.set_line_filled(g);
    store(path, info);

    // The mark 0xFFFFFFFD opens the filled lines. The 2 behind it counts runs, whereas the number
    // in front of the missing runs counts lines. The mark 0xFFFFFFFE announces the file's CRC, and
    // 0xFFFFFFFF still ends the whole. The marks are all far above the highest line number, so
    // none can be taken for the start of a run.
    const std::string expected = data + "XAVRO-index\nreadme.txt\nReadMe Long.txt\n" + le32(0x5A3B1C2D) + le16(30) +
                                 le32(1) + le32(40) + le32(41) + le32(0xFFFFFFFD) + le32(2) + le32(5) + le32(8) +
                                 le32(31) + le32(32) + le32(0xFFFFFFFE) + le32(0x12345678) + le32(0xFFFFFFFF) +
                                 le32(100);
    EXPECT_EQ(read_file(path), expected);
    index_info back;
    ASSERT_EQ(read_back(path, back), 0);
    EXPECT_EQ(back.filled_lines, info.filled_lines);
    EXPECT_EQ(back.missing_lines, info.missing_lines);
    EXPECT_EQ(take_filled_lines(back), (std::vector<std::uint32_t>{5, 6, 7, 31}));
}

TEST(IndexInfo, LongRunsReadBackWholeWords) {
    scratch_dir dir;
    const std::string path = dir / "big.xmf";
    index_info info = sample_info(0, {});
    // Needed for a run this long: with the sample's 30 lines per part, lines end at 255 * 30 =
    // 7650 and the run would be refused.
    info.lines_per_part = 512;
    for (std::uint32_t g = 7; g < 130560; ++g) info.set_line_missing(g);
    info.missing_count = 130560 - 7;
    store(path, info);
    index_info back;
    ASSERT_EQ(read_back(path, back), 0);
    EXPECT_EQ(back.missing_lines, info.missing_lines);
}

TEST(IndexInfo, StoringReplacesOlderIndexAndPadsShortFile) {
    scratch_dir dir;
    const std::string path = dir / "meta.xmf";
    write_file(path, std::string(10, 'd'));
    // The length of 200 exceeds the 10 bytes present, so 190 zero bytes have to fill the gap. Six
    // runs and the long name below make this index info longer than the one that replaces it.
    index_info older = sample_info(200, {1, 3, 5, 7, 9, 11});
    older.long_name = std::string(200, 'L');
    store(path, older);
    const std::string first = read_file(path);
    ASSERT_GT(first.size(), 200u);
    EXPECT_EQ(first.substr(0, 10), std::string(10, 'd'));
    EXPECT_EQ(first.substr(10, 190), std::string(190, '\0'));

    const index_info newer = sample_info(200, {4});
    store(path, newer);
    const std::string second = read_file(path);
    EXPECT_EQ(second.substr(0, 200), first.substr(0, 200));
    // Behind the 200 data bytes come the index line (12), the short name (11), the long name (16),
    // timestamp, lines per part and count (4 + 2 + 4 = 10), one run (8), and the end mark with the
    // offset (8).
    EXPECT_EQ(second.size(), 200u + 12 + 11 + 16 + 10 + 8 + 8);
    EXPECT_EQ(second.find("XAVRO-index"), 200u);
    // The search starts one past the index line just found, so any remainder of the older one
    // would be met here.
    EXPECT_EQ(second.find("XAVRO-index", 201), std::string::npos);
    index_info back;
    ASSERT_EQ(read_back(path, back), 0);
    EXPECT_EQ(back.missing_lines, newer.missing_lines);
}

// A valid metafile of 62 data bytes whose index parts the cases replace.
struct index_bytes {
    std::string index_line = "XAVRO-index\n";
    std::string names = "readme.txt\nreadme.txt\n";
    std::uint16_t lines_per_part = 30;
    std::uint32_t count = 2;
    std::string runs = le32(3) + le32(5);
    // The 62 is the offset of the index line and has to equal the number of data bytes that
    // bytes() puts in front.
    std::string end = le32(0xFFFFFFFF) + le32(62);

    std::string bytes() const {
        return std::string(62, 'a') + index_line + names + le32(0) + le16(lines_per_part) + le32(count) + runs + end;
    }
};

TEST(IndexInfo, DamagedIndexInfoIsRefused) {
    const std::string no_index = "\aNo index info found.\n";
    // Each change gets a new valid set, so a case differs from a readable metafile only in what
    // its lambda alters.
    const auto with = [](auto change) {
        index_bytes b;
        change(b);
        return b.bytes();
    };
    const std::string valid = index_bytes{}.bytes();
    // The message tells the two kinds of refusal apart: it is said when no index line is found
    // where the offset points, or when what follows the index info can't be accounted for. An
    // index info that is found but holds bad contents is refused without a word. The run past part
    // 255 starts at 255 * 30 = 7650, one past the last line at 30 lines per part.
    const struct {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"shorter than its offset", "abc", no_index},
        {"empty", "", no_index},
        {"offset past the end", valid.substr(0, valid.size() - 4) + le32(5000), no_index},
        {"offset at the offset itself", valid.substr(0, valid.size() - 4) + le32(valid.size() - 4), no_index},
        {"no index line there", valid.substr(0, valid.size() - 4) + le32(10), no_index},
        {"lower-case index line", with([](index_bytes& b) { b.index_line = "xavro-index\n"; }), no_index},
        {"cut before the end mark",
         std::string(62, 'a') + "XAVRO-index\nr\nr\n" + le32(0) + le16(30) + le32(2) + le32(3) + le32(5) + le32(62),
         ""},
        {"runs not ascending", with([](index_bytes& b) {
             // Both runs are sound by themselves and their 2 + 2 lines match the count, so the
             // order alone is what gets this refused.
             b.runs = le32(10) + le32(12) + le32(3) + le32(5);
             b.count = 4;
         }),
         ""},
        {"overlapping runs", with([](index_bytes& b) {
             // 3 to 6 has three lines and 5 to 7 has two. The count of 5 agrees with that sum,
             // which leaves the overlap as the only reason to refuse.
             b.runs = le32(3) + le32(6) + le32(5) + le32(7);
             b.count = 5;
         }),
         ""},
        {"empty run", with([](index_bytes& b) {
             // Start and end are equal, so the run covers no line and the count is 0 to match.
             b.runs = le32(5) + le32(5);
             b.count = 0;
         }),
         ""},
        {"run past the last line", with([](index_bytes& b) { b.runs = le32(130559) + le32(130561); }), ""},
        {"run past part 255", with([](index_bytes& b) { b.runs = le32(255 * 30) + le32(255 * 30 + 2); }), ""},
        {"no lines per part", with([](index_bytes& b) { b.lines_per_part = 0; }), ""},
        {"count too small", with([](index_bytes& b) { b.count = 1; }), ""},
        {"count too large", with([](index_bytes& b) { b.count = 3; }), ""},
        {"count zero with runs", with([](index_bytes& b) { b.count = 0; }), ""},
        {"bytes between end mark and offset",
         with([](index_bytes& b) { b.end = le32(0xFFFFFFFF) + le32(62) + le32(62); }), ""},
        {"name runs into the end", std::string(62, 'a') + "XAVRO-index\nreadme" + le32(62), ""},
        {"long name runs into the end", std::string(62, 'a') + "XAVRO-index\nreadme\nlong name" + le32(62), ""},
        {"long name longer than 256", with([](index_bytes& b) { b.names = "r\n" + std::string(300, 'n') + "\n"; }), ""},
        // What a store cut short leaves behind names the same file as the
        // index info in front of it; anything else is damage.
        {"zero bytes and another file's index line", valid + std::string(8, '\0') + "XAVRO-index\nother.txt\n",
         no_index},
        {"zero bytes and no index line", valid + std::string(8, '\0') + "XAVRO-inde!", no_index},
        {"moved index info without room for its copy",
         std::string(62, 'a') + std::string(10, '\0') + "XAVRO-index\nreadme.txt\nreadme.txt\n" + le32(0) + le16(30) +
             le32(2) + le32(3) + le32(5) + le32(0xFFFFFFFF) + le32(62) + le32(72),
         ""},
    };
    scratch_dir dir;
    for (const auto& c : cases) {
        const std::string path = dir / "case.xmf";
        write_file(path, c.bytes);
        // Captures one case at a time, so a message can't be credited to the wrong one.
        said console;
        index_info info;
        EXPECT_EQ(read_back(path, info), 1) << c.what;
        EXPECT_EQ(console.text(), c.message) << c.what;
    }
    // The unchanged bytes are read without complaint, which ties the refusals above to the changes
    // made.
    write_file(dir / "valid.xmf", valid);
    index_info info;
    EXPECT_EQ(read_back(dir / "valid.xmf", info), 0);
}

// A store is killed at every byte it writes at the end of the metafile (the
// file-size limit ends it there), and the copy it then writes at `length` is
// cut short at every byte: every file left behind holds the old index info
// or the new one, with the data before `length` unchanged.
#if !defined(_WIN32)
TEST(IndexInfoStore, EveryStepOfAStoreLeavesAnIndexInForce) {
    std::vector<std::uint32_t> old_runs_split;
    for (std::uint32_t g = 10; g < 100; ++g) old_runs_split.push_back(g);
    old_runs_split.push_back(150);
    std::vector<std::uint32_t> split_runs = {150};
    for (std::uint32_t g = 30; g < 40; ++g) split_runs.push_back(g);
    for (std::uint32_t g = 60; g < 70; ++g) split_runs.push_back(g);
    // Every third line from 0 to 198 gives 67 separate runs of one line, 536 bytes of pairs, so
    // the index infos that follow are much shorter.
    std::vector<std::uint32_t> many_runs;
    for (std::uint32_t g = 0; g < 199; g += 3) many_runs.push_back(g);

    const struct {
        const char* what;
        std::vector<std::uint32_t> before, after;
        bool long_name_found = false;  // the old index info knows only the short name
    } cases[] = {
        {"runs split: the new index info is longer", old_runs_split, split_runs},
        {"runs filled: the new one is shorter", many_runs, {7, 8}},
        {"the last line found: no runs left", many_runs, {}},
        {"part 1 read late: the long name found, runs split", old_runs_split, split_runs, true},
        {"part 1 read late: the long name found, runs filled", many_runs, {7, 8}, true},
    };
    // 199 full lines of 62 bytes and a last one of 20, so the highest line number used above, 198,
    // lies inside the data.
    const std::uint32_t length = 62 * 199 + 20;
    const std::string data = testing::random_bytes(length, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        index_info before = sample_info(length, c.before);
        if (c.long_name_found) before.long_name = before.name;
        const index_info after = sample_info(length, c.after);
        const std::string start_path = dir / "start.xmf";
        write_file(start_path, data);
        store(start_path, before);
        const std::string start = read_file(start_path);
        const std::string done_path = dir / "done.xmf";
        write_file(done_path, start);
        // A store that runs to its end gives the bytes against which the interrupted ones are
        // measured.
        store(done_path, after);
        const std::string done = read_file(done_path);

        // Which index info a file holds: 0 the old one, 1 the new one.
        const auto index_in = [&](const std::string& path) {
            // Gives -1 when no index info can be read and -2 when one is read that matches neither
            // state; both fail the checks below. The data in front of the index is compared for
            // each readable file.
            index_info back;
            if (read_back(path, back) != 0) return -1;
            EXPECT_EQ(read_file(path).substr(0, length), data);
            if (back.length == length && back.missing_lines == before.missing_lines &&
                back.missing_count == before.missing_count && back.long_name == before.long_name)
                return 0;
            if (back.length == length && back.missing_lines == after.missing_lines &&
                back.missing_count == after.missing_count && back.long_name == after.long_name)
                return 1;
            return -2;
        };
        ASSERT_EQ(index_in(done_path), 1);

        std::set<int> seen;
        std::string last_cut_short;
        // The copy at the end starts behind both the old index info and the place where the new
        // one will end, so writing the new one at "length" can't touch it.
        const std::size_t moved_at = std::max(start.size(), done.size());
        // The copy is the whole new index info, its own offset included, plus four bytes that hold
        // moved_at. This is the largest size the file reaches during a store.
        const std::size_t moved_end = moved_at + (done.size() - length) + 4;
        // The first limit leaves no room for a single added byte, and the last lets the whole
        // store through, so the sweep covers each size between them.
        for (std::size_t limit = start.size() - 1; limit <= moved_end; ++limit) {
            const std::string path = dir / "cut.xmf";
            write_file(path, start);
            // A child process does the store, because the size limit and the signal that ends the
            // writer would otherwise hit the test program itself.
            const pid_t child = fork();
            if (child == 0) {
                // The signal for exceeding the file size dumps core by default, and the loop
                // raises it once for almost every limit.
                const rlimit no_core{0, 0};
                setrlimit(RLIMIT_CORE, &no_core);
                const rlimit size_limit{limit, limit};
                setrlimit(RLIMIT_FSIZE, &size_limit);
                std::FILE* file = std::fopen(path.c_str(), "r+b");
                try {
                    if (file) store_index_info(file, after);
                } catch (const write_failure&) {
                }
                // Leaves without flushing stdio or running exit handlers, so buffers inherited
                // from the parent aren't written twice and only what the store itself wrote out
                // reaches the file.
                _exit(0);
            }
            int status = 0;
            // The file is read only after the child has ended, when nothing more can be written to
            // it.
            waitpid(child, &status, 0);
            const int found = index_in(path);
            EXPECT_GE(found, 0) << "limit " << limit;
            seen.insert(found);
            // The limits rise, so the file kept at the end is from the largest limit that still
            // killed the child, one byte short of the full copy.
            if (WIFSIGNALED(status)) last_cut_short = read_file(path);
        }
        // Both states have to turn up; otherwise the sweep would have missed the moment at which
        // the new index info takes over.
        EXPECT_EQ(seen, (std::set<int>{0, 1}));

        // The last file left behind lacks only the final byte of the moved
        // copy's offset; completed, it is the file in which the copy at
        // `length` is written, and that copy is cut short at every byte.
        ASSERT_FALSE(last_cut_short.empty());
        // Numbers are stored lowest byte first, so the byte still to come is the highest one of
        // moved_at.
        std::string moved = last_cut_short + static_cast<char>(moved_at >> 24);
        ASSERT_EQ(moved.substr(moved_at), done.substr(length) + le32(static_cast<std::uint32_t>(moved_at)));
        // Runs from nothing written to the whole index info written, both ends included.
        for (std::size_t written = 0; written <= done.size() - length; ++written) {
            std::string partly = moved;
            partly.replace(length, written, done, length, written);
            write_file(dir / "partly.xmf", partly);
            // While the bytes at "length" are a mixture of old and new, the offset at the end of
            // the file still leads to the complete copy, so the new state is read each time.
            EXPECT_EQ(index_in(dir / "partly.xmf"), 1) << written << " bytes written at length";
        }
    }
}
#else
// Carries the same test name, so the test is reported as skipped on Windows instead of vanishing
// from the list.
TEST(IndexInfoStore, EveryStepOfAStoreLeavesAnIndexInForce) {
    GTEST_SKIP() << "needs fork and a file size limit (setrlimit)";
}
#endif

// The next store after one cut short takes off what that one left, so that
// what it leaves in turn can be told apart; the file ends as an ordinary
// metafile.
TEST(IndexInfoStore, StoringOverAStoreCutShort) {
    scratch_dir dir;
    const std::string path = dir / "meta.xmf";
    const index_info before = sample_info(700, {1, 2, 3, 9});
    const index_info after = sample_info(700, {2, 9});
    write_file(path, std::string(700, 'd'));
    store(path, before);
    const std::string start = read_file(path);
    // Nine zero bytes and an index line whose name breaks off after "read". That is the beginning
    // of "readme.txt", the name in the index info in front, so the rest counts as an unfinished
    // store and the old index info stays in force.
    write_file(path, start + std::string(9, '\0') + "XAVRO-index\nread");

    file_handle file(std::fopen(path.c_str(), "r+b"));
    ASSERT_TRUE(file);
    index_info back;
    ASSERT_TRUE(read_index_info(file.get(), back));
    EXPECT_EQ(back.missing_lines, before.missing_lines);
    store_index_info(file.get(), after);
    // Closes the file so that all written bytes are there when it is read through its path.
    file.reset();

    // A store over plain data, with no older index or remainder behind it, gives the bytes to
    // expect. Equality shows that the leftovers are gone entirely.
    write_file(dir / "expected.xmf", std::string(700, 'd'));
    store(dir / "expected.xmf", after);
    EXPECT_EQ(read_file(path), read_file(dir / "expected.xmf"));

    // A transferred file that is itself such a metafile is data: the first
    // index info stored behind it leaves every byte of it in place.
    const std::string data = read_file(dir / "expected.xmf") + std::string(9, '\0') + "XAVRO-index\nreadme.txt\nRe";
    // The length takes in the inner index info and its remainder, so the outer index info belongs
    // behind all of it.
    index_info outer = sample_info(static_cast<std::uint32_t>(data.size()), {0});
    // Differs from the "readme.txt" inside the data, so the name read back tells which of the two
    // was found.
    outer.name = "meta.xmf";
    const std::string outer_path = dir / "outer.xmf";
    write_file(outer_path, data);
    file.reset(std::fopen(outer_path.c_str(), "r+b"));
    store_index_info(file.get(), outer);
    file.reset();
    EXPECT_EQ(read_file(outer_path).substr(0, data.size()), data);
    ASSERT_EQ(read_back(outer_path, back), 0);
    EXPECT_EQ(back.name, "meta.xmf");
}

// No transfer is longer than 255 parts of 512 lines: an index info behind
// more bytes than that comes from damage.
TEST(IndexInfo, LengthPastTheLastLineIsRefused) {
    scratch_dir dir;
    // 255 * 512 * 62 = 8094720 bytes is the largest length accepted, and one byte more is refused.
    // The sample still says 30 lines per part, so the bound is the greatest possible transfer and
    // not 255 parts of 30 lines.
    for (const std::uint32_t length : {255u * 512 * 62, 255u * 512 * 62 + 1}) {
        const std::string path = dir / "long.xmf";
        write_file(path, std::string(length, '\0'));
        store(path, sample_info(length, {4}));
        index_info back;
        EXPECT_EQ(read_back(path, back), length == 255u * 512 * 62 ? 0 : 1) << length;
    }
}

// A name that holds a line end (as a damaged extended-name line can give)
// is stored up to it, and the index info stays readable.
TEST(IndexInfo, NamesAreStoredUpToALineEnd) {
    scratch_dir dir;
    const std::string path = dir / "names.xmf";
    write_file(path, std::string(100, 'd'));
    index_info info = sample_info(100, {0});
    // A lone CR counts as a line end too. Stored as it is, a line end inside a name would add a
    // line and shift the numbers that follow the names.
    info.name = "readme.txt\r";
    info.long_name = "Long\nName";
    store(path, info);
    index_info back;
    ASSERT_EQ(read_back(path, back), 0);
    EXPECT_EQ(back.name, "readme.txt");
    EXPECT_EQ(back.long_name, "Long");
}

TEST(IndexInfo, NameLinesMayEndInCrOrCrLf) {
    scratch_dir dir;
    // The index line and both names use the same ending in each round. Its length doesn't disturb
    // the stored offset, which counts only the 62 data bytes in front.
    for (const char* line_end : {"\n", "\r\n", "\r"}) {
        index_bytes b;
        b.index_line = std::string("XAVRO-index") + line_end;
        b.names = std::string("abc.txt") + line_end + "Abc Long.txt" + line_end;
        const std::string path = dir / "lines.xmf";
        write_file(path, b.bytes());
        index_info info;
        ASSERT_EQ(read_back(path, info), 0) << line_end;
        EXPECT_EQ(info.name, "abc.txt");
        EXPECT_EQ(info.long_name, "Abc Long.txt");
        // The count follows the names directly, so a reader that took one byte too many or too few
        // at a line end would get it wrong.
        EXPECT_EQ(info.missing_count, 2u);
    }
}

TEST(IndexInfo, MarkMissingParts) {
    index_info info = sample_info(0, {29, 30, 95});
    mark_missing_parts(info);
    std::vector<unsigned> parts;
    // Starts at 0 to show that the number before the first part stays unmarked.
    for (unsigned p = 0; p < 256; ++p)
        if (info.part_missing(p)) parts.push_back(p);
    EXPECT_EQ(parts, (std::vector<unsigned>{1, 2, 4}));

    // A run spanning parts marks every part it touches, up to part 255.
    index_info wide = sample_info(0, {});
    wide.lines_per_part = 512;
    for (std::uint32_t g = 500; g < 130560; ++g) wide.set_line_missing(g);
    mark_missing_parts(wide);
    EXPECT_FALSE(wide.part_missing(0));
    for (unsigned p = 1; p <= 255; ++p) EXPECT_TRUE(wide.part_missing(p)) << p;
}

}  // namespace
}  // namespace xavro
