// Recovery rows: the field arithmetic against a bit-by-bit definition, the
// fast row kernel against the plain one, the layout's promises about how
// lost lines spread over the groups, and rebuilding lost lines under every
// loss pattern of small groups and random ones of large files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "erasure/erasure_code.h"
#include "erasure/erasure_code_internal.h"

namespace xavro {
namespace {

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, shift and add.
std::uint8_t bitwise_multiply(unsigned a, unsigned b) {
    // Each round handles one bit of b: the sum takes a if the bit is set, then a is doubled.
    // Adding is exclusive-or, so nothing carries between bits.
    unsigned r = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1) r ^= a;
        a <<= 1;
        // Doubling can set bit 8; the polynomial 0x11D clears it again and folds the remainder
        // into the low byte, so a stays below 256 in every round. For 2 × 0x80, a grows from 2 to
        // 0x80 in six doublings, the seventh gives 0x100 ^ 0x11D = 0x1D, and the last bit of b
        // picks that up.
        if (a & 0x100) a ^= 0x11D;
    }
    return static_cast<std::uint8_t>(r);
}

// All 65536 pairs are compared, the ones with a factor of 0 or 1 included. The fixed value at the
// end does not depend on the helper above, so an error shared by both would still show.
TEST(erasure_field, multiply_matches_shift_and_add_for_every_pair) {
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(gf::multiply(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)), bitwise_multiply(a, b))
                << a << " × " << b;
    EXPECT_EQ(gf::multiply(2, 0x80), 0x1D);
}

// The product is formed with the bitwise helper, not with `gf::multiply`, so errors in the two
// library functions cannot cancel. Zero is left out because it has no inverse.
TEST(erasure_field, inverse_of_every_nonzero_element) {
    for (unsigned a = 1; a < 256; ++a)
        EXPECT_EQ(bitwise_multiply(a, gf::inverse(static_cast<std::uint8_t>(a))), 1) << a;
}

// c(j, t) = (255 + t) / ((255 − j) + t), addition being exclusive-or.
TEST(erasure_field, coefficients_follow_the_documented_rule) {
    // The division is checked by multiplying back: the coefficient times the denominator must give
    // the numerator, as for j = 1, t = 0, where c × 254 = 255. With j + t below 255, t differs
    // from 255 − j, so the denominator is not 0. For j = 0 both sides of the fraction are equal,
    // which makes recovery row 0 the plain exclusive-or of the group.
    for (int t = 0; t < 255; ++t) {
        EXPECT_EQ(gf::coefficient(0, t), 1) << t;
        for (int j = 1; j + t < 255; ++j)
            ASSERT_EQ(bitwise_multiply(gf::coefficient(j, t), static_cast<unsigned>((255 - j) ^ t)),
                      static_cast<std::uint8_t>(255 ^ t))
                << j << ", " << t;
    }
}

// MDS means every square piece of the coefficient matrix is invertible;
// every 2 × 2 piece is checked, and random larger ones.
TEST(erasure_field, square_pieces_of_the_coefficients_are_invertible) {
    const int m = max_recovery_per_group, k = max_group_rows - m;
    for (int j1 = 0; j1 < m; ++j1)
        for (int j2 = j1 + 1; j2 < m; ++j2)
            for (int t1 = 0; t1 < k; ++t1)
                for (int t2 = t1 + 1; t2 < k; ++t2) {
                    // The determinant of a 2 × 2 piece, with exclusive-or for the subtraction. It
                    // is 0 exactly when two lost data rows could not be worked out from these two
                    // recovery rows.
                    const std::uint8_t det = gf::multiply(gf::coefficient(j1, t1), gf::coefficient(j2, t2)) ^
                                             gf::multiply(gf::coefficient(j1, t2), gf::coefficient(j2, t1));
                    ASSERT_NE(det, 0) << j1 << " " << j2 << " " << t1 << " " << t2;
                }
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        // Sizes run from 3 to m, as 2 × 2 pieces are done above and a larger one would need more
        // recovery rows than there are.
        const int n = 3 + static_cast<int>(random() % (m - 2));
        std::vector<int> rows(m), columns(k);
        for (int i = 0; i < m; ++i) rows[i] = i;
        for (int i = 0; i < k; ++i) columns[i] = i;
        // Taking the first n entries of a shuffled list gives n different rows and columns; a
        // repeated one would make the piece singular by itself.
        std::shuffle(rows.begin(), rows.end(), random);
        std::shuffle(columns.begin(), columns.end(), random);
        std::vector<std::uint8_t> piece(static_cast<std::size_t>(n * n)), inverse;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                piece[static_cast<std::size_t>(a * n + b)] = gf::coefficient(rows[a], columns[b]);
        // `invert_matrix` works in place, so the piece is copied first and kept for the product
        // below.
        inverse = piece;
        ASSERT_TRUE(gf::invert_matrix(inverse.data(), n)) << "size " << n;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                // One entry of piece × inverse: the sum runs along row a of the piece and column b
                // of the inverse, and must be 1 on the diagonal and 0 elsewhere.
                std::uint8_t sum = 0;
                for (int c = 0; c < n; ++c)
                    sum ^= gf::multiply(piece[static_cast<std::size_t>(a * n + c)],
                                        inverse[static_cast<std::size_t>(c * n + b)]);
                ASSERT_EQ(sum, a == b ? 1 : 0);
            }
    }
}

