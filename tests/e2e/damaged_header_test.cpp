// A header lost or damaged beyond repair on the way costs its part no more
// than that line: the part is read as the set has it, and its footer says
// which part it is. Without such a footer its lines are asked for; the run
// goes on in every case.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/apply_support.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

TEST(DamagedHeaders, APartWhoseHeaderIsGoneIsReadAsTheSetHasIt) {
    using lines = std::vector<std::string>;
    struct header_case {
        const char* what;
        int part;
        std::function<void(lines&)> damage;
        int result;  // 0: the exact file; 11: the part's lines asked for
    };
    const std::vector<header_case> cases = {
        {"header lost", 2, [](lines& l) { l.erase(l.begin()); }, 0},
        {"two characters of the header changed", 3, [](lines& l) { l[0][20] ^= 0x01, l[0][33] ^= 0x01; }, 0},
        {"header cut short before its markers", 2, [](lines& l) { l[0].resize(40); }, 0},
        {"part 1's header lost, the others tell the set", 1, [](lines& l) { l.erase(l.begin()); }, 0},
        {"header and footer lost", 2, [](lines& l) { l.erase(l.begin()), l.pop_back(); }, 11},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.what);
        transfer t(3 * 100 * 62, {"-s", "100"});
        for (int part = 1; part <= 3; ++part) t.send(readme_part(part));
        lines part = split_crlf(read_file(t.receiver / readme_part(c.part)));
        c.damage(part);
        write_file(t.receiver / readme_part(c.part), join_crlf(part));
        const run_output run = run_xavro({"readme"}, t.receiver.path());
        ASSERT_EQ(run.exit_code, c.result) << run.console;
        EXPECT_FALSE(says(run.console, "Bit 8 has been stripped")) << run.console;
        EXPECT_FALSE(says(run.console, "Can't continue")) << run.console;
        if (c.result == 0) {
            EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
            continue;
        }
        EXPECT_TRUE(
            says(run.console, "'" + readme_part(c.part) + "': no footer names the part: its lines are not used."))
            << run.console;
        // The report asks for them, and the correction brings the file.
        t.answer_report();
        const run_output corrected = run_xavro({"readme"}, t.receiver.path());
        EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
}

}  // namespace
}  // namespace xavro::testing
