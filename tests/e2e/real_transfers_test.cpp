// Transfers as users make them, over damaged paths and with files named by
// mailboxes and other systems: nothing a receiver holds is lost, names come
// back whole, and a job that did nothing never reports success.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2e/apply_support.h"
#include "e2e/decoder_sets.h"
#include "files/files.h"

namespace xavro::testing {
namespace {

// Every file of a directory with its bytes, to show that a run wrote nothing.
std::map<std::string, std::string> contents_of(const scratch_dir& dir) {
    std::map<std::string, std::string> contents;
    for (const std::string& name : list_dir(dir.path())) {
        struct stat info {};
        if (stat((dir / name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) contents[name] = read_file(dir / name);
        else contents[name] = "<directory>";
    }
    return contents;
}

bool has(const run_output& run, const std::string& text) { return run.console.find(text) != std::string::npos; }

// ---- files of this system are not encoded again ------------------------------

// A receiver holding parts, a correction file and a report of its own runs
// the program on one of them as if to decode it.
TEST(RealTransfers, FilesOfThisSystemAreNotEncoded) {
    scratch_dir sender;
    write_file(sender / "photo.jpg", random_bytes(20000, 131));
    ASSERT_EQ(run_xavro({"photo.jpg", "-s", "90"}, sender.path()).exit_code, 0);  // 4 parts

    scratch_dir received;
    for (const char* part : {"photo.p01", "photo.p02", "photo.p03", "photo.p04"})
        write_file(received / part, read_file(sender / part));
    write_file(received / "letter.txt", "Dear sysop,\r\nthe parts come next.\r\n");
    write_file(received / "msg1.txt", read_file(sender / "photo.p02"));
    // A receiver's report and a correction, saved under names of their own.
    auto spoiled = split_crlf(read_file(received / "photo.p03"));
    for (int column : {5, 30, 50}) spoiled.at(4)[static_cast<std::size_t>(column)] ^= 0x01;
    scratch_dir other;
    for (const char* part : {"photo.p01", "photo.p02", "photo.p04"}) write_file(other / part, read_file(sender / part));
    write_file(other / "photo.p03", join_crlf(spoiled));
    ASSERT_EQ(run_xavro({"photo"}, other.path()).exit_code, 11);
    write_file(sender / "photo.err", read_file(other / "photo.err"));
    ASSERT_EQ(run_xavro({"photo.err"}, sender.path()).exit_code, 0);
    write_file(received / "photo.e01", read_file(other / "photo.err"));
    write_file(received / "fromsend.txt", read_file(sender / "photo.cor"));

    struct file_case {
        std::string name;
        std::string says;
        std::string advice;
    };
    const std::vector<file_case> cases = {
        {"photo.p02", "'photo.p02' is an encoded file of this program", "run 'xavro photo'"},
        {"photo.p04", "'photo.p04' is an encoded file of this program", "run 'xavro photo.p04 -c'"},
        // A part saved from a mail under a name of its own: the advice names its set.
        {"msg1.txt", "It holds part 2 of 4 of 'photo'.",
         "save it as 'photo.p02'\nbeside the other parts and run 'xavro photo'"},
        {"fromsend.txt", "'fromsend.txt' is a correction file of this program", "run 'xavro fromsend.cor'"},
        {"photo.e01", "'photo.e01' is an error report of this program", "run 'xavro photo.err'"},
    };
    const auto before = contents_of(received);
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.name);
        const run_output run = run_xavro({c.name}, received.path());
        EXPECT_EQ(run.exit_code, 1) << run.console;
        EXPECT_TRUE(has(run, c.says)) << run.console;
        EXPECT_TRUE(has(run, c.advice)) << run.console;
        EXPECT_TRUE(has(run, "To encode it all the same, add -f. Break.")) << run.console;
        EXPECT_FALSE(has(run, "overwritten")) << run.console;
        EXPECT_EQ(contents_of(received), before);
    }
    // A plain file is encoded as ever; with -f so is a file of this system.
    EXPECT_EQ(run_xavro({"letter.txt"}, received.path()).exit_code, 0);
    EXPECT_TRUE(file_exists(received / "letter.xav"));
    const run_output forced = run_xavro({"fromsend.txt", "-f"}, received.path());
    EXPECT_EQ(forced.exit_code, 0) << forced.console;
    EXPECT_TRUE(file_exists(received / "fromsend.xav"));
    // The parts are still those received, and still decode.
    EXPECT_EQ(run_xavro({"photo"}, received.path()).exit_code, 0);
    EXPECT_EQ(read_file(received / "photo.jpg"), read_file(sender / "photo.jpg"));
}

// A plain file named like a part: the run stops before any part is written,
// so an older part 1 beside it keeps its bytes and nothing claims to have
// been overwritten.
TEST(RealTransfers, OverwrittenIsSaidOnlyOfFilesReplaced) {
    scratch_dir dir;
    const std::string bytes = random_bytes(3000, 132);
    write_file(dir / "data.p01", "an older file\r\n");
    write_file(dir / "data.p02", bytes);
    const run_output run = run_xavro({"data.p02", "-s", "16"}, dir.path());
    EXPECT_EQ(run.exit_code, 2) << run.console;
    EXPECT_FALSE(has(run, "overwritten")) << run.console;
    EXPECT_TRUE(has(run, "'data.p02' is being read: its parts would be written over it.")) << run.console;
    EXPECT_EQ(read_file(dir / "data.p02"), bytes);
    EXPECT_EQ(read_file(dir / "data.p01"), "an older file\r\n");  // the stop comes before any part is written
}

// A decoding or correction that finishes under the name of an older file
// says it overwrote that file only once it has: when the finished file
// cannot take the name, the older one is still there and nothing claims
// otherwise.
TEST(RealTransfers, OverwrittenIsSaidOnlyOnceTheFileIsReplaced) {
    struct finish_case {
        std::string job;
        std::vector<std::string> args;
        int failed_result;  // when the finished file cannot take its name
        std::string says;   // then
    };
    const std::vector<finish_case> cases = {
        {"decoding", {"readme"}, 1, "'readme.txt': Can't create. Break."},
        {"correction", {"readme.cor"}, 1, "'readme.txt': Can't create. Break."},
    };
    for (const finish_case& c : cases) {
        for (const bool rename_fails : {true, false}) {
            SCOPED_TRACE(c.job + (rename_fails ? ", rename fails" : ""));
            if (rename_fails && XAVRO_UNDER_EMULATOR) {
                std::printf("not under qemu-user: %s, rename fails (needs a seccomp filter)\n", c.job.c_str());
                continue;
            }
            transfer t(20000);
            for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
            if (c.job == "correction") {
                t.spoil_line("readme.p02", 5);
                t.report_and_correct();
            }
            write_file(t.receiver / "readme.txt", "an older file\r\n");
            run_limits limits;
            // Windows refuses to rename over, or remove, a file that another
            // program holds open without sharing its deletion: the older
            // file is held so while the run tries.
            limits.failing_rename = rename_fails && !XAVRO_TEST_ON_WINDOWS;
            const int holder = rename_fails && XAVRO_TEST_ON_WINDOWS
                                   ? open((t.receiver / "readme.txt").c_str(), O_RDONLY | O_CLOEXEC)
                                   : -1;
            const run_output run = run_xavro_limited(c.args, t.receiver.path(), limits);
            if (holder >= 0) close(holder);
            if (rename_fails) {
                EXPECT_EQ(run.exit_code, c.failed_result) << run.console;
                EXPECT_TRUE(has(run, c.says)) << run.console;
                EXPECT_FALSE(has(run, "overwritten")) << run.console;
                EXPECT_EQ(read_file(t.receiver / "readme.txt"), "an older file\r\n");
                // Neither the copy beside the name, the unfinished metafile
                // nor the lock outlives the run.
                for (const std::string& name : list_dir(t.receiver.path()))
                    EXPECT_NE(name.back(), '$') << name << " left behind";
            } else {
                EXPECT_EQ(run.exit_code, 0) << run.console;
                EXPECT_TRUE(has(run, "Existing 'readme.txt' overwritten with new file.")) << run.console;
                EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
            }
        }
    }
}

// ---- the corrected file keeps its full name ---------------------------------

TEST(RealTransfers, CorrectedFileKeepsItsLongName) {
    for (const std::string long_name : {"tools.tar.gz", "My Holiday Photo.png"}) {
        SCOPED_TRACE(long_name);
        scratch_dir sender, receiver;
        const std::string bytes = random_bytes(9000, 133);
        write_file(sender / long_name, bytes);
        ASSERT_EQ(run_xavro({long_name}, sender.path()).exit_code, 0);
        const std::string base = long_name == "tools.tar.gz" ? "tools_ta" : "my_holid";
        for (const char* ext : {".p01", ".p02"}) write_file(receiver / (base + ext), read_file(sender / (base + ext)));
        auto lines = split_crlf(read_file(receiver / (base + ".p02")));
        for (int column : {5, 30, 50}) lines.at(3)[static_cast<std::size_t>(column)] ^= 0x01;
        write_file(receiver / (base + ".p02"), join_crlf(lines));
        ASSERT_EQ(run_xavro({base}, receiver.path()).exit_code, 11);
        write_file(sender / (base + ".err"), read_file(receiver / (base + ".err")));
        ASSERT_EQ(run_xavro({base + ".err"}, sender.path()).exit_code, 0);
        write_file(receiver / (base + ".cor"), read_file(sender / (base + ".cor")));

        const run_output run = run_xavro({base}, receiver.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        ASSERT_TRUE(file_exists(receiver / long_name)) << run.console;
        EXPECT_EQ(read_file(receiver / long_name), bytes);
        EXPECT_TRUE(has(run, "Correction successful! '" + long_name + "'")) << run.console;
    }
}

// A metafile begun from a later part knows the file by its short name only.
// Part 1, read later, brings the long name, which the finished file takes
// with the guards of a decoding: a name that is no file's, or is one of the
// job's own, leaves the short name.
TEST(RealTransfers, PartOneReadLaterGivesTheLongName) {
    enum class part_one {
        whole,
        // First with a line beyond repair, then again with its extended-name
        // line beyond repair: the name waits in the metafile.
        twice,
        // Without its extended-name line: the data line after the header
        // is still a data line.
        name_line_lost,
    };
    struct late_case {
        const char* what;
        std::string long_name;
        std::string saved_as;
        part_one comes;
    };
    const late_case cases[] = {
        {"part 1 completes the file", "tools.tar.gz", "tools.tar.gz", part_one::whole},
        {"the name kept while lines stay missing", "tools.tar.gz", "tools.tar.gz", part_one::twice},
        {"the name line lost on the way", "tools.tar.gz", "tools_ta.gz", part_one::name_line_lost},
        // Its characters pass a data line's check too, as the line of number
        // 37: taken for that line, they would be written in its place.
        {"a name line that reads as a data line as well", "report_14037.txt", "report_14037.txt", part_one::whole},
        {"a name that is no file's", "..", "tools_ta.gz", part_one::whole},
        {"the metafile's own name", "tools_ta.xmf", "tools_ta.gz", part_one::whole},
    };
    const std::string bytes = random_bytes(20000, 71);
    for (const late_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        set_options options;
        options.long_name = c.long_name;
        options.header_name = "TOOLS_TA.GZ";
        options.lines_per_part = 90;
        const std::vector<part_lines> set = encode_set(bytes, options);
        ASSERT_EQ(set.size(), 4u);
        const auto put_part = [&](int part, const part_lines& lines) {
            write_file(dir / part_file_name("tools_ta", part, 4), join_lines(lines));
        };
        put_part(3, set[2]);
        ASSERT_EQ(run_xavro({"tools_ta.p03", "-sysop"}, dir.path()).exit_code, 11);
        put_part(2, set[1]);
        put_part(4, set[3]);
        if (c.comes == part_one::twice) {
            part_lines spoiled = set[0];
            for (int column : {5, 30, 50}) spoiled.at(first_data_line(1) + 3)[static_cast<std::size_t>(column)] ^= 0x01;
            put_part(1, spoiled);
            const run_output first = run_xavro({"tools_ta"}, dir.path());
            ASSERT_EQ(first.exit_code, 11) << first.console;
            EXPECT_TRUE(contains(read_file(dir / "tools_ta.err"), " /" + c.long_name + "/ "));
            part_lines nameless = set[0];
            for (int column : {5, 30, 50}) nameless.at(1)[static_cast<std::size_t>(column)] ^= 0x01;
            put_part(1, nameless);
        } else if (c.comes == part_one::name_line_lost) {
            part_lines nameless = set[0];
            nameless.erase(nameless.begin() + 1);
            put_part(1, nameless);
        } else {
            put_part(1, set[0]);
        }

        const run_output run = run_xavro({"tools_ta"}, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_TRUE(has(run, "Correction successful! '" + c.saved_as + "'")) << run.console;
        EXPECT_TRUE(file_exists(dir / c.saved_as) && read_file(dir / c.saved_as) == bytes) << run.console;
    }
}

// ---- joining that joined nothing ----------------------------------------------

TEST(RealTransfers, JoinThatJoinedNothingFails) {
    scratch_dir dir;
    write_file(dir / "a.err",
               " go_text. A.ERR\r\nXAVRO error report: A.TXT 028 20000\r\n01\r\n000 FFF\r\n"
               "00\r\n________\r\n stop_text.\r\n");
    const auto before = contents_of(dir);
    struct join_case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<join_case> cases = {
        {{"x.err", "-j"}, "'x.err': Can't open. Break."},
        {{"a.err", "-j"}, "No error report joined to 'a.err': looked for 'a.e01' through 'a.e05'."},
    };
    for (const join_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, 2) << run.console;
        EXPECT_TRUE(has(run, c.says)) << run.console;
        EXPECT_EQ(contents_of(dir), before);
    }
}

// ---- a directory is never taken for a file -------------------------------------

TEST(RealTransfers, DirectoryIsNeverTakenForAFile) {
    transfer t(20000);
    for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
    t.spoil_line("readme.p02", 5);
    ASSERT_EQ(run_xavro({"readme"}, t.receiver.path()).exit_code, 11);  // metafile and report
    const scratch_dir& dir = t.receiver;
    write_file(dir / "t.txt", "a short text\r\n");
    for (const char* name : {"outdir", "logdir", "rep.err", "other.err", "readme.c01", "pics.d"})
        ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0);

    struct directory_case {
        std::vector<std::string> args;
        std::string directory;
    };
    const std::vector<directory_case> cases = {
        {{"-y", "t.txt", "-tb", "outdir"}, "outdir"},      // format file
        {{"logdir", "-x"}, "logdir"},                      // log to extract from
        {{"rep.err"}, "rep.err"},                          // report to answer
        {{"readme.err", "other.err", "-j"}, "other.err"},  // report to join
        {{"other.err", "-j"}, "other.err"},                // first report of a join
        {{"readme.c01"}, "readme.c01"},                    // correction file
        {{"pics.d"}, "pics.d"},                            // source to encode
        {{".."}, ".."},                                    // the same, as a shell names it
        {{"outdir/"}, "outdir/"},                          // set to decode, completed by the shell
    };
    const auto before = contents_of(dir);
    for (const directory_case& c : cases) {
        SCOPED_TRACE(c.directory);
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, 2) << run.console;
        EXPECT_TRUE(has(run, "'" + as_printed(c.directory) + "' is a directory. Break.")) << run.console;
        EXPECT_EQ(count_of(run.console, "Break."), 1) << run.console;
        EXPECT_EQ(contents_of(dir), before);
    }
}

// ---- a correction never goes past the last file receivers read ------------------

TEST(RealTransfers, CorrectionStopsAtTheLastContinuationFile) {
    scratch_dir sender;
    write_file(sender / "big.dat", random_bytes(400 * 62, 134));
    // A report that asks for 300 of the 400 lines (two parts of 200).
    std::string list;
    for (int part = 1; part <= 2; ++part) {
        char number[8];
        std::snprintf(number, sizeof number, "%02X\r\n", part);
        list += number;
        for (int line = 0; line < 150; ++line) {
            std::snprintf(number, sizeof number, "%03X ", line);
            list += number;
        }
        list += "FFF\r\n";
    }
    write_file(sender / "big.err", " go_text. BIG.ERR\r\nXAVRO error report: BIG.DAT 0C8 24800\r\n" + list +
                                       "00\r\n________\r\n stop_text.\r\n");
    ASSERT_EQ(text_file_crc(sender / "big.err", "XA", "00\n", crc_use::protect), result_code::ok);

    // At most one line per correction file (the first is full with its part
    // line already): big.cor through big.cff carry 255 lines.
    const run_output run = run_xavro({"big.err", "-s", "1"}, sender.path());
    EXPECT_EQ(run.exit_code, 1) << run.console;
    EXPECT_TRUE(has(run, "45 listed lines did not fit into 'big.cor' through 'big.cff'")) << run.console;
    EXPECT_TRUE(has(run, "a larger -s")) << run.console;
    EXPECT_TRUE(has(run, "again whole with -r")) << run.console;
    EXPECT_FALSE(file_exists(sender / "big.c100"));
    for (const char* name : {"big.cor", "big.c01", "big.cfe", "big.cff"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(file_exists(sender / name));
        EXPECT_EQ(text_file_crc(sender / name, "XAVRO corr", " P00:\n", crc_use::verify), result_code::ok);
    }
    EXPECT_NE(read_file(sender / "big.cff").find(" P02:\r\n L068:\r\n"), std::string::npos);
}

// ---- long names survive the round trip -------------------------------------------

// A name longer than the extended-name line holds loses the end of its stem,
// never its extension; the sender still finds the file a report names by
// the cut name.
TEST(RealTransfers, LongNameKeepsItsExtensionAndIsFoundBySender) {
    const std::string long_name = "Ein sehr langer Dateiname vom Urlaub am Meer im Sommer Samstag 2026.jpg";
    const std::string cut_name = long_name.substr(0, 56) + ".jpg";
    ASSERT_GT(long_name.size(), 60u);
    scratch_dir sender, clean, damaged;
    const std::string bytes = random_bytes(9000, 135);
    write_file(sender / long_name, bytes);
    write_file(sender / "Ein sehr langer Dateiname.txt", bytes);  // same length, other name
    ASSERT_EQ(run_xavro({long_name}, sender.path()).exit_code, 0);
    for (const char* part : {"ein_sehr.p01", "ein_sehr.p02"}) {
        write_file(clean / part, read_file(sender / part));
        write_file(damaged / part, read_file(sender / part));
    }
    const run_output decoded = run_xavro({"ein_sehr"}, clean.path());
    EXPECT_EQ(decoded.exit_code, 0) << decoded.console;
    EXPECT_EQ(read_file(clean / cut_name), bytes);

    auto lines = split_crlf(read_file(damaged / "ein_sehr.p02"));
    for (int column : {5, 30, 50}) lines.at(3)[static_cast<std::size_t>(column)] ^= 0x01;
    write_file(damaged / "ein_sehr.p02", join_crlf(lines));
    ASSERT_EQ(run_xavro({"ein_sehr"}, damaged.path()).exit_code, 11);
    write_file(sender / "ein_sehr.err", read_file(damaged / "ein_sehr.err"));
    const run_output answered = run_xavro({"ein_sehr.err"}, sender.path());
    ASSERT_EQ(answered.exit_code, 0) << answered.console;
    write_file(damaged / "ein_sehr.cor", read_file(sender / "ein_sehr.cor"));
    const run_output corrected = run_xavro({"ein_sehr"}, damaged.path());
    EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
    EXPECT_EQ(read_file(damaged / cut_name), bytes);

    // Two files the cut name may stand for: the sender takes neither.
    write_file(sender / (long_name.substr(0, 56) + " Sonntag.jpg"), random_bytes(9000, 136));
    const run_output ambiguous = run_xavro({"ein_sehr.err"}, sender.path());
    EXPECT_EQ(ambiguous.exit_code, 2) << ambiguous.console;
    EXPECT_TRUE(has(ambiguous, "'" + cut_name + "' not found. Break.")) << ambiguous.console;
}

// ---- a damaged correction file still helps -----------------------------------------

TEST(RealTransfers, DamagedCorrectionAppliesItsIntactLines) {
    transfer t(20000);
    for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
    t.spoil_line("readme.p01", 5);
    t.spoil_line("readme.p02", 5);
    t.spoil_line("readme.p03", 3);
    t.report_and_correct();
    const std::string metafile = read_file(t.receiver / "readme.xmf");
    const std::string correction = read_file(t.receiver / "readme.cor");

    // One changed character where the path spoils it; what -f can still use.
    struct damage_case {
        std::string where;
        std::string before, after;  // the text changed in the correction file
        int forced_result;
        bool part_two_left;  // the lines under the damaged part line stay missing
    };
    const std::size_t coded = correction.find(" L005:\r\n") + 8;
    const std::size_t crc = correction.find("CRC ") + 4;
    const std::vector<damage_case> cases = {
        {"coded line", correction.substr(coded + 10, 1), correction[coded + 10] == 'A' ? "B" : "A", 0, false},
        {"part line", " P02:", " P0Z:", 16, true},
        {"CRC line", correction.substr(crc, 1), correction[crc] == '1' ? "2" : "1", 0, false},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.where);
        std::string damaged = correction;
        const std::size_t at = c.where == "part line"  ? damaged.find(c.before)
                               : c.where == "CRC line" ? crc
                                                       : coded + 10;
        damaged.replace(at, c.before.size(), c.after);
        for (const bool forced : {false, true}) {
            SCOPED_TRACE(forced ? "-f" : "without -f");
            write_file(t.receiver / "readme.xmf", metafile);
            write_file(t.receiver / "readme.cor", damaged);
            std::vector<std::string> args = {"readme.cor"};
            if (forced) args.push_back("-f");
            const run_output run = run_xavro(args, t.receiver.path());
            if (!forced) {
                // The parts carried the check of the whole file: that check
                // has the last word, so the lines are used without -f.
                EXPECT_EQ(run.exit_code, c.forced_result) << run.console;
                EXPECT_TRUE(has(run, "Its lines that pass their own checks are applied")) << run.console;
                continue;
            }
            EXPECT_EQ(run.exit_code, c.forced_result) << run.console;
            if (c.forced_result == 0) {
                EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
                std::remove((t.receiver / "readme.txt").c_str());
            } else {
                const std::string report = read_file(t.receiver / "readme.err");
                EXPECT_NE(report.find("\r\n02\r\n005 FFF"), std::string::npos) << report;
                EXPECT_EQ(report.find("\r\n01\r\n"), std::string::npos) << report;
                EXPECT_EQ(report.find("\r\n03\r\n"), std::string::npos) << report;
            }
        }
    }
}

// ---- names found whatever their case -----------------------------------------------

// Parts and correction files saved in upper case by a mailbox or a DOS
// program are found under every spelling of the name; what the program
// writes stays lower case.
TEST(RealTransfers, NamesAreFoundWhateverTheirCase) {
    transfer t(20000);
    for (const std::string typed : {"readme", "README", "README.P01"}) {
        SCOPED_TRACE(typed);
        scratch_dir dir;
        for (const char* part : {"p01", "p02", "p03"})
            write_file(dir / (std::string("README.") + to_upper(part)),
                       read_file(t.sender / ("readme." + std::string(part))));
        const run_output run = run_xavro({typed}, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(read_file(dir / "readme.txt"), t.original);
    }

    // A damaged set, then its correction file saved as README.COR.
    for (const char* part : {"p01", "p02", "p03"})
        write_file(t.receiver / (std::string("README.") + to_upper(part)),
                   read_file(t.sender / ("readme." + std::string(part))));
    auto lines = split_crlf(read_file(t.receiver / "README.P02"));
    for (int column : {5, 30, 50}) lines.at(6)[static_cast<std::size_t>(column)] ^= 0x01;
    write_file(t.receiver / "README.P02", join_crlf(lines));
    ASSERT_EQ(run_xavro({"README"}, t.receiver.path()).exit_code, 11);
    EXPECT_TRUE(file_exists(t.receiver / "readme.err"));
    EXPECT_TRUE(file_exists(t.receiver / "readme.xmf"));
    t.send_back("readme.err");
    ASSERT_EQ(run_xavro({"readme.err"}, t.sender.path()).exit_code, 0);
    write_file(t.receiver / "README.COR", read_file(t.sender / "readme.cor"));
    const run_output corrected = run_xavro({"readme"}, t.receiver.path());
    EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);

    // The exact name wins over a variant; two variants and no exact name:
    // neither is taken.
    if (XAVRO_TEST_ON_WINDOWS)
        GTEST_SKIP() << "the rest needs names that differ only in case (Windows file names ignore case)";
    scratch_dir both;
    write_file(both / "readme.xav", read_file(t.sender / "readme.p01"));  // the wrong file, exactly named
    write_file(both / "readme.p01", read_file(t.sender / "readme.p01"));
    write_file(both / "README.P01", "noise\r\n");
    for (const char* part : {"readme.p02", "readme.p03"}) write_file(both / part, read_file(t.sender / part));
    EXPECT_EQ(run_xavro({"readme"}, both.path()).exit_code, 0);
    scratch_dir two;
    write_file(two / "README.P01", read_file(t.sender / "readme.p01"));
    write_file(two / "Readme.P01", read_file(t.sender / "readme.p01"));
    const run_output ambiguous = run_xavro({"readme"}, two.path());
    EXPECT_EQ(ambiguous.exit_code, 2) << ambiguous.console;
    EXPECT_TRUE(has(ambiguous, "which differ only in case. Neither is used")) << ambiguous.console;
    EXPECT_FALSE(file_exists(two / "readme.txt"));
}

// The metafile, reports and correction files of one damaged transfer, saved
// under names in other cases, are found by every job that reads them; where
// a job writes a report beside one held in another case, it takes the next
// number rather than hide the user's file.
TEST(RealTransfers, MetafilesAndReportsAreFoundWhateverTheirCase) {
    transfer t(20000);
    for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
    t.spoil_line("readme.p02", 5);
    t.report_and_correct();
    const std::map<std::string, std::string> content = {
        {"metafile", read_file(t.receiver / "readme.xmf")},
        {"report", read_file(t.receiver / "readme.err")},
        {"correction", read_file(t.receiver / "readme.cor")},
        {"part 2", read_file(t.sender / "readme.p02")},
        {"original", t.original},
        {"sent part 1", read_file(t.sender / "readme.p01")},
        {"sent part 3", read_file(t.sender / "readme.p03")},
    };
    struct lookup_case {
        std::string what;
        std::map<std::string, std::string> files;  // name: content
        std::vector<std::string> args;
        int result;
        std::string says;
        std::string made;  // a file the run must leave (empty: none)
        std::string not_made = {};
        // Where the file system ignores case (Windows), the name typed opens
        // the file and is the one the messages give; two names differing
        // only in case cannot both be there.
        std::string says_where_case_is_ignored = {};
        bool needs_case_sensitive_names = false;
    };
    const std::vector<lookup_case> cases = {
        {"automagic job, metafile and correction file in upper case",
         {{"README.XMF", "metafile"}, {"README.COR", "correction"}},
         {"readme"},
         0,
         "Correction successful!",
         "readme.txt"},
        {"correction job, metafile in upper case",
         {{"README.XMF", "metafile"}, {"readme.cor", "correction"}},
         {"readme.cor"},
         0,
         "Correction successful!",
         "readme.txt"},
        {"re-reading parts, metafile and part in upper case",
         {{"README.XMF", "metafile"}, {"README.P02", "part 2"}},
         {"readme.xmf", "-c"},
         0,
         "Correction successful!",
         "readme.txt"},
        {"re-reading parts, typed in upper case",
         {{"README.XMF", "metafile"}, {"readme.p02", "part 2"}},
         {"README.XMF", "-c"},
         0,
         "Correction successful!",
         "readme.txt"},
        {"report recreated from the metafile",
         {{"README.XMF", "metafile"}},
         {"readme.xmf"},
         0,
         "Error report has been recreated from 'README.XMF'.",
         "readme.err",
         {},
         "Error report has been recreated from 'readme.xmf'."},
        {"report answered by the sender",
         {{"README.ERR", "report"}, {"readme.txt", "original"}},
         {"readme.err"},
         0,
         "Source file: 'readme.txt'",
         "readme.cor"},
        {"reports joined",
         {{"README.ERR", "report"}, {"README.E01", "report"}},
         {"readme.err", "-j"},
         0,
         "'README.E01' has been joined to 'README.ERR'.",
         "",
         {},
         "'readme.e01' has been joined to 'readme.err'."},
        {"two reports joined",
         {{"README.ERR", "report"}, {"Other.Err", "report"}},
         {"readme.err", "other.err", "-j"},
         0,
         "'Other.Err' has been joined to 'README.ERR'.",
         "",
         {},
         "'other.err' has been joined to 'readme.err'."},
        {"report extracted beside one in upper case",
         {{"README.ERR", "report"}, {"capture.txt", "report"}},
         {"capture.txt", "-x"},
         0,
         "readme.e01",
         "readme.e01",
         "readme.err",
         {},
         true},
        {"two metafiles differing in case",
         {{"README.XMF", "metafile"}, {"Readme.xmf", "metafile"}},
         {"readme.cor"},
         2,
         "which differ only in case. Neither is used",
         "",
         "readme.txt",
         {},
         true},
        {"decoding beside two metafiles differing in case",
         {{"README.XMF", "metafile"},
          {"Readme.xmf", "metafile"},
          {"readme.p01", "sent part 1"},
          {"readme.p02", "part 2"},
          {"readme.p03", "sent part 3"}},
         {"readme"},
         2,
         "which differ only in case. Neither is used",
         "",
         "readme.txt",
         {},
         true},
    };
    bool cases_left_out = false;
    for (lookup_case c : cases) {
        SCOPED_TRACE(c.what);
        if (XAVRO_TEST_ON_WINDOWS && c.needs_case_sensitive_names) {
            cases_left_out = true;
            continue;
        }
        if (XAVRO_TEST_ON_WINDOWS && !c.says_where_case_is_ignored.empty()) c.says = c.says_where_case_is_ignored;
        scratch_dir dir;
        for (const auto& [name, what] : c.files) write_file(dir / name, content.at(what));
        const auto before = contents_of(dir);
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        EXPECT_TRUE(has(run, c.says)) << run.console;
        if (!c.made.empty()) {
            EXPECT_TRUE(file_exists(dir / c.made)) << run.console;
        }
        if (c.made == "readme.txt" && file_exists(dir / c.made)) {
            EXPECT_EQ(read_file(dir / "readme.txt"), t.original);
        }
        if (!c.not_made.empty()) {
            EXPECT_FALSE(file_exists(dir / c.not_made)) << run.console;
        }
        // Two variants: neither is taken, nor is a third one made.
        if (c.result == 2) {
            EXPECT_EQ(contents_of(dir), before);
        }
    }
    if (cases_left_out)
        GTEST_SKIP() << "cases of names differing only in case need a file system that tells them apart";
}

}  // namespace
}  // namespace xavro::testing