TEST(erasure_field, singular_or_oversized_matrix_is_refused) {
    // The first two rows are equal, so elimination is left with a row of zeros and finds no pivot.
    std::uint8_t repeated_row[] = {3, 7, 9, 3, 7, 9, 1, 2, 4};
    EXPECT_FALSE(gf::invert_matrix(repeated_row, 3));
    std::uint8_t zero[] = {0};
    EXPECT_FALSE(gf::invert_matrix(zero, 1));
    // An identity matrix is its own inverse, so only its size of 33 can be the reason for the
    // refusal. Stepping by 34 in rows of 33 lands on the diagonal.
    std::vector<std::uint8_t> identity(33 * 33, 0);
    for (int i = 0; i < 33; ++i) identity[static_cast<std::size_t>(i * 34)] = 1;
    EXPECT_FALSE(gf::invert_matrix(identity.data(), 33)) << "larger than a row holds";
}

// The closed-form inverse of a group's matrix is the one elimination finds,
// for any choice of recovery rows and lost rows a group can have.
TEST(erasure_field, recovery_matrix_inverse_is_the_eliminated_one) {
    std::mt19937 random(13);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 1 + static_cast<int>(random() % max_recovery_per_group);
        // k lies between n and the most data rows that fit beside a full set of recovery rows, so
        // n different lost rows can be drawn from it.
        const int k = n + static_cast<int>(random() % (max_group_rows - max_recovery_per_group - n + 1));
        std::vector<int> recovery(max_recovery_per_group);
        for (int j = 0; j < max_recovery_per_group; ++j) recovery[static_cast<std::size_t>(j)] = j;
        std::shuffle(recovery.begin(), recovery.end(), random);
        recovery.resize(static_cast<std::size_t>(n));
        std::sort(recovery.begin(), recovery.end());
        std::vector<std::uint32_t> lost(static_cast<std::size_t>(k));
        for (int t = 0; t < k; ++t) lost[static_cast<std::size_t>(t)] = static_cast<std::uint32_t>(t);
        std::shuffle(lost.begin(), lost.end(), random);
        lost.resize(static_cast<std::size_t>(n));
        std::sort(lost.begin(), lost.end());
        std::vector<std::uint8_t> matrix(static_cast<std::size_t>(n * n));
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                matrix[static_cast<std::size_t>(a * n + b)] = gf::coefficient(
                    recovery[static_cast<std::size_t>(a)], static_cast<int>(lost[static_cast<std::size_t>(b)]));
        ASSERT_TRUE(gf::invert_matrix(matrix.data(), n));
        std::vector<std::uint8_t> by_column(static_cast<std::size_t>(n * n));
        gf::invert_recovery_matrix(recovery.data(), lost.data(), n, by_column.data());
        // The closed form writes its result transposed: entry b of its row a is compared with row
        // b, column a of the eliminated inverse. Row a of it thus holds the factors by which
        // recovery row a enters each lost row.
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                ASSERT_EQ(by_column[static_cast<std::size_t>(a * n + b)], matrix[static_cast<std::size_t>(b * n + a)])
                    << "n " << n << " trial " << trial;
    }
}

TEST(erasure_kernel, fast_kernels_give_the_plain_rows_for_every_factor) {
    std::mt19937 random(11);
    std::vector<std::uint8_t> factors(256);
    // Destination row f is multiplied by factor f, so one call tries all 256 factors.
    for (int f = 0; f < 256; ++f) factors[static_cast<std::size_t>(f)] = static_cast<std::uint8_t>(f);
    for (int trial = 0; trial < 20; ++trial) {
        std::uint8_t source[gf::row_stride];
        for (std::uint8_t& b : source) b = static_cast<std::uint8_t>(random());
        std::vector<std::uint8_t> plain(256 * gf::row_stride);
        // The rows start with random bytes, so a kernel that overwrites instead of adding gives a
        // different result.
        for (std::uint8_t& b : plain) b = static_cast<std::uint8_t>(random());
        const std::vector<std::uint8_t> before = plain;
        gf::multiply_add_rows(gf::row_kernel::plain, plain.data(), factors.data(), 256, source);
        for (const gf::row_kernel kernel : {gf::row_kernel::wide, gf::row_kernel::affine}) {
            // A kernel the processor lacks is skipped, not failed, so what this test covers
            // depends on the machine.
            if (!gf::row_kernel_available(kernel)) continue;
            std::vector<std::uint8_t> fast = before;
            gf::multiply_add_rows(kernel, fast.data(), factors.data(), 256, source);
            ASSERT_EQ(plain, fast) << static_cast<int>(kernel);
        }
        // And the plain kernel is what it says, byte by byte.
        std::vector<std::uint8_t> expected(256 * gf::row_stride, 0), from_zero(256 * gf::row_stride, 0);
        // Starting from zero leaves the bare product in each row. This ties the plain kernel to
        // the bitwise definition, and through the comparison above the fast kernels too.
        for (int f = 0; f < 256; ++f)
            for (int b = 0; b < gf::row_stride; ++b)
                expected[static_cast<std::size_t>(f * gf::row_stride + b)] = bitwise_multiply(static_cast<unsigned>(f),
                                                                                              source[b]);
        gf::multiply_add_rows(gf::row_kernel::plain, from_zero.data(), factors.data(), 256, source);
        ASSERT_EQ(from_zero, expected);
    }
}

