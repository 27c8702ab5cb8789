// Names as the Windows build takes and prints them: device names refused
// for what they are, and paths printed with one kind of separator.
#include <gtest/gtest.h>

#include "support/system_calls.h"

#include <string>
#include <vector>

#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(WindowsNames, DeviceNamesAreRefusedForWhatTheyAre) {
    if (!XAVRO_TEST_ON_WINDOWS) GTEST_SKIP() << "device names are plain names elsewhere";
    struct device_case {
        std::vector<std::string> args;
        // A piece the console must contain, not the whole output: the first case checks the full
        // advice, the others only the opening that names the device.
        std::string said;
    };
    // The name counts in either letter case, below a directory, and with an extension, a part's or
    // a report's included. The quoted device name drops the directory and the extension:
    // 'com1.p01' is refused for 'com1'. No case creates its file, or the directory "sub",
    // beforehand.
    const device_case cases[] = {
        {{"con"},
         "\a'con': Windows keeps the name 'con' for a device (CON, PRN, AUX, NUL, COM1 ... COM9,\n"
         "LPT1 ... LPT9), whatever follows its dot: no file can have it. Break.\n"
         "Parts of a file of that name are sent as 'con_.p01' ... or 'con_.xav': run 'xavro con_'.\n"},
        {{"sub/AUX"}, "'sub\\AUX': Windows keeps the name 'AUX' for a device"},
        {{"NUL.txt"}, "\a'NUL.txt': Windows keeps the name 'NUL' for a device"},
        {{"com1.p01"}, "\a'com1.p01': Windows keeps the name 'com1' for a device"},
        {{"lpt9.err", "-j"}, "\a'lpt9.err': Windows keeps the name 'lpt9' for a device"},
    };
    for (const device_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        scratch_dir dir;
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, 2) << run.console;
        EXPECT_TRUE(contains(run.console, c.said)) << run.console;
        EXPECT_FALSE(contains(run.console, "lock")) << run.console;
        // The scratch directory starts empty and must end so: a refused run leaves no file behind.
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
    }
}

// A directory typed with "/" and a name the program adds to it print as
// one path: "out\photo.p01", never "out/photo.p01" or "out\/photo.p01".
TEST(WindowsNames, PathsPrintWithTheSystemsSeparator) {
    struct path_case {
        std::vector<std::string> args;
        std::string said;
    };
    // "out/" and "out" must give the same paths, with one separator before the name. The last text
    // starts at the option, so the line count printed before it is left open.
    const path_case cases[] = {
        {{"in/photo.jpg", "out/", "-s", "10"}, "Encoded 'out/photo.p01' through 'out/photo.p05' (5 parts).\n"},
        {{"in/photo.jpg", "out", "-s", "10"}, "Encoded 'out/photo.p01' through 'out/photo.p05' (5 parts).\n"},
        {{"in/photo.jpg", "out", "-fo", "10"}, "(-fo 10) written to 'out/photo.f01'.\n"},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        scratch_dir dir;
        ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        // 3000 bytes make 49 data lines, so "-s 10" gives four parts of 10 lines and a fifth of 9.
        write_file(dir / "in/photo.jpg", random_bytes(3000, 6));
        const run_output run = run_xavro(c.args, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.console;
        // The table spells its paths with "/"; as_printed puts them into the form the console is
        // expected to show.
        EXPECT_TRUE(contains(run.console, as_printed(c.said))) << run.console;
    }
}

}  // namespace
}  // namespace xavro::testing
