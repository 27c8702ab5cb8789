// Option values as users get them wrong, and -sb as the mailbox's limit on
// the size of every message: what the run says, and what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// Runs the encoder on tables of option lists and judges it by console text, exit code and the
// files left in a scratch directory. The first test feeds values that are no use and compares the
// whole directory listing, so a stray output file fails as well as a missing one. The second takes
// -sb through a round trip: encode, measure the files, drop some parts, let the receiver write a
// report, answer it under the same limit and measure the correction files too.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::uintmax_t size_of(const std::string& path) { return std::filesystem::file_size(path); }

// A value that is no value gets one line naming the option, the value and
// what is used instead; where nothing sensible is left, the run stops (1)
// and writes nothing.
TEST(OptionValues, NoValueIsSaidWithWhatIsUsed) {
    struct value_case {
        std::vector<std::string> args;
        int result;
        // Has to follow directly on a line that ends in ']', so another message printed in between
        // fails the case.
        std::string said;
        std::vector<std::string> written;  // besides photo.jpg
    };
    // The line count used instead depends on the option: 512 after a bad -s, 138 after a bad -sp
    // or -sb, but a valid -s given beside a bad -sp stays in force. At 62 bytes a line the 300
    // bytes of photo.jpg make 5 lines: one photo.xav at 138 or 512 lines per part, three parts at
    // 2. With '-t /ex' the smallest usable -sb rises from 355 to 360, the 5 bytes of '/ex' and its
    // CR LF.
    const value_case cases[] = {
        {{"-s", "Field Day 2026.jpg"},
         1,
         "\a-s 'Field Day 2026.jpg' is no number of lines (1 to 512): 512 lines per part are used.\n"
         "\aNo file named: 'Field Day 2026.jpg' went as the value of -s. Break.\n",
         {}},
        {{"-sb", "5000", "-sp", "photo.jpg"},
         1,
         "\a-sp 'photo.jpg' is no number of parts (1 to 255): files of at most 5000 bytes are used.\n"
         "\aNo file named: 'photo.jpg' went as the value of -sp. Break.\n",
         {}},
        {{"-s", "abc", "photo.jpg"},
         0,
         "\a-s 'abc' is no number of lines (1 to 512): 512 lines per part are used.\n",
         {"photo.xav"}},
        {{"photo.jpg", "-s", "0"},
         0,
         "\a-s '0' is no number of lines (1 to 512): 512 lines per part are used.\n",
         {"photo.xav"}},
        {{"photo.jpg", "-s", "-3"},
         0,
         "\a-s '-3' is no number of lines (1 to 512): 512 lines per part are used.\n",
         {"photo.xav"}},
        {{"photo.jpg", "-s", "900"},
         0,
         "\a-s 900: a part holds at most 512 lines; 512 lines per part are used.\n",
         {"photo.xav"}},
        {{"photo.jpg", "-s"}, 0, "\a-s without a number of lines: 512 lines per part are used.\n", {"photo.xav"}},
        {{"photo.jpg", "-s", "2", "-sp", "many"},
         0,
         "\a-sp 'many' is no number of parts (1 to 255): 2 lines per part are used.\n",
         {"photo.p01", "photo.p02", "photo.p03"}},
        {{"photo.jpg", "-sp", "0"},
         0,
         "\a-sp '0' is no number of parts (1 to 255): 138 lines per part are used.\n",
         {"photo.xav"}},
        {{"photo.jpg", "-sb", "big"},
         0,
         "\a-sb 'big' is no number of bytes: 138 lines per part are used.\n",
         {"photo.xav"}},
        {{"photo.jpg", "-sb", "0"}, 1, "\a-sb '0': no file can be that small. Break.\n", {}},
        {{"photo.jpg", "-sb", "354"},
         1,
         "\a-sb 354: a file of at most 354 bytes holds no line (it takes at least 355). Break.\n",
         {}},
        {{"photo.jpg", "-sb", "359", "-t", "/ex"},
         1,
         "\a-sb 359: a file of at most 359 bytes holds no line (it takes at least 360). Break.\n",
         {}},
        {{"photo.jpg", "-s", "2", "-r", "two"},
         0,
         "\a-r 'two' is no range of parts: every part is written.\n",
         {"photo.p01", "photo.p02", "photo.p03"}},
    };
    for (const value_case& c : cases) {
        std::string line = "xavro";
        for (const std::string& arg : c.args) line += " " + arg;
        SCOPED_TRACE(line);
        scratch_dir dir;
        write_file(dir / "photo.jpg", random_bytes(300, 7));
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, c.result) << run.console;
        EXPECT_TRUE(contains(run.console, "]\n" + c.said)) << run.console;
        EXPECT_FALSE(contains(run.console, "Commands (more exact descriptions")) << "no help in place of a run";
        std::vector<std::string> expected = c.written;
        expected.push_back("photo.jpg");
        // The vectors are compared element by element, and photo.jpg, added last, sorts before
        // photo.p01 and photo.xav.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list_dir(dir.path()), expected);
    }
}