// A batch of one to four source rows gives what the sources give one by
// one, with each kernel this processor has, for as many destination rows as
// a group may take (the two bytes past a row's 62 included).
TEST(erasure_kernel, a_batch_of_rows_gives_the_rows_one_by_one) {
    std::mt19937 random(12);
    constexpr int most = max_recovery_per_group + 1;
    for (const gf::row_kernel kernel : {gf::row_kernel::plain, gf::row_kernel::wide, gf::row_kernel::affine}) {
        if (!gf::row_kernel_available(kernel)) continue;
        for (const int count : {1, 2, 23, most})
            for (int sources = 1; sources <= gf::max_batch_sources; ++sources) {
                std::uint8_t rows[gf::max_batch_sources][gf::row_stride];
                std::uint8_t factors[gf::max_batch_sources][most];
                const std::uint8_t* row_list[gf::max_batch_sources];
                const std::uint8_t* factor_list[gf::max_batch_sources];
                for (int s = 0; s < sources; ++s) {
                    for (std::uint8_t& b : rows[s]) b = static_cast<std::uint8_t>(random());
                    for (std::uint8_t& f : factors[s]) f = static_cast<std::uint8_t>(random());
                    row_list[s] = rows[s];
                    factor_list[s] = factors[s];
                }
                // Rows past `count` must stay as they are.
                std::vector<std::uint8_t> one_by_one(static_cast<std::size_t>(most) * gf::row_stride), together;
                for (std::uint8_t& b : one_by_one) b = static_cast<std::uint8_t>(random());
                together = one_by_one;
                // The reference uses the plain kernel whichever one is under test, since that is
                // the one checked against the bitwise definition.
                for (int s = 0; s < sources; ++s)
                    gf::multiply_add_rows(gf::row_kernel::plain, one_by_one.data(), factors[s], count, rows[s]);
                gf::multiply_add_batch(kernel, together.data(), factor_list, count, row_list, sources);
                ASSERT_EQ(together, one_by_one)
                    << "kernel " << static_cast<int>(kernel) << " count " << count << " sources " << sources;
            }
    }
}

// ---- layout ---------------------------------------------------------------------

TEST(erasure_layout, chosen_for_typical_files) {
    struct layout_case {
        std::uint32_t lines;
        int percent;
        std::uint32_t groups;
        int per_group;
    };
    // Groups times recovery rows must reach the percentage, rounded up: 10 percent of 130560 lines
    // is 13056, and 568 × 23 gives 13064. At 100 percent 5440 × 24 gives exactly 130560.
    const layout_case cases[] = {
        {1, 1, 1, 1},             // one line: one recovery row, the line itself
        {2, 100, 1, 2},           // smaller than a group: one group
        {138, 10, 1, 14},         // one default part
        {130560, 10, 568, 23},    // the largest file
        {130560, 1, 653, 2},      // few recovery rows: groups as large as allowed
        {130560, 100, 5440, 24},  // much redundancy: the work per line is bounded
        {1000, 50, 21, 24},
    };
    for (const layout_case& c : cases) {
        recovery_layout layout;
        ASSERT_TRUE(choose_recovery_layout(c.lines, c.percent, layout));
        EXPECT_EQ(layout.groups, c.groups) << c.lines << " lines, " << c.percent << " %";
        EXPECT_EQ(layout.per_group, c.per_group) << c.lines << " lines, " << c.percent << " %";
    }
}

// Refused are no lines, too many lines, and percentages outside 1 to 100. The same layout goes
// through all four calls, and afterwards it still has no groups that a caller could take for a
// result.
TEST(erasure_layout, impossible_requests_are_refused) {
    recovery_layout layout;
    EXPECT_FALSE(choose_recovery_layout(0, 10, layout));
    EXPECT_FALSE(choose_recovery_layout(max_recovery_data_rows + 1, 10, layout));
    EXPECT_FALSE(choose_recovery_layout(100, 0, layout));
    EXPECT_FALSE(choose_recovery_layout(100, 101, layout));
    EXPECT_EQ(layout.groups, 0u);
}

