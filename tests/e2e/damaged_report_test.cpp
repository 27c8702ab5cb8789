// An error report travels back over the channel the parts came by: one that
// lost or changed a line fails its CRC, and -f answers it from its list as
// it reads. Whatever the damage, the rounds end in the exact file, never in
// a wrong one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "e2e/apply_support.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// The report without the coded copy behind its check line, as receivers
// before it wrote them.
std::vector<std::string> without_coded_copy(std::vector<std::string> lines) {
    const auto crc = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.rfind("CRC ", 0) == 0; });
    if (crc == lines.end()) return lines;
    const auto stop = std::find(crc, lines.end(), " stop_text.");
    lines.erase(crc + 1, stop);
    return lines;
}

TEST(DamagedReport, IsAnsweredFromItsCodedCopyOrWithForceAndTheRoundsEndInTheExactFile) {
    using lines = std::vector<std::string>;
    struct report_damage {
        const char* what;
        std::function<void(lines&)> damage;  // the report's lines, as received
        bool refused = true;                 // without -f
    };
    // The report's lines: start line, report line, then part and line-number
    // lines, the timestamp, "00", the CRC line and the end line.
    const std::vector<report_damage> cases = {
        {"a line number changed", [](lines& l) { l[3][1] = l[3][1] == '1' ? '2' : '1'; }},
        {"a list line lost", [](lines& l) { l.erase(l.begin() + 3); }},
        {"a part line changed", [](lines& l) { l[2][1] = l[2][1] == '3' ? '4' : '3'; }},
        // A report without CRC line may come from an older receiver.
        {"the CRC line lost", [](lines& l) { l.erase(l.end() - 2); }, false},
    };
    for (const bool with_copy : {true, false})
        for (const report_damage& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (with_copy ? "" : ", no coded copy"));
            transfer t(6 * 30 * 62, {"-s", "30"});
            for (int part = 1; part <= 6; ++part) t.send(readme_part(part));
            for (const int part : {2, 5}) t.spoil_line(readme_part(part), 4), t.spoil_line(readme_part(part), 17);
            ASSERT_EQ(run_xavro({"readme"}, t.receiver.path()).exit_code, 11);
            run_output applied;
            for (int round = 1; round <= 3; ++round) {
                lines report = split_crlf(read_file(t.receiver / "readme.err"));
                if (!with_copy) report = without_coded_copy(report);
                if (round == 1) c.damage(report);
                write_file(t.sender / "readme.err", join_crlf(report));
                const run_output plain = run_xavro({"readme.err"}, t.sender.path());
                if (round == 1) {
                    EXPECT_EQ(plain.exit_code != 0, c.refused && !with_copy) << plain.console;
                }
                if (round == 1 && plain.exit_code != 0) {
                    EXPECT_TRUE(says(plain.console, "With -f ('xavro readme.err -f') it is answered")) << plain.console;
                    ASSERT_EQ(run_xavro({"readme.err", "-f"}, t.sender.path()).exit_code, 0);
                }
                t.send("readme.cor");
                applied = run_xavro({"readme"}, t.receiver.path());
                if (applied.exit_code != 16) break;
            }
            EXPECT_EQ(applied.exit_code, 0) << applied.console;
            EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
        }
}

}  // namespace
}  // namespace xavro::testing

namespace xavro::testing {
namespace {

// A mailbox that pauses every few lines puts its prompt into everything it
// passes on, on a line of its own or glued before the next line.
std::string with_prompts(const std::string& text) {
    const std::string prompt = "<Return>=more, A=abort >";
    std::vector<std::string> out;
    int n = 0;
    for (const std::string& line : split_crlf(text)) {
        if (++n % 7 == 0) out.push_back(prompt);
        out.push_back(n % 5 == 0 ? prompt + line : line);
    }
    return join_crlf(out);
}

TEST(PagerPrompts, PartsReportsAndCorrectionFilesWithPromptsAreUsedWhole) {
    transfer t(4 * 30 * 62, {"-s", "30"});
    for (int part = 1; part <= 4; ++part) {
        t.send(readme_part(part));
        write_file(t.receiver / readme_part(part), with_prompts(read_file(t.receiver / readme_part(part))));
    }
    for (const int part : {2, 3}) t.spoil_line(readme_part(part), 11), t.spoil_line(readme_part(part), 12);
    ASSERT_EQ(run_xavro({"readme"}, t.receiver.path()).exit_code, 11);

    write_file(t.sender / "readme.err", with_prompts(read_file(t.receiver / "readme.err")));
    const run_output answered = run_xavro({"readme.err"}, t.sender.path());
    ASSERT_EQ(answered.exit_code, 0) << answered.console;
    EXPECT_TRUE(says(answered.console, "lines that a mailbox put into it were left out.")) << answered.console;

    write_file(t.receiver / "readme.cor", with_prompts(read_file(t.sender / "readme.cor")));
    const run_output corrected = run_xavro({"readme"}, t.receiver.path());
    EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
    EXPECT_TRUE(says(corrected.console, "lines that a mailbox put into it were left out.")) << corrected.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

}  // namespace
}  // namespace xavro::testing
