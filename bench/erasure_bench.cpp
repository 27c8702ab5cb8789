// What recovery rows cost on the largest file (130,560 lines) with one tenth
// more lines of recovery rows: folding every data row into them, and
// rebuilding a tenth of the lines lost in one run. Both are reported per
// data row, so that they can be set beside the cost of coding a line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "erasure/erasure_code.h"
#include "erasure/erasure_code_internal.h"

namespace {

using row = std::array<std::uint8_t, xavro::recovery_row_bytes>;
static_assert(sizeof(row) == xavro::recovery_row_bytes);  // rows lie 62 bytes apart, as in a metafile

constexpr std::uint32_t block_lines = 4096;

const std::vector<row>& largest_file() {
    static const std::vector<row> rows = [] {
        std::vector<row> r(xavro::max_recovery_data_rows);
        std::mt19937 random(1);
        for (row& line : r)
            for (std::uint8_t& b : line) b = static_cast<std::uint8_t>(random());
        return r;
    }();
    return rows;
}

xavro::recovery_layout layout_for(int percent) {
    xavro::recovery_layout layout;
    if (!xavro::choose_recovery_layout(xavro::max_recovery_data_rows, percent, layout)) std::abort();
    return layout;
}

void report_layout(benchmark::State& state, const xavro::recovery_layout& layout) {
    state.counters["groups"] = layout.groups;
    state.counters["per_group"] = layout.per_group;
    // Seconds per row, which the report prints with its SI prefix ("33n").
    state.counters["per_row"] = benchmark::Counter(
        static_cast<double>(layout.data_rows),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void encode_recovery_rows(benchmark::State& state) {
    const xavro::recovery_layout layout = layout_for(static_cast<int>(state.range(0)));
    const std::vector<row>& data = largest_file();
    xavro::recovery_encoder encoder;
    for (auto _ : state) {
        xavro::start_recovery_encoder(encoder, layout);
        for (std::uint32_t i = 0; i < data.size(); ++i) xavro::add_data_row(encoder, i, data[i].data());
        xavro::finish_recovery_encoder(encoder);
        benchmark::DoNotOptimize(encoder.rows.data());
    }
    report_layout(state, layout);
}
BENCHMARK(encode_recovery_rows)->Arg(10)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void rebuild_a_tenth(benchmark::State& state) {
    const xavro::recovery_layout layout = layout_for(10);
    const std::vector<row>& data = largest_file();
    xavro::recovery_encoder encoder;
    xavro::start_recovery_encoder(encoder, layout);
    for (std::uint32_t i = 0; i < data.size(); ++i) xavro::add_data_row(encoder, i, data[i].data());
    xavro::finish_recovery_encoder(encoder);
    std::vector<row> recovery(xavro::recovery_row_count(layout));
    for (std::uint32_t r = 0; r < recovery.size(); ++r) xavro::get_recovery_row(encoder, r, recovery[r].data());

    // A tenth of the lines in one run from line 40000: every group loses
    // 22 or 23 of its rows and uses as many recovery rows.
    std::vector<std::uint8_t> lost(data.size(), 0), present(recovery.size(), 1);
    const std::uint32_t run = static_cast<std::uint32_t>(data.size() / 10);
    for (std::uint32_t i = 40000; i < 40000 + run; ++i) lost[i] = 1;
    xavro::rebuild_plan plan;
    for (auto _ : state) {
        if (!xavro::plan_rebuild(layout, lost, present, plan)) std::abort();
        if (state.range(0) == 0) {
            for (std::uint32_t i = 0; i < data.size(); ++i)
                if (xavro::wants_data_row(plan, i)) xavro::add_present_data_row(plan, i, data[i].data());
        } else {
            // As the metafile is read: blocks of consecutive lines, 62 bytes
            // apart (the lost ones among them are passed over).
            for (std::uint32_t first = 0; first < data.size(); first += block_lines) {
                const auto count = std::min<std::uint32_t>(block_lines,
                                                           static_cast<std::uint32_t>(data.size()) - first);
                xavro::add_present_data_rows(plan, first, data[first].data(), count);
            }
        }
        for (std::uint32_t r = 0; r < recovery.size(); ++r)
            if (xavro::wants_recovery_row(plan, r)) xavro::add_recovery_row(plan, r, recovery[r].data());
        xavro::finish_rebuild(plan);
        if (plan.rebuilt.size() != run) std::abort();
        benchmark::DoNotOptimize(plan.rows.data());
    }
    report_layout(state, layout);
    state.counters["per_lost_row"] = benchmark::Counter(
        static_cast<double>(run), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Arg 0: present rows one at a time; 1: in blocks of lines, as a metafile is read.
BENCHMARK(rebuild_a_tenth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One data row into a group's 23 recovery rows, by each kernel this machine
// has: the plain one is what processors without vector byte shuffles get.
void fold_one_row(benchmark::State& state) {
    const auto kernel = static_cast<xavro::gf::row_kernel>(state.range(0));
    if (!xavro::gf::row_kernel_available(kernel)) {
        state.SkipWithError("kernel not available here");
        return;
    }
    alignas(32) std::uint8_t source[xavro::gf::row_stride] = {};
    for (int b = 0; b < xavro::recovery_row_bytes; ++b) source[b] = static_cast<std::uint8_t>(b * 37 + 11);
    std::vector<std::uint8_t> destinations(23 * xavro::gf::row_stride, 0);
    std::uint8_t factors[23];
    for (int j = 0; j < 23; ++j) factors[j] = xavro::gf::coefficient(j, 100);
    for (auto _ : state) {
        xavro::gf::multiply_add_rows(kernel, destinations.data(), factors, 23, source);
        benchmark::DoNotOptimize(destinations.data());
    }
    state.SetLabel(kernel == xavro::gf::row_kernel::plain  ? "plain"
                   : kernel == xavro::gf::row_kernel::wide ? "wide"
                                                           : "affine");
}
BENCHMARK(fold_one_row)
    ->Arg(static_cast<int>(xavro::gf::row_kernel::plain))
    ->Arg(static_cast<int>(xavro::gf::row_kernel::wide))
    ->Arg(static_cast<int>(xavro::gf::row_kernel::affine));

}  // namespace

BENCHMARK_MAIN();