// What every layout must keep, over many file sizes and every percentage.
TEST(erasure_layout, every_layout_keeps_its_promises) {
    std::vector<std::uint32_t> sizes = {1, 2, 3, 37, 138, 255, 256, 511, 512, 513, 4096, 65535, 130559, 130560};
    std::mt19937 random(3);
    for (int i = 0; i < 40; ++i) sizes.push_back(1 + random() % max_recovery_data_rows);
    for (std::uint32_t n : sizes)
        for (int p = 1; p <= 100; ++p) {
            recovery_layout layout;
            ASSERT_TRUE(choose_recovery_layout(n, p, layout));
            // The percentage rounded up: 138 lines at 10 percent give (1380 + 99) / 100 = 14 rows.
            const std::uint64_t wanted = (std::uint64_t{n} * static_cast<std::uint64_t>(p) + 99) / 100;
            // Group 0 serves as the measure: it has k data rows, and each other group may have k
            // or one less.
            const std::uint32_t k = data_rows_in_group(layout, 0);
            // Data and recovery rows together stay within 255, which keeps j + t in the range
            // where the coefficient's denominator is not 0.
            ASSERT_LE(k + static_cast<std::uint32_t>(layout.per_group), 255u) << n << " " << p;
            ASSERT_GE(recovery_row_count(layout), wanted) << n << " " << p;
            // Never more than one group's worth above what was asked for.
            ASSERT_LT(recovery_row_count(layout), wanted + static_cast<std::uint64_t>(k + layout.per_group))
                << n << " " << p;
            ASSERT_GE(layout.per_group, 1);
            ASSERT_LE(layout.per_group, max_recovery_per_group);
            ASSERT_LE(layout.groups, n);
            std::uint64_t total = 0;
            // Only a sample of the groups is looked at here: 568 groups give a step of 81 and
            // eight looks. The minimum of 1 keeps the loop moving when there are fewer than seven
            // groups. The sum below still visits every group.
            for (std::uint32_t g = 0; g < layout.groups; g += std::max(1u, layout.groups / 7)) {
                const std::uint32_t rows = data_rows_in_group(layout, g);
                ASSERT_TRUE(rows == k || rows + 1 == k) << n << " " << p << " group " << g;
            }
            for (std::uint32_t g = 0; g < layout.groups; ++g) total += data_rows_in_group(layout, g);
            ASSERT_EQ(total, n);
        }
}

// Lines lost together: their count in each group.
std::vector<int> losses_per_group(const recovery_layout& layout, const std::vector<std::uint32_t>& lines) {
    // The line numbers must be below the layout's line count, as the group number is used as an
    // index without a check.
    std::vector<int> count(layout.groups, 0);
    for (std::uint32_t line : lines) ++count[group_of_line(layout, line)];
    return count;
}

TEST(erasure_layout, a_lost_part_spreads_evenly_over_the_groups) {
    for (const std::uint32_t n : {130560u, 70000u, 5000u, 1024u})
        for (const int p : {1, 5, 10, 30, 100}) {
            recovery_layout layout;
            ASSERT_TRUE(choose_recovery_layout(n, p, layout));
            for (const std::uint32_t lines_per_part : {138u, 512u}) {
                // The step is 17 parts and one line, so the runs begin at changing places within a
                // part and not just at its borders.
                for (std::uint32_t first = 0; first + lines_per_part <= n; first += lines_per_part * 17 + 1) {
                    std::vector<std::uint32_t> part;
                    for (std::uint32_t i = 0; i < lines_per_part; ++i) part.push_back(first + i);
                    const std::vector<int> count = losses_per_group(layout, part);
                    const auto [low, high] = std::minmax_element(count.begin(), count.end());
                    ASSERT_LE(*high - *low, 1) << n << " lines, " << p << " %, part at " << first;
                    // The worst-hit group loses the part's lines divided by the groups, rounded
                    // up. With 130560 lines at 10 percent there are 568 groups, so a part of 512
                    // costs a group one line at most.
                    ASSERT_EQ(static_cast<std::uint32_t>(*high), (lines_per_part + layout.groups - 1) / layout.groups);
                }
            }
        }
}

TEST(erasure_layout, lost_recovery_lines_spread_evenly_too) {
    recovery_layout layout;
    ASSERT_TRUE(choose_recovery_layout(130560, 10, layout));
    for (std::uint32_t first = 0; first + 512 <= recovery_row_count(layout); first += 1001) {
        std::vector<int> count(layout.groups, 0);
        for (std::uint32_t r = first; r < first + 512; ++r) ++count[group_of_recovery_row(layout, r)];
        const auto [low, high] = std::minmax_element(count.begin(), count.end());
        ASSERT_LE(*high - *low, 1) << first;
    }
}

// ---- encoding and rebuilding ------------------------------------------------------

using row = std::array<std::uint8_t, recovery_row_bytes>;

std::vector<row> random_rows(std::uint32_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<row> rows(count);
    for (row& r : rows)
        for (std::uint8_t& b : r) b = static_cast<std::uint8_t>(random());
    return rows;
}

std::vector<row> encode(const recovery_layout& layout, const std::vector<row>& data) {
    // The order matters: start with the layout, add each data row once under its line number,
    // finish, and then fetch the recovery rows.
    recovery_encoder encoder;
    start_recovery_encoder(encoder, layout);
    for (std::uint32_t i = 0; i < data.size(); ++i) add_data_row(encoder, i, data[i].data());
    finish_recovery_encoder(encoder);
    std::vector<row> recovery(recovery_row_count(layout));
    for (std::uint32_t r = 0; r < recovery.size(); ++r) get_recovery_row(encoder, r, recovery[r].data());
    return recovery;
}

