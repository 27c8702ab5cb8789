// A receiver who got the sender's joined file (-j, name.upl) and runs the
// program on it or on its name: the advice names the commands that work,
// and following them decodes the file.
#include <gtest/gtest.h>

#include "support/system_calls.h"

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// Plays both ends of a transfer in two scratch directories. The sender packs random data into
// station.upl with -j, and the receiver, holding that file alone, runs the program with a case's
// arguments. Exit code and advice are checked first; then the advised commands run in turn in the
// same directory, the second needing the parts that the first one saves. At the end the decoded
// bytes must equal the data sent.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(JoinedFile, AdviceGivesTheCommandsThatDecodeIt) {
    struct advice_case {
        std::string where;  // directory of the .upl below the run's, or ""
        std::vector<std::string> args;
        int result;
        std::string advice;
        // Not parsed from the advice text, so a change of the advised commands has to be made in
        // both fields.
        std::vector<std::string> follow;  // the advised commands, run one after another
    };
    const advice_case cases[] = {
        {"",
         {"station.upl"},
         1,
         "It holds the parts of 'station' joined in one file. To decode them, run\n"
         "'xavro station.upl -x' (it saves them as parts), then 'xavro station'.\n",
         {"station.upl -x", "station"}},
        {"",
         {"station"},
         2,
         "\a\n'station.xav or station.p01': Can't open. Break.\n"
         "'station.upl' holds the parts joined in one file. To decode them, run\n"
         "'xavro station.upl -x' (it saves them as parts), then 'xavro station' again.\n",
         {"station.upl -x", "station"}},
        {"in/",
         {"in/station"},
         2,
         "'in/station.upl' holds the parts joined in one file. To decode them, run\n"
         "'xavro in/station.upl -x -g' (it saves them as parts), then 'xavro in/station' again.\n",
         {"in/station.upl -x -g", "in/station"}},
    };
    for (const advice_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        scratch_dir sender, receiver;
        const std::string data = random_bytes(20000, 3);
        write_file(sender / "station", data);
        ASSERT_EQ(run_xavro({"station", "-j"}, sender.path()).exit_code, 0);
        // The directory has to exist before the .upl is written into it.
        if (!c.where.empty()) {
            ASSERT_EQ(mkdir((receiver / c.where).c_str(), 0755), 0);
        }
        write_file(receiver / (c.where + "station.upl"), read_file(sender / "station.upl"));

        const run_output run = run_xavro(c.args, receiver.path());
        EXPECT_EQ(run.exit_code, c.result);
        EXPECT_TRUE(contains(run.console, as_printed(c.advice))) << run.console;
        for (const std::string& command : c.follow) {
            std::vector<std::string> words;
            for (std::size_t start = 0; start < command.size();) {
                // After the last word find gives npos, which min turns into the length. In
                // 'station.upl -x' the words end at 11 and 14; start then becomes 15 and the loop
                // stops.
                const std::size_t end = std::min(command.find(' ', start), command.size());
                words.push_back(command.substr(start, end - start));
                start = end + 1;
            }
            const run_output step = run_xavro(words, receiver.path());
            EXPECT_EQ(step.exit_code, 0) << command << "\n" << step.console;
        }
        // The result is expected in the run's own directory, also in the case where the .upl lies
        // under in/.
        EXPECT_EQ(read_file(receiver / "station"), data);
    }
}

}  // namespace
}  // namespace xavro::testing
