// How a size request cuts a source into parts.
#include <gtest/gtest.h>

#include "encoder/encoder_internal.h"

namespace xavro {
namespace {

TEST(EncoderPartPlan, RequestsGiveBlockLinesAndParts) {
    struct plan_case {
        long length;
        std::int32_t block_size;
        long block;
        unsigned lines_per_part;
        long parts;
        bool limited;
    };
    const plan_case cases[] = {
        {1, 8556, 1, 1, 1, false},          // one byte: one part of one line
        {8556, 8556, 8556, 138, 1, false},  // exactly the default part
        {8557, 8556, 8556, 138, 2, false},  // one byte more: a second part
        {20000, 8556, 8556, 138, 3, false},
        {20000, 50003, 6696, 108, 3, false},     // -sp 3: 323 lines as 108, 108, 107
        {20000, 2480, 2480, 40, 9, false},       // -sb 3000
        {40000, 600 * 62, 31744, 512, 2, true},  // -s 600
        {40000, 0, 31744, 512, 2, true},         // -sp alone on a large file
        {1000, 0, 1000, 17, 1, false},           // -sp alone: the whole file
        {620, 310, 310, 5, 2, false},            // a multiple of 62
        {255L * 31744, 31744, 31744, 512, 255, false},
        {255L * 31744 + 1, 31744, 31744, 512, 256, false},  // the caller refuses it
        {1000, 10, 62, 1, 17, false},                       // parts hold whole lines
    };
    for (const plan_case& c : cases) {
        const part_plan plan = plan_parts(c.length, c.block_size);
        SCOPED_TRACE(testing::Message() << c.length << " bytes, block_size " << c.block_size);
        EXPECT_EQ(plan.block, c.block);
        EXPECT_EQ(plan.lines_per_part, c.lines_per_part);
        EXPECT_EQ(plan.parts, c.parts);
        EXPECT_EQ(plan.limited, c.limited);
    }
}

}  // namespace
}  // namespace xavro