// The three lists are copies of the plan's own, taken when the rebuild finished; `plan` is kept so
// that a test can go on with it, for instance to drop unverified groups.
struct rebuild_outcome {
    std::vector<std::uint32_t> rebuilt;
    std::vector<std::uint32_t> unrebuildable;
    std::vector<std::uint32_t> doubtful;
    bool rows_right = true;  // every rebuilt row equals the lost one
    rebuild_plan plan;
};

// Larger than any line number used here, so by default no fed row is altered.
constexpr std::uint32_t no_line = ~0u;

// Loses the marked rows, feeds what the plan wants in line order, as the
// receiver reads a file, and compares what comes back.
rebuild_outcome rebuild(const recovery_layout& layout, const std::vector<row>& data, const std::vector<row>& recovery,
                        const std::vector<std::uint8_t>& data_lost, const std::vector<std::uint8_t>& recovery_lost,
                        std::uint32_t wrong_line = no_line) {
    std::vector<std::uint8_t> present(recovery_lost.size());
    // The plan wants opposite flags for its two lists: 1 means lost for data rows, but present for
    // recovery rows.
    for (std::size_t r = 0; r < present.size(); ++r) present[r] = !recovery_lost[r];
    rebuild_plan plan;
    EXPECT_TRUE(plan_rebuild(layout, data_lost, present, plan));
    for (std::uint32_t i = 0; i < data.size(); ++i) {
        if (!wants_data_row(plan, i)) continue;
        row fed = data[i];
        // One bit is changed in a copy, so the plan gets a wrong row while `data` keeps the right
        // one for the comparison.
        if (i == wrong_line) fed[7] ^= 0x40;
        EXPECT_TRUE(add_present_data_row(plan, i, fed.data()));
    }
    for (std::uint32_t r = 0; r < recovery.size(); ++r) {
        if (!wants_recovery_row(plan, r)) continue;
        EXPECT_TRUE(add_recovery_row(plan, r, recovery[r].data()));
    }
    finish_rebuild(plan);
    rebuild_outcome outcome{plan.rebuilt, plan.unrebuildable, plan.doubtful, true, {}};
    for (std::size_t n = 0; n < plan.rebuilt.size(); ++n) {
        const std::uint32_t line = plan.rebuilt[n];
        row got{};
        // The row is fetched by line number and must equal the original; the second check reaches
        // the same bytes by position n, so list and storage must be in step.
        if (!get_rebuilt_row(plan, line, got.data()) || got != data[line]) outcome.rows_right = false;
        // Taken by its place in the list, as the metafile's rebuild does.
        if (std::memcmp(rebuilt_row(plan, n), data[line].data(), recovery_row_bytes) != 0) outcome.rows_right = false;
    }
    // Moved last, because the loop above still reads the rebuilt rows from `plan`.
    outcome.plan = std::move(plan);
    return outcome;
}

