// Encoding a file again with another split: the parts of the earlier
// encoding that the new set does not write over are named, and removed
// with -k, so that "name.p*" sends the new set alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(StaleParts, EarlierPartsBeyondTheNewSetAreNamedAndRemovedWithK) {
    struct stale_case {
        std::vector<std::string> first, again;  // options of the two encodings
        std::vector<std::string> others;        // files besides x and the second set's own
        std::string said;                       // after the second encoding; "" for nothing
        std::vector<std::string> left;          // what the directory holds at the end
    };
    const stale_case cases[] = {
        {{"-s", "10"},
         {"-s", "25"},
         {},
         "\a'x.p03' ... 'x.p05' are from an earlier encoding and not part of this set; -k removes them.\n",
         {"x", "x.p01", "x.p02", "x.p03", "x.p04", "x.p05"}},
        {{"-s", "10"},
         {"-s", "25", "-k"},
         {},
         "'x.p03' ... 'x.p05', from an earlier encoding and not part of this set, were removed.\n",
         {"x", "x.p01", "x.p02"}},
        {{"-s", "10"},
         {"-s", "20", "-k"},
         {},
         "'x.p04' and 'x.p05', from an earlier encoding and not part of this set, were removed.\n",
         {"x", "x.p01", "x.p02", "x.p03"}},
        {{"-s", "10"},
         {},
         {},
         "\a'x.p01' ... 'x.p05' are from an earlier encoding and not part of this set; -k removes them.\n",
         {"x", "x.p01", "x.p02", "x.p03", "x.p04", "x.p05", "x.xav"}},
        {{},
         {"-s", "25", "-k"},
         {},
         "'x.xav', from an earlier encoding and not part of this set, was removed.\n",
         {"x", "x.p01", "x.p02"}},
        // A mailbox's upper-case copy is the same part.
        {{"-s", "25"},
         {"-s", "25"},
         {"X.P03"},
         "\a'X.P03' is from an earlier encoding and not part of this set; -k removes it.\n",
         {"X.P03", "x", "x.p01", "x.p02"}},
        // The same split, a range, or other files of the name: nothing stale.
        {{"-s", "10"}, {"-s", "10"}, {}, "", {"x", "x.p01", "x.p02", "x.p03", "x.p04", "x.p05"}},
        {{"-s", "10"}, {"-s", "25", "-r", "2"}, {}, "", {"x", "x.p01", "x.p02", "x.p03", "x.p04", "x.p05"}},
        {{"-s", "25"}, {"-s", "25"}, {"x.err", "x.p0", "x.p0g"}, "", {"x", "x.err", "x.p0", "x.p01", "x.p02", "x.p0g"}},
    };
    for (const stale_case& c : cases) {
        std::string line = "first";
        for (const std::string& arg : c.first) line += " " + arg;
        line += ", again";
        for (const std::string& arg : c.again) line += " " + arg;
        SCOPED_TRACE(line);
        scratch_dir dir;
        write_file(dir / "x", random_bytes(3000, 5));  // 49 lines
        std::vector<std::string> first = {"x"}, again = {"x"};
        first.insert(first.end(), c.first.begin(), c.first.end());
        again.insert(again.end(), c.again.begin(), c.again.end());
        ASSERT_EQ(run_xavro(first, dir.path()).exit_code, 0);
        for (const std::string& other : c.others) write_file(dir / other, "an earlier copy\n");
        const run_output run = run_xavro(again, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        if (c.said.empty()) EXPECT_FALSE(contains(run.console, "earlier encoding")) << run.console;
        else EXPECT_TRUE(contains(run.console, c.said)) << run.console;
        EXPECT_EQ(list_dir(dir.path()), c.left);
    }
}

}  // namespace
}  // namespace xavro::testing
