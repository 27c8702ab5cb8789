// Names a system keeps for itself: on Windows a device answers to CON, NUL,
// COM1 ... in any directory and with any extension, a colon opens a stream
// of another file, and a trailing dot or blank is dropped from the name, so
// none of them may be the name of a received file. Other systems keep none.
#include <gtest/gtest.h>

#include <string>

#include "base/paths.h"
#include "platform/platform.h"
#include "support/system_calls.h"

namespace xavro {
namespace {

TEST(ReservedNames, DevicesStreamsAndTrailingDotsOnWindowsOnly) {
    struct name_case {
        const char* name;
        bool reserved_on_windows;
    };
    const name_case cases[] = {
        {"con", true},
        {"CON", true},
        {"Con.txt", true},
        {"nul.tar.gz", true},
        {"aux", true},
        {"prn.", true},
        {"com1", true},
        {"COM9.P01", true},
        {"lpt1.txt", true},
        {"nul .txt", true},
        {"conin$", true},
        {"CONOUT$.x", true},
        {"x.txt:hidden", true},
        {"c:x.txt", true},
        {"notes.", true},
        {"notes ", true},
        {"a?b", true},
        {"a*b", true},
        {"a<b", true},
        {"a|b", true},
        {"con1", false},
        {"console.txt", false},
        {"com0", false},
        {"com10", false},
        {"lpt", false},
        {"nully.txt", false},
        {"x.con", false},
        {"test.p01", false},
        {".hidden", false},
        {"a b.txt", false},
        {"readme.txt", false},
        // Superscript one to three (UTF-8) name the same ports; four and
        // up, and the digits on their own, do not.
        {"COM\xC2\xB9.jpg", true},
        {"com\xC2\xB2", true},
        {"LPT\xC2\xB3.txt", true},
        {"lpt\xC2\xB9", true},
        {"COM\xE2\x81\xB4", false},
        {"COM\xC2\xB9\xC2\xB9", false},
        {"\xC2\xB9.txt", false},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_reserved_file_name(c.name), XAVRO_TEST_ON_WINDOWS && c.reserved_on_windows);
    }
}

// The stems the encoder, on every system, keeps from becoming a device when
// its parts are saved on Windows.
TEST(ReservedNames, DeviceStemsIncludeThePortsWithSuperscriptDigits) {
    for (const char* stem : {"con", "NUL", "com1", "LPT9", "COM\xC2\xB9", "com\xC2\xB2", "Lpt\xC2\xB3"})
        EXPECT_TRUE(is_device_stem(stem)) << stem;
    for (const char* stem : {"com", "com0", "com10", "COM\xC2\xB4", "COM\xE2\x81\xB4", "COM\xC2", "\xC2\xB9", "nul1"})
        EXPECT_FALSE(is_device_stem(stem)) << stem;
}

}  // namespace
}  // namespace xavro