// A present row that is not what the sender encoded (a wrongly repaired
// line) in a group with lost rows: with a spare recovery row the group is
// given up and all its lines are asked for; without one it is solved,
// wrongly, but not taken for verified, and dropping the unverified groups
// gives it up too. Other groups are rebuilt as usual.
TEST(erasure_rebuild, a_wrong_present_row_never_passes_for_a_verified_rebuild) {
    recovery_layout layout;
    ASSERT_TRUE(choose_recovery_layout(968, 20, layout));
    ASSERT_EQ(layout.groups, 9u);
    ASSERT_EQ(layout.per_group, 24);
    const std::vector<row> data = random_rows(968, 3);
    const std::vector<row> recovery = encode(layout, data);
    const auto lines_of_group = [&](std::uint32_t g) {
        std::vector<std::uint32_t> lines;
        // With 9 groups, lines go to them in turn: group 4 holds 4, 13, 22 and so on up to 967,
        // which is 108 lines.
        for (std::uint32_t line = g; line < 968; line += 9) lines.push_back(line);
        return lines;
    };
    struct wrong_case {
        const char* name;
        std::uint32_t lost_in_group_4;     // from its first line on
        std::uint32_t recovery_lost_of_4;  // from its first recovery row on
        bool spare;
    };
    // The group has 24 recovery rows. The cases leave 23 spare, then 21 for 20 lost lines, which
    // is one spare, then 20 for 20 and 24 for 24, which is none.
    for (const wrong_case c :
         {wrong_case{"one lost, many spares", 1, 0, true}, wrong_case{"one spare left", 20, 3, true},
          wrong_case{"as many lost as recovery rows left", 20, 4, false},
          wrong_case{"the most a group can take", 24, 0, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> data_lost(968, 0), recovery_lost(recovery.size(), 0);
        const std::vector<std::uint32_t> group_4 = lines_of_group(4);
        std::vector<std::uint32_t> lost(group_4.begin(), group_4.begin() + c.lost_in_group_4);
        for (std::uint32_t line : lost) data_lost[line] = 1;
        for (std::uint32_t j = 0; j < c.recovery_lost_of_4; ++j)
            recovery_lost[recovery_row_number(layout, 4, static_cast<int>(j))] = 1;
        data_lost[5] = data_lost[14] = 1;  // group 5, rebuilt whatever happens in group 4
        // The last line of the group, 967, is present in every case, since at most the first 24
        // are lost.
        const std::uint32_t wrong = group_4.back();
        rebuild_outcome outcome = rebuild(layout, data, recovery, data_lost, recovery_lost, wrong);
        if (c.spare) {
            EXPECT_EQ(outcome.rebuilt, (std::vector<std::uint32_t>{5, 14}));
            EXPECT_EQ(outcome.unrebuildable, lost);
            // All the group's present lines become doubtful, since a failed check tells that
            // something is wrong but not which row.
            EXPECT_EQ(outcome.doubtful, std::vector<std::uint32_t>(group_4.begin() + c.lost_in_group_4, group_4.end()));
        } else {
            // Without a spare there is no equation left over to test the solution, so wrong rows
            // come out and nothing is reported as doubtful.
            EXPECT_FALSE(outcome.rows_right);
            EXPECT_TRUE(outcome.doubtful.empty());
            drop_unverified_groups(outcome.plan);
            EXPECT_EQ(outcome.plan.rebuilt, (std::vector<std::uint32_t>{5, 14}));
            EXPECT_EQ(outcome.plan.unrebuildable, lost);
            row got{};
            // A dropped group's row can no longer be fetched. Group 5 lost two lines and had 24
            // recovery rows, so it counts as verified and stays.
            EXPECT_FALSE(get_rebuilt_row(outcome.plan, lost[0], got.data()));
            EXPECT_TRUE(get_rebuilt_row(outcome.plan, 5, got.data()));
            EXPECT_EQ(got, data[5]);
            // The rows kept stay beside their lines in the list.
            EXPECT_EQ(std::memcmp(rebuilt_row(outcome.plan, 1), data[14].data(), recovery_row_bytes), 0);
        }
    }
}

TEST(erasure_rebuild, known_recovery_rows_of_a_tiny_group) {
    recovery_layout layout;
    ASSERT_TRUE(choose_recovery_layout(2, 100, layout));
    ASSERT_EQ(layout.groups, 1u);
    ASSERT_EQ(layout.per_group, 2);
    std::vector<row> data(2, row{});
    data[0][0] = 0x01, data[0][1] = 0x80, data[0][2] = 0xFF;
    data[1][0] = 0x02, data[1][1] = 0x53, data[1][2] = 0x00;
    const std::vector<row> recovery = encode(layout, data);
    // Row 0: exclusive-or. Row 1: 0x7F × first + 0xFC × second
    // (255 / 254 and 254 / 255 in the field).
    row first{}, second{};
    first[0] = 0x03, first[1] = 0xD3, first[2] = 0xFF;
    // First byte: 0x7F × 1 is 0x7F, 0xFC × 2 is 0x1F8 ^ 0x11D = 0xE5, and 0x7F ^ 0xE5 = 0x9A.
    second[0] = 0x9A, second[1] = 0xE2, second[2] = 0x80;
    EXPECT_EQ(recovery[0], first);
    EXPECT_EQ(recovery[1], second);
}

TEST(erasure_rebuild, rows_may_be_added_in_any_order) {
    recovery_layout layout;
    ASSERT_TRUE(choose_recovery_layout(3000, 10, layout));
    const std::vector<row> data = random_rows(3000, 5);
    recovery_encoder backwards;
    start_recovery_encoder(backwards, layout);
    // The test comes before the decrement, so the unsigned counter gives 2999 down to 0 and stops.
    // Since rows are added by exclusive-or, the order must not change the sums.
    for (std::uint32_t i = 3000; i-- > 0;) add_data_row(backwards, i, data[i].data());
    finish_recovery_encoder(backwards);
    const std::vector<row> forwards = encode(layout, data);
    for (std::uint32_t r = 0; r < forwards.size(); ++r) {
        row got{};
        get_recovery_row(backwards, r, got.data());
        ASSERT_EQ(got, forwards[r]) << r;
    }
}

// Every subset of a group's data and recovery rows lost: rebuilt exactly
// when no more data rows are lost than recovery rows remain, and otherwise
// exactly the lost data rows are reported.
TEST(erasure_rebuild, every_loss_pattern_of_small_groups) {
    struct small_case {
        std::uint32_t lines;
        int percent;
    };
    for (const small_case c :
         {small_case{1, 100}, small_case{3, 34}, small_case{6, 50}, small_case{8, 100}, small_case{12, 25}}) {
        recovery_layout layout;
        ASSERT_TRUE(choose_recovery_layout(c.lines, c.percent, layout));
        ASSERT_EQ(layout.groups, 1u);
        const std::uint32_t k = c.lines, m = static_cast<std::uint32_t>(layout.per_group);
        const std::vector<row> data = random_rows(k, k * 100 + m);
        const std::vector<row> recovery = encode(layout, data);
        // The low k bits stand for the data rows, the next m for the recovery rows. With k = 3 and
        // m = 2 there are 32 patterns, and 0b01001 loses data row 0 and recovery row 0.
        for (std::uint32_t pattern = 0; pattern < (1u << (k + m)); ++pattern) {
            std::vector<std::uint8_t> data_lost(k), recovery_lost(m);
            std::vector<std::uint32_t> lost_lines;
            for (std::uint32_t i = 0; i < k; ++i) {
                data_lost[i] = (pattern >> i) & 1;
                if (data_lost[i]) lost_lines.push_back(i);
            }
            std::uint32_t recovery_left = m;
            for (std::uint32_t j = 0; j < m; ++j) {
                recovery_lost[j] = (pattern >> (k + j)) & 1;
                if (recovery_lost[j]) --recovery_left;
            }
            const rebuild_outcome outcome = rebuild(layout, data, recovery, data_lost, recovery_lost);
            ASSERT_TRUE(outcome.rows_right) << "pattern " << pattern;
            // Each remaining recovery row is one equation and each lost line one unknown, so equal
            // numbers are enough. A pattern without lost lines comes here too and expects an empty
            // list.
            if (lost_lines.size() <= recovery_left) {
                ASSERT_EQ(outcome.rebuilt, lost_lines) << "pattern " << pattern;
                ASSERT_TRUE(outcome.unrebuildable.empty());
            } else {
                ASSERT_TRUE(outcome.rebuilt.empty()) << "pattern " << pattern;
                ASSERT_EQ(outcome.unrebuildable, lost_lines);
            }
        }
    }
}

// Random losses in every group of larger files, some groups beyond their
// limit: those, and only those, report their lost lines.
TEST(erasure_rebuild, random_losses_in_large_files) {
    struct large_case {
        std::uint32_t lines;
        int percent;
    };
    std::mt19937 random(17);
    for (const large_case c : {large_case{20000, 10}, large_case{7001, 3}, large_case{4000, 100}, large_case{300, 1}}) {
        recovery_layout layout;
        ASSERT_TRUE(choose_recovery_layout(c.lines, c.percent, layout));
        const std::vector<row> data = random_rows(c.lines, c.lines);
        const std::vector<row> recovery = encode(layout, data);
        std::vector<std::uint8_t> data_lost(c.lines, 0), recovery_lost(recovery.size(), 0);
        std::vector<std::uint32_t> expect_rebuilt, expect_lost;
        const int m = layout.per_group;
        for (std::uint32_t g = 0; g < layout.groups; ++g) {
            const std::uint32_t k = data_rows_in_group(layout, g);
            // Most groups lose up to m of their rows, every eighth one more.
            const bool beyond = g % 8 == 1;
            // Losing m + 1 to m + 3 rows goes beyond the limit: whatever mix of data and recovery
            // rows falls out, more data rows are lost than recovery rows are left.
            const std::uint32_t losses = beyond ? static_cast<std::uint32_t>(m) + 1 + random() % 3
                                                : random() % (static_cast<std::uint32_t>(m) + 1);
            std::vector<std::uint32_t> members(k + static_cast<std::uint32_t>(m));
            for (std::uint32_t i = 0; i < members.size(); ++i) members[i] = i;
            std::shuffle(members.begin(), members.end(), random);
            std::uint32_t data_losses = 0;
            std::vector<std::uint32_t> lines;
            for (std::uint32_t i = 0; i < std::min<std::uint32_t>(losses, static_cast<std::uint32_t>(members.size()));
                 ++i) {
                if (members[i] < k) {
                    // The inverse of the grouping: member i of group g is line i × groups + g.
                    const std::uint32_t line = members[i] * layout.groups + g;
                    data_lost[line] = 1;
                    lines.push_back(line);
                    ++data_losses;
                } else {
                    recovery_lost[recovery_row_number(layout, g, static_cast<int>(members[i] - k))] = 1;
                }
            }
            // Losses that were not data rows were recovery rows, and they reduce the m available.
            // With m = 23, ten losses of which seven are data rows leave 20.
            const std::uint32_t recovery_left = static_cast<std::uint32_t>(m) - (losses - data_losses);
            auto& expected = data_losses <= recovery_left ? expect_rebuilt : expect_lost;
            expected.insert(expected.end(), lines.begin(), lines.end());
        }
        // They were gathered group by group, while the plan reports its lines in ascending order.
        std::sort(expect_rebuilt.begin(), expect_rebuilt.end());
        std::sort(expect_lost.begin(), expect_lost.end());
        const rebuild_outcome outcome = rebuild(layout, data, recovery, data_lost, recovery_lost);
        EXPECT_TRUE(outcome.rows_right) << c.lines;
        EXPECT_EQ(outcome.rebuilt, expect_rebuilt) << c.lines;
        EXPECT_EQ(outcome.unrebuildable, expect_lost) << c.lines;
        // Guards the test itself: each size has at least two groups, and group 1 goes beyond the
        // limit.
        EXPECT_FALSE(expect_lost.empty());
    }
}

// The largest file with one tenth more lines: lost whole parts, in a run or
// apart, come back as long as they are no more lines than recovery rows.
TEST(erasure_rebuild, lost_parts_of_the_largest_file) {
    recovery_layout layout;
    ASSERT_TRUE(choose_recovery_layout(max_recovery_data_rows, 10, layout));
    const std::vector<row> data = random_rows(max_recovery_data_rows, 1);
    const std::vector<row> recovery = encode(layout, data);
    struct parts_case {
        std::vector<std::uint32_t> parts;  // lost parts of 512 lines, from 0
        bool rebuilt;
    };
    // The 25 parts in a run are 12800 lines; over 568 groups that is 22 or 23 lines each, which 23
    // recovery rows can just replace.
    const parts_case cases[] = {
        {{0}, true},
        {{254}, true},
        {{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112,
          113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124},
         true},                              // 12800 lines in a run, within the 13064 recovery rows
        {{3, 40, 77, 150, 200, 250}, true},  // scattered parts
        {{}, true},
    };
    for (const parts_case& c : cases) {
        std::vector<std::uint8_t> data_lost(data.size(), 0), recovery_lost(recovery.size(), 0);
        std::vector<std::uint32_t> lost;
        for (std::uint32_t p : c.parts)
            for (std::uint32_t i = p * 512; i < (p + 1) * 512; ++i) data_lost[i] = 1, lost.push_back(i);
        const rebuild_outcome outcome = rebuild(layout, data, recovery, data_lost, recovery_lost);
        EXPECT_TRUE(outcome.rows_right);
        EXPECT_EQ(outcome.rebuilt, lost);
        EXPECT_TRUE(outcome.unrebuildable.empty());
    }
    // One line more than the groups can take in a run: only the groups hit
    // once too often stay lost.
    std::vector<std::uint8_t> data_lost(data.size(), 0), recovery_lost(recovery.size(), 0);
    const std::uint32_t run = recovery_row_count(layout) + 1;
    for (std::uint32_t i = 1000; i < 1000 + run; ++i) data_lost[i] = 1;
    const rebuild_outcome outcome = rebuild(layout, data, recovery, data_lost, recovery_lost);
    const std::uint32_t overloaded_group = group_of_line(layout, 1000);
    // That group has 24 lost lines against 23 recovery rows, so all 24 stay lost, not just the one
    // too many; the other 13041 come back.
    EXPECT_EQ(outcome.unrebuildable.size(), static_cast<std::size_t>(layout.per_group) + 1);
    for (std::uint32_t line : outcome.unrebuildable) EXPECT_EQ(group_of_line(layout, line), overloaded_group);
    EXPECT_EQ(outcome.rebuilt.size(), run - outcome.unrebuildable.size());
    EXPECT_TRUE(outcome.rows_right);
}

TEST(erasure_rebuild, rows_fed_wrongly_are_refused_or_reported) {
    recovery_layout layout;
    ASSERT_TRUE(choose_recovery_layout(100, 10, layout));
    const std::vector<row> data = random_rows(100, 9);
    const std::vector<row> recovery = encode(layout, data);
    // One flag per data line and one per recovery row; both lengths must fit the layout, as the
    // first two calls below show.
    std::vector<std::uint8_t> data_lost(100, 0), present(recovery.size(), 1);
    data_lost[42] = 1;
    rebuild_plan plan;
    EXPECT_FALSE(plan_rebuild(layout, std::vector<std::uint8_t>(99, 0), present, plan)) << "too few data lines";
    EXPECT_FALSE(plan_rebuild(layout, data_lost, std::vector<std::uint8_t>(1, 1), plan)) << "too few recovery rows";
    ASSERT_TRUE(plan_rebuild(layout, data_lost, present, plan));
    EXPECT_FALSE(add_present_data_row(plan, 42, data[42].data())) << "a lost line";
    EXPECT_FALSE(add_present_data_row(plan, 100, data[0].data())) << "beyond the file";
    EXPECT_FALSE(add_recovery_row(plan, recovery_row_count(layout), recovery[0].data())) << "beyond the rows";
    EXPECT_TRUE(add_present_data_row(plan, 0, data[0].data()));
    // Under exclusive-or a second copy would cancel the first, so the plan has to refuse it.
    EXPECT_FALSE(add_present_data_row(plan, 0, data[0].data())) << "a second copy";
    // Line 7 never arrives: the group cannot be solved and says so.
    for (std::uint32_t i = 1; i < 100; ++i)
        if (i != 7 && wants_data_row(plan, i)) add_present_data_row(plan, i, data[i].data());
    for (std::uint32_t r = 0; r < recovery.size(); ++r)
        if (wants_recovery_row(plan, r)) add_recovery_row(plan, r, recovery[r].data());
    finish_rebuild(plan);
    EXPECT_TRUE(plan.rebuilt.empty());
    EXPECT_EQ(plan.unrebuildable, std::vector<std::uint32_t>{42});
    row got{};
    EXPECT_FALSE(get_rebuilt_row(plan, 42, got.data()));
}

}  // namespace
}  // namespace xavro
