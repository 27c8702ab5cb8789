// Costs of the per-line work that decides how fast a whole file goes: the
// CRC over a line, packing and unpacking 62 bytes, and the full repair
// search that a line damaged beyond repair costs the decoder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "code/code.h"
#include "decoder/decoder.h"

namespace {

struct sample_line {
    std::uint8_t bytes[xavro::line_bytes];
    char coded[80];

    explicit sample_line(std::uint32_t seed) {
        std::mt19937 generator(seed);
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generator());
        xavro::pack_line(bytes, 123, coded);
    }
};

void crc_over_line(benchmark::State& state) {
    const sample_line line(1);
    for (auto _ : state) {
        std::uint16_t reg = 0;
        for (int i = 0; i < xavro::line_chars; ++i)
            reg = xavro::crc_step(reg, static_cast<std::uint8_t>(line.coded[i]));
        benchmark::DoNotOptimize(reg);
    }
    state.SetBytesProcessed(state.iterations() * xavro::line_chars);
}
BENCHMARK(crc_over_line);

void line_checks(benchmark::State& state) {
    const sample_line line(2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(xavro::compute_data_check(line.coded));
        benchmark::DoNotOptimize(xavro::compute_line_check(line.coded));
    }
}
BENCHMARK(line_checks);

void pack_line(benchmark::State& state) {
    sample_line line(3);
    unsigned number = 0;
    for (auto _ : state) {
        xavro::pack_line(line.bytes, number++ & 511, line.coded);
        benchmark::DoNotOptimize(line.coded);
    }
    state.SetBytesProcessed(state.iterations() * xavro::line_bytes);
}
BENCHMARK(pack_line);

void unpack_bytes(benchmark::State& state) {
    const sample_line line(4);
    std::uint8_t bytes[xavro::line_bytes];
    for (auto _ : state) {
        xavro::unpack_bytes(line.coded, bytes);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * xavro::line_bytes);
}
BENCHMARK(unpack_bytes);

// A line of sound length with two changed characters: no single change
// restores it, so every position and every candidate is tried.
void repair_unrepairable_line(benchmark::State& state) {
    sample_line line(5);
    char damaged[80];
    std::memcpy(damaged, line.coded, xavro::line_chars);
    damaged[xavro::line_chars] = '\n';
    damaged[xavro::line_chars + 1] = '\0';
    damaged[10] = damaged[10] == '!' ? '"' : '!';
    damaged[40] = damaged[40] == '!' ? '"' : '!';
    char trial[80];
    std::memcpy(trial, damaged, sizeof trial);
    if (xavro::repair_line(trial, xavro::repair_mode::data)) {
        state.SkipWithError("the damaged sample line was repairable");
        return;
    }
    for (auto _ : state) {
        std::memcpy(trial, damaged, sizeof trial);
        benchmark::DoNotOptimize(xavro::repair_line(trial, xavro::repair_mode::data));
    }
}
BENCHMARK(repair_unrepairable_line)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