// No file the run writes is larger than -sb: parts with head and foot lines
// and termination line, recovery files, and the correction files that
// answer a report with the same -sb; the largest is near the limit, so
// that the limit is not met by making files needlessly small.
TEST(OptionValues, SizeInBytesIsTheLargestFileOfTheRun) {
    struct ceiling_case {
        long ceiling;
        std::vector<std::string> options;
        std::string format;  // format.def, when not empty
    };
    // 355 is the smallest limit that still holds a line, as the case of 354 in the test above
    // shows.
    const ceiling_case cases[] = {
        {5000, {}, ""},
        {5000, {"-t", "/ex"}, ""},
        {5000, {"-fec", "10", "-t", "/ex"}, ""},
        {5000, {"-p", "-fec", "20"}, ""},
        {3000, {"-tb", "-t", "/ex"}, "@@TOP\nTo: ALL @ WW  %N of %q\nSubject: %O\n@@BOTTOM\n-- end of %n\n"},
        {355, {}, ""},
    };
    for (const ceiling_case& c : cases) {
        std::string line = "-sb " + std::to_string(c.ceiling);
        for (const std::string& arg : c.options) line += " " + arg;
        SCOPED_TRACE(line);
        scratch_dir sender, receiver;
        // At a limit of 355 a file has room for one line. 30000 bytes would be 484 lines and as
        // many parts, beyond the 255 that -sp allows; 400 bytes need only 7.
        const std::string data = random_bytes(c.ceiling == 355 ? 400 : 30000, 11);
        write_file(sender / "field.jpg", data);
        if (!c.format.empty()) write_file(sender / "format.def", c.format);
        std::vector<std::string> args = {"field.jpg", "-sb", std::to_string(c.ceiling)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const run_output encoded = run_xavro(args, sender.path());
        ASSERT_EQ(encoded.exit_code, 0) << encoded.console;

        std::uintmax_t largest = 0;
        for (const std::string& name : list_dir(sender.path())) {
            // These two were put there by the test, and the source is larger than the limit by
            // design.
            if (name == "field.jpg" || name == "format.def") continue;
            // Measured before the skip below, so that parts lost on the way count too. Those are
            // the ones whose number ends in 2, 4, 6 or 8; field.p0a, for example, still arrives.
            EXPECT_LE(size_of(sender / name), static_cast<std::uintmax_t>(c.ceiling)) << name;
            largest = std::max(largest, size_of(sender / name));
            // Every second part goes missing on the way.
            if (name.size() == 9 && name.compare(0, 7, "field.p") == 0 &&
                std::string("2468").find(name[8]) != std::string::npos)
                continue;
            std::filesystem::copy_file(sender / name, receiver / name);
        }
        // At most 212 bytes may stay unused: with a limit of 5000 the largest file must have at
        // least 4788.
        EXPECT_GT(largest + 3 * 71, static_cast<std::uintmax_t>(c.ceiling)) << "room for one more line was left";
        if (c.ceiling == 355) continue;

        // Without recovery files the receiver reports the missing lines.
        if (contains(line, "-fec")) continue;
        // The lost parts leave lines missing, so the run ends with 11 and leaves field.err, which
        // the sender needs for the next step.
        const run_output decoded = run_xavro({"field", "-sysop"}, receiver.path());
        ASSERT_EQ(decoded.exit_code, 11) << decoded.console;
        std::filesystem::copy_file(receiver / "field.err", sender / "field.err");
        std::vector<std::string> answer = {"field.err", "-sb", std::to_string(c.ceiling)};
        // The search also hits '-tb', which does no harm as that case has '-t /ex' as well. The
        // termination line takes up room in the correction files, so it must be asked for again
        // here.
        if (contains(line, "-t")) answer.insert(answer.end(), {"-t", "/ex"});
        const run_output corrected = run_xavro(answer, sender.path());
        ASSERT_EQ(corrected.exit_code, 0) << corrected.console;
        int correction_files = 0;
        for (const std::string& name : list_dir(sender.path())) {
            // Matches field.cor and its continuations such as field.c01, but neither the parts nor
            // field.err.
            if (name.compare(0, 7, "field.c") != 0) continue;
            ++correction_files;
            EXPECT_LE(size_of(sender / name), static_cast<std::uintmax_t>(c.ceiling)) << name;
        }
        // A correction that fitted into a single file would meet the limit without ever having
        // been split.
        EXPECT_GT(correction_files, 1) << "the correction is spread over several files";
    }
}

}  // namespace
}  // namespace xavro::testing
