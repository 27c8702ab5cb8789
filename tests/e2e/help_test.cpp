// Placeholder until the program's entry is in place.
#include <gtest/gtest.h>

#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
TEST(Help, NoArgumentsExitsZero) {
    scratch_dir dir;
    EXPECT_EQ(run_xavro({}, dir.path()).exit_code, 0);
}
}  // namespace xavro::testing
