// Hostile input from the outside world, end to end: names that try to lead
// out of the directory, control characters and overlong words in every line
// that carries a name, numbers at and past their bounds, files cut at every
// length, and binary noise. Every run must end by itself, in time, with one
// of its job's documented results; it writes nothing outside its directory
// and leaves every input file as it was.
#include <gtest/gtest.h>

#include "support/system_calls.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "e2e/apply_support.h"
#include "e2e/decoder_sets.h"

namespace xavro::testing {
namespace {

using files = std::map<std::string, std::string>;

using bounded_output = limited_output;

// Runs xavro like run_xavro, but kills it when it has not ended after
// `limit`: a run that waits on a trap never ends, while the slowest case
// ends in seconds even on a loaded machine, with the sanitizers or under an
// emulator.
bounded_output run_bounded(const std::vector<std::string>& args, const std::string& directory,
                           std::chrono::seconds limit = std::chrono::seconds(60)) {
    return run_xavro_limited(args, directory, {{}, false, {}, limit});
}

// Results each job may end with.
const std::set<int> decoding_results = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 16};
const std::set<int> correction_results = {0, 2, 7, 10, 16, 18};
const std::set<int> sender_results = {0, 1, 2, 7, 15};
const std::set<int> join_results = {0, 1, 2, 7, 12, 13};
const std::set<int> extract_results = {0, 2, 10};
const std::set<int> recreate_results = {0, 2, 7};

// A directory to run in, nested two levels deep in directories that must
// stay as they are: names that climb one or two levels land there. The
// names "../up.txt" and "../../up2.txt" are traps: named pipes, which a run
// that opens them, to read or to write, waits on until it is stopped. Windows
// puts no named pipe into a directory: there the traps are files whose
// bytes a write would change.
class sandbox {
public:
    sandbox() : outer_(root_ / "outer"), work_(outer_ + "/work") {
        std::filesystem::create_directories(work_);
        put_outside("outside.txt", "outside");
        for (const std::string& trap : traps()) {
            if (XAVRO_TEST_ON_WINDOWS) write_file(trap, trap_bytes);
            else if (mkfifo(trap.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        }
    }
    const std::string& work() const { return work_; }
    std::string operator/(const std::string& name) const { return work_ + "/" + name; }

    // A file beside the working directory, which runs must leave alone.
    void put_outside(const std::string& name, const std::string& bytes) {
        write_file(outer_ + "/" + name, bytes);
        outside_[name] = bytes;
    }

    // Runs xavro on `inputs` (laid out afresh); `changed` names the inputs the
    // job may change or remove (the metafile of a correction).
    bounded_output run(const files& inputs, const std::vector<std::string>& args, const std::set<int>& results,
                       const std::set<std::string>& changed = {}) {
        for (const std::string& name : list_dir(work_)) std::filesystem::remove_all(work_ + "/" + name);
        for (const auto& [name, bytes] : inputs) write_file(work_ + "/" + name, bytes);
        const bounded_output out = run_bounded(args, work_);
        EXPECT_FALSE(out.timed_out) << "no end in time";
        EXPECT_NE(out.exit_code, -1) << "ended by a signal";
        EXPECT_TRUE(results.count(out.exit_code)) << "result " << out.exit_code << "\n" << out.console;
        EXPECT_EQ(list_dir(root_.path()), (std::vector<std::string>{"outer", "up2.txt"}));
        for (const std::string& trap : traps()) {
            if (XAVRO_TEST_ON_WINDOWS) EXPECT_EQ(read_file(trap), trap_bytes) << trap;
            else EXPECT_TRUE(std::filesystem::is_fifo(trap)) << trap;
        }
        std::vector<std::string> beside = {"up.txt", "work"};
        for (const auto& [name, bytes] : outside_) {
            beside.push_back(name);
            EXPECT_EQ(read_file(outer_ + "/" + name), bytes);
        }
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(list_dir(outer_), beside) << "a file appeared beside the working directory";
        for (const auto& [name, bytes] : inputs) {
            if (changed.count(name)) continue;
            EXPECT_TRUE(file_exists(work_ + "/" + name) && read_file(work_ + "/" + name) == bytes)
                << name << " did not stay as it was";
        }
        for (const std::string& name : list_dir(work_))
            EXPECT_FALSE(std::filesystem::is_directory(work_ + "/" + name)) << name;
        return out;
    }

private:
    static constexpr const char* trap_bytes = "trap";
    std::vector<std::string> traps() const { return {outer_ + "/up.txt", root_ / "up2.txt"}; }

    scratch_dir root_;
    std::string outer_;
    std::string work_;
    files outside_;
};

// Names as received files may carry them: climbing out, absolute, with a
// drive, with control characters, far too long.
std::vector<std::string> hostile_names() {
    return {"..",
            ".",
            "../up.txt",
            "../../up2.txt",
            "sub/x.txt",
            "/abs/x.txt",
            "c:drive.txt",
            "..\\..\\back.txt",
            "\x01\x02\x1B[2J.txt",
            "del\x7F\x08.txt",
            "a b\tc.txt",
            "",
            std::string(300, 'W'),
            "x.txt/..",
            "....//....//x"};
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

files set_files(const std::vector<part_lines>& set, const std::string& stem = "test") {
    files all;
    const int parts = static_cast<int>(set.size());
    for (int part = 1; part <= parts; ++part) all[part_file_name(stem, part, parts)] = join_lines(set[part - 1]);
    return all;
}

// A header line whose fields are given as text: sound checks, any content.
std::string header_with(const std::string& part, const std::string& parts, const std::string& name,
                        const std::string& length, const std::string& lines_per_part) {
    return header_type_line(
        " go_XQ. " + part + " of " + parts + " " + name + " " + length + " 0100 " + lines_per_part + " (XAVRO v2.1) ",
        '*');
}

TEST(Hostile, NamesInEncodedFiles) {
    sandbox box;
    const std::string data = random_bytes(300, 5);
    for (const std::string& name : hostile_names()) {
        SCOPED_TRACE("name \"" + name + "\"");
        // In the extended-name line (cut to the 60 characters it holds).
        set_options options;
        options.long_name = name.empty() ? "x" : name;
        options.header_name = "TEST.TXT";
        box.run(set_files(encode_set(data, options)), {"test"}, decoding_results);

        // In the header's name field, with sound checks.
        auto set = encode_set(data);
        set[0][0] = header_with("001", "001", upper(name), "0000300", "08A");
        set[0].back() = header_type_line(" stop_XQ. (" + upper(name) + ".XAV) [2A6341F5]", '\xDB');
        const bounded_output out = box.run(set_files(set), {"test"}, decoding_results);
        if (out.exit_code == 0) {
            // A usable name gives a file in the directory, whatever it was called.
            EXPECT_EQ(list_dir(box.work()).size(), 2u) << out.console;
        }

        // As whole overlong lines in place of header, extended name and footer.
        auto raw = encode_set(data);
        raw[0][0] = " go_XQ. 001 of 001 " + name + " 300 " + std::string(300, 'X');
        raw[0][1] = "/" + name + std::string(300, '/');
        raw[0].back() = " stop_XQ. (" + name + ") [" + std::string(300, 'F') + "]";
        box.run(set_files(raw), {"test"}, decoding_results);
    }
}

TEST(Hostile, NumbersInHeadersAtAndPastTheirBounds) {
    sandbox box;
    const std::string data = random_bytes(300, 6);
    const struct {
        const char* part;
        const char* parts;
        const char* length;
        const char* lines_per_part;
    } cases[] = {
        {"001", "000", "0000300", "08A"},    {"001", "1000", "0000300", "08A"},
        {"000", "001", "0000300", "08A"},    {"1000", "001", "0000300", "08A"},
        {"001", "001", "0000300", "000"},    {"001", "001", "0000300", "258"},
        {"001", "001", "0000000", "08A"},    {"001", "001", "4294967295", "08A"},
        {"001", "001", "4294967296", "08A"}, {"001", "001", "-1", "08A"},
        {"-1", "-1", "-300", "-8A"},         {"99999999999", "99999999999", "99999999999999999999", "FFFFFFFFFF"},
        {"001", "255", "0000300", "001"},    {"001", "001", "0000300", "200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " of " + c.parts + ", length " + c.length + ", lines " + c.lines_per_part);
        auto set = encode_set(data);
        set[0][0] = header_with(c.part, c.parts, "TEST.TXT", c.length, c.lines_per_part);
        const files inputs = set_files(set);
        for (const bool sysop : {false, true}) {
            std::vector<std::string> args = {"test"};
            if (sysop) args.push_back("-sysop");
            const bounded_output out = box.run(inputs, args, decoding_results);
            // No file grows past what 255 parts of 512 lines can hold.
            for (const std::string& name : list_dir(box.work()))
                EXPECT_LT(std::filesystem::file_size(box / name), 255u * 512 * 62 + 600000) << name;
        }
    }
}

TEST(Hostile, EncodedFileCutAtEveryLength) {
    sandbox box;
    const std::string whole = set_files(encode_set(random_bytes(200, 7))).at("test.xav");
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        box.run({{"test.xav", whole.substr(0, length)}}, {"test"}, decoding_results);
    }
}

// The receiver's side of a transfer of readme.txt with lines missing: the
// metafile, its error report, and the sender with the source file.
struct damaged : transfer {
    damaged() : transfer(3000) {
        send("readme.xav");
        spoil_line("readme.xav", 3);
        const run_output decoded = run_xavro({"readme"}, receiver.path());
        EXPECT_EQ(decoded.exit_code, 11) << decoded.console;
        metafile = read_file(receiver / "readme.xmf");
        report = read_file(receiver / "readme.err");
        send_back("readme.err");
        EXPECT_EQ(run_xavro({"readme.err"}, sender.path()).exit_code, 0);
        correction = read_file(sender / "readme.cor");
    }
    std::string metafile, report, correction;
};

// Lines of a text file with one line replaced; the protection line goes, so
// that readers take the file on trust (with a warning, or under -F).
std::string unprotected(const std::string& text, std::size_t index, const std::string& line) {
    auto lines = split_crlf(text);
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("CRC ", 0) == 0) continue;
        kept.push_back(i == index ? line : lines[i]);
    }
    return join_crlf(kept);
}

TEST(Hostile, NamesAndWordsInErrorReports) {
    damaged t;
    sandbox box;
    const std::string source = t.original;
    std::vector<std::string> report_lines;
    for (const std::string& name : hostile_names()) {
        report_lines.push_back("XAVRO error report: " + upper(name) + " 00A 3000");
        report_lines.push_back("XAVRO error report: README.TXT 00A /" + name + "/ 3000");
        report_lines.push_back("XAVRO error report: " + name + " 00A /" + name + "/ 3000");
    }
    for (const char* fields : {"README.TXT 000 3000", "README.TXT FFFFFFFFF 3000", "README.TXT 00A 4294967296",
                               "README.TXT 00A -1", "README.TXT 00A /x", "README.TXT", "", "README.TXT 00A //// 3000"})
        report_lines.push_back("XAVRO error report: " + std::string(fields));
    for (const std::string& line : report_lines) {
        SCOPED_TRACE(line);
        const std::string report = unprotected(t.report, 1, line);
        box.run({{"readme.err", report}, {"readme.txt", source}}, {"readme.err"}, sender_results);
        box.run({{"readme.err", report}, {"readme.e01", report}}, {"-j", "readme.err"}, join_results,
                {"readme.err", "readme.e01"});
    }

    // Lists that run past every bound, or never end.
    for (const std::string& list : std::vector<std::string>{
             "01\r\n" + std::string(300, 'F'), "FF\r\n000 FFF", "100\r\n000 FFF", "01\r\n1FF 200 FFFFFF FFF",
             "01\r\n000 001", std::string(5000, '0'), "01\r\n" + std::string(300, ' ') + "000 FFF"}) {
        SCOPED_TRACE(list.substr(0, 40));
        auto lines = split_crlf(t.report);
        std::string report = lines[0] + "\r\n" + lines[1] + "\r\n" + list + "\r\n";
        box.run({{"readme.err", report}, {"readme.txt", source}}, {"readme.err"}, sender_results);
        box.run({{"readme.err", report}, {"readme.e01", t.report}}, {"-j", "readme.err"}, join_results,
                {"readme.err", "readme.e01"});
    }
}

TEST(Hostile, NamesAndRecordsInCorrectionFiles) {
    damaged t;
    sandbox box;
    std::vector<std::string> start_lines;
    for (const std::string& name : hostile_names())
        start_lines.push_back("XAVRO correction: " + upper(name) + " 3000 00A [2A6341F5]");
    for (const char* fields :
         {"README.TXT 4294967296 00A", "README.TXT -1 FFFFFFFFFF [", "", "README.TXT 3000 000 [0]"})
        start_lines.push_back(std::string("XAVRO correction: ") + fields);
    for (const std::string& line : start_lines) {
        SCOPED_TRACE(line);
        box.run({{"readme.xmf", t.metafile}, {"readme.cor", unprotected(t.correction, 1, line)}}, {"readme.cor", "-F"},
                correction_results, {"readme.xmf"});
    }
    // A length 2^32 past the file's own names another file.
    const bounded_output wrapped = box.run(
        {{"readme.xmf", t.metafile},
         {"readme.cor", unprotected(t.correction, 1, "XAVRO correction: README.TXT 4294970296 00A [2A6341F5]")}},
        {"readme.cor", "-F"}, correction_results, {"readme.xmf"});
    EXPECT_EQ(wrapped.exit_code, 16) << wrapped.console;
    EXPECT_NE(wrapped.console.find("do not refer\nto the same original file!"), std::string::npos);
    EXPECT_TRUE(file_exists(box / "readme.xmf") && read_file(box / "readme.xmf") == t.metafile);

    // Records with part and line numbers past their bounds.
    const std::string head = split_crlf(t.correction)[0] + "\r\n" + split_crlf(t.correction)[1] + "\r\n";
    const std::string coded = split_crlf(t.correction).at(4);
    for (const std::string& records : std::vector<std::string>{
             " PFF:\r\n L1FF:\r\n" + coded, " P" + std::string(300, 'F') + ":\r\n L000:\r\n" + coded,
             " P01:\r\n L" + std::string(300, 'F') + ":\r\n" + coded, " P01:\r\n" + std::string(300, 'L'),
             " P01:\r\n L003:\r\n" + std::string(300, '\xDB'), " P01:\r\n L003:\r\n L003:\r\n L003:\r\n",
             std::string(" P01:\r\n L003:\r\n") + coded + "\r\n P00:\r\n"}) {
        SCOPED_TRACE(records.substr(0, 40));
        const bounded_output out = box.run({{"readme.xmf", t.metafile}, {"readme.cor", head + records + "\r\n"}},
                                           {"readme.cor", "-F"}, correction_results, {"readme.xmf"});
        // Whatever the correction did, the metafile is still one.
        if (out.exit_code != 0) {
            EXPECT_EQ(run_bounded({"readme.xmf"}, box.work()).exit_code, 0);
        }
    }
}

TEST(Hostile, StartLinesInALog) {
    sandbox box;
    std::string log = "Connected.\r\n";
    for (const std::string& name : hostile_names()) {
        for (const std::string& start : std::vector<std::string>{
                 " go_text. " + upper(name) + ".ERR", "go_text. " + name + ".COR", " go_info. " + name,
                 " go_XQ. 001 of 001 " + upper(name) + " 300", " go_XQ. 010 of 012 " + name,
                 " go_text. " + name + std::string(300, 'x') + ".ERR"}) {
            log += start + "\r\nsome line of it\r\n stop_text.\r\n";
        }
    }
    log += " go_text. " + std::string(300, '.') + "\r\n go_XQ." + std::string(300, '/') + "\r\n";
    const bounded_output out = box.run({{"capture.log", log}}, {"-x", "capture.log"}, extract_results);
    // Names that are passed over ("xavro", hidden ones) make the result say so.
    EXPECT_EQ(out.exit_code, 2) << out.console;
}

TEST(Hostile, BinaryNoise) {
    damaged t;
    sandbox box;
    for (const std::size_t size : {0u, 1u, 4u, 100u, 5000u, 70000u}) {
        SCOPED_TRACE("noise of " + std::to_string(size) + " bytes");
        std::string noise = random_bytes(size, static_cast<std::uint32_t>(size) + 11);
        // Noise full of the program's own marks reaches further.
        std::string marked;
        while (marked.size() < size)
            marked += " go_XQ. 001 of 001 TEST.TXT\r\n" + noise.substr(0, 40) + "\r\nXAVRO-index\n\xFF\xFF\xFF\xFF";
        for (const std::string& bytes : std::vector<std::string>{noise, marked.substr(0, size)}) {
            box.run({{"test.xav", bytes}}, {"test"}, decoding_results);
            box.run({{"test.p01", bytes}, {"test.p02", bytes}}, {"test", "-sysop"}, decoding_results);
            box.run({{"readme.err", bytes}, {"readme.txt", t.original}}, {"readme.err"}, sender_results);
            box.run({{"readme.err", bytes}, {"readme.e01", t.report}}, {"-j", "readme.err"}, join_results,
                    {"readme.err", "readme.e01"});
            box.run({{"readme.xmf", t.metafile}, {"readme.cor", bytes}}, {"readme.cor"}, correction_results,
                    {"readme.xmf"});
            box.run({{"readme.xmf", t.metafile}, {"readme.cor", bytes}}, {"readme.cor", "-F"}, correction_results,
                    {"readme.xmf"});
            box.run({{"capture.log", bytes}}, {"-x", "capture.log"}, extract_results);
            box.run({{"noise.xmf", bytes}}, {"noise.xmf"}, recreate_results);
            box.run({{"readme.xmf", bytes}, {"readme.cor", t.correction}}, {"readme"}, correction_results,
                    {"readme.xmf"});
            box.run({{"format.def", bytes}, {"readme.txt", t.original}}, {"readme.txt", "-tb", "format.def"},
                    {0, 1, 2});
        }
    }
}

// The metafile, the error report and the correction file of a damaged
// transfer, each cut at every length.
TEST(Hostile, ReportsCorrectionsAndMetafilesCutAtEveryLength) {
    damaged t;
    sandbox box;
    const std::size_t index_at = t.original.size();
    for (std::size_t length = 0; length < t.metafile.size(); length += length + 16 < index_at ? 53 : 1) {
        SCOPED_TRACE("metafile cut at " + std::to_string(length));
        const std::string cut = t.metafile.substr(0, length);
        const bounded_output out = box.run({{"readme.xmf", cut}}, {"readme.xmf"}, recreate_results);
        // Only what is still a whole index info is taken.
        if (length < t.metafile.size()) {
            EXPECT_EQ(out.exit_code, 7) << out.console;
        }
        box.run({{"readme.xmf", cut}, {"readme.cor", t.correction}}, {"readme"}, correction_results, {"readme.xmf"});
    }
    for (std::size_t length = 0; length <= t.report.size(); ++length) {
        SCOPED_TRACE("report cut at " + std::to_string(length));
        box.run({{"readme.err", t.report.substr(0, length)}, {"readme.txt", t.original}}, {"readme.err"},
                sender_results);
    }
    for (std::size_t length = 0; length <= t.correction.size(); length += 7) {
        SCOPED_TRACE("correction cut at " + std::to_string(length));
        box.run({{"readme.xmf", t.metafile}, {"readme.cor", t.correction.substr(0, length)}}, {"readme.cor", "-F"},
                correction_results, {"readme.xmf"});
    }
}

}  // namespace
}  // namespace xavro::testing
