// Costs of the per-line work that decides how fast a whole file goes: the
// CRC over a line, packing and unpacking 62 bytes, and the full repair
// search that a line damaged beyond repair costs the decoder.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "code/code.h"
#include "code/code_internal.h"

// The search one trial at a time, kept with the tests that compare the two.
#include "../tests/unit/repair_plain_search.h"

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

// A whole part as the encoder and the decoder handle it: 512 lines of random
// bytes packed at once, and the same lines checked and unpacked one by one.
// The plain variants are the ways taken on processors without 256-bit
// vectors and carry-less multiplication.
struct sample_part {
    static constexpr std::size_t lines = xavro::max_lines_per_part;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(lines * xavro::line_bytes + 64);
    std::vector<char> text = std::vector<char>(lines * (xavro::line_chars + 2) + 64);

    sample_part() {
        std::mt19937 generator(6);
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generator());
        xavro::pack_lines(bytes.data(), lines, 0, text.data(), xavro::line_end_style::cr_lf);
    }
    const char* line(std::size_t i) const { return text.data() + i * (xavro::line_chars + 2); }
};

void pack_part_lines(benchmark::State& state) {
    sample_part part;
    for (auto _ : state) {
        xavro::pack_lines(part.bytes.data(), sample_part::lines, 0, part.text.data(), xavro::line_end_style::cr_lf);
        benchmark::DoNotOptimize(part.text.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_part::lines));
}
BENCHMARK(pack_part_lines);

// Each way of taking the checks that this processor has (0: one pair of
// words at a time, 1: two pairs).
void pack_part_lines_by_width(benchmark::State& state) {
    const auto width = static_cast<xavro::check_width>(state.range(0));
    if (!xavro::check_width_available(width)) {
        state.SkipWithError("not on this processor");
        return;
    }
    sample_part part;
    for (auto _ : state) {
        xavro::wide_pack_lines_by(width, part.bytes.data(), sample_part::lines, 0, part.text.data(),
                                  xavro::line_end_style::cr_lf);
        benchmark::DoNotOptimize(part.text.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_part::lines));
}
BENCHMARK(pack_part_lines_by_width)->DenseRange(0, 1);

void pack_part_lines_plain(benchmark::State& state) {
    sample_part part;
    for (auto _ : state) {
        for (std::size_t i = 0; i < sample_part::lines; ++i)
            xavro::plain_pack_line(part.bytes.data() + i * xavro::line_bytes, static_cast<unsigned>(i),
                                   part.text.data() + i * (xavro::line_chars + 2));
        benchmark::DoNotOptimize(part.text.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_part::lines));
}
BENCHMARK(pack_part_lines_plain);

template <void (*unpack)(const char*, std::uint8_t*)>
void check_and_unpack_part(benchmark::State& state) {
    const sample_part part;
    std::vector<std::uint8_t> bytes(sample_part::lines * xavro::line_bytes + 64);
    for (auto _ : state) {
        unsigned intact = 0;
        for (std::size_t i = 0; i < sample_part::lines; ++i) {
            intact += xavro::data_line_intact(part.line(i));
            unpack(part.line(i), bytes.data() + i * xavro::line_bytes);
        }
        benchmark::DoNotOptimize(intact);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_part::lines));
}
void check_and_unpack_part_lines(benchmark::State& state) { check_and_unpack_part<xavro::unpack_bytes>(state); }
BENCHMARK(check_and_unpack_part_lines);
void check_and_unpack_part_lines_plain(benchmark::State& state) {
    check_and_unpack_part<xavro::plain_unpack_bytes>(state);
}
BENCHMARK(check_and_unpack_part_lines_plain);

// The same lines taken as the decoder takes a run of sound lines: checked
// and unpacked in one pass (0: line by line, 1: the wide way, where this
// processor has it).
void take_part_lines(benchmark::State& state) {
    const bool wide = state.range(0) == 1;
    if (wide && !xavro::check_width_available(xavro::check_width::two_pairs)) {
        state.SkipWithError("not on this processor");
        return;
    }
    const sample_part part;
    std::vector<std::uint8_t> bytes(sample_part::lines * xavro::line_bytes + 64);
    for (auto _ : state) {
        const auto take = wide ? xavro::wide_take_sound_lines : xavro::take_sound_lines_one_by_one;
        benchmark::DoNotOptimize(take(part.text.data(), xavro::line_chars + 2, sample_part::lines, 0, bytes.data()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_part::lines));
}
BENCHMARK(take_part_lines)->DenseRange(0, 1);

// A line with two faults, so that no single change, loss or addition
// restores it and every position and candidate is tried: two changed
// characters (70 with the line feed), or one changed and one lost (69) or
// added (71).
struct unrepairable_line {
    char damaged[80] = {};

    explicit unrepairable_line(int length) {
        const sample_line line(5);
        std::memcpy(damaged, line.coded, xavro::line_chars);
        damaged[xavro::line_chars] = '\n';
        damaged[40] = damaged[40] == '!' ? '"' : '!';
        if (length == 69) std::memmove(damaged + 10, damaged + 11, 60);
        if (length == 71) {
            std::memmove(damaged + 11, damaged + 10, 61);
            damaged[10] = '!';
        }
        if (length == 70) damaged[10] = damaged[10] == '!' ? '"' : '!';
    }
};

template <bool (*repair)(char*, xavro::repair_mode)>
void full_repair_search(benchmark::State& state, int length) {
    const unrepairable_line line(length);
    char trial[80];
    std::memcpy(trial, line.damaged, sizeof trial);
    if (std::strlen(trial) != static_cast<std::size_t>(length) || repair(trial, xavro::repair_mode::data)) {
        state.SkipWithError("the damaged sample line was repairable");
        return;
    }
    for (auto _ : state) {
        std::memcpy(trial, line.damaged, sizeof trial);
        benchmark::DoNotOptimize(repair(trial, xavro::repair_mode::data));
    }
}

void repair_unrepairable_line(benchmark::State& state) { full_repair_search<xavro::repair_line>(state, 70); }
BENCHMARK(repair_unrepairable_line)->Unit(benchmark::kMicrosecond);

// The same line through the search that tries every trial line, for the ratio.
void repair_unrepairable_line_plain_search(benchmark::State& state) {
    full_repair_search<xavro::plain_search::repair_line>(state, 70);
}
BENCHMARK(repair_unrepairable_line_plain_search)->Unit(benchmark::kMicrosecond);

// Lines that lost (69) or gained (71) a character besides the changed one.
void repair_unrepairable_line_of_length(benchmark::State& state) {
    full_repair_search<xavro::repair_line>(state, static_cast<int>(state.range(0)));
}
BENCHMARK(repair_unrepairable_line_of_length)->Arg(69)->Arg(71)->Unit(benchmark::kMicrosecond);

void repair_unrepairable_line_of_length_plain_search(benchmark::State& state) {
    full_repair_search<xavro::plain_search::repair_line>(state, static_cast<int>(state.range(0)));
}
BENCHMARK(repair_unrepairable_line_of_length_plain_search)->Arg(69)->Arg(71)->Unit(benchmark::kMicrosecond);

// Lines that changed one character in a column of their own (the set of
// bench/run where every data line is damaged): the repair a decoder does
// for each, first candidate found.
std::vector<std::array<char, 80>> lines_with_a_changed_character() {
    std::mt19937 generator(9);
    std::vector<std::array<char, 80>> damaged(1024);
    for (std::size_t n = 0; n < damaged.size(); ++n) {
        const sample_line line(static_cast<std::uint32_t>(n + 100));
        std::memcpy(damaged[n].data(), line.coded, xavro::line_chars);
        damaged[n][xavro::line_chars] = '\n';
        damaged[n][xavro::line_chars + 1] = '\0';
        const std::size_t column = generator() % 64;  // a data column
        damaged[n][column] = damaged[n][column] == '!' ? '#' : '!';
    }
    return damaged;
}

void repair_changed_line(benchmark::State& state) {
    const std::vector<std::array<char, 80>> damaged = lines_with_a_changed_character();
    char trial[80];
    std::size_t n = 0;
    for (auto _ : state) {
        std::memcpy(trial, damaged[n].data(), sizeof trial);
        benchmark::DoNotOptimize(xavro::repair_line(trial, xavro::repair_mode::data));
        n = (n + 1) % damaged.size();
    }
}
BENCHMARK(repair_changed_line)->Unit(benchmark::kNanosecond);

// The same lines as the decoder repairs them: from the check values its
// reading of each line computed (not counted here).
void repair_changed_line_from_its_checks(benchmark::State& state) {
    const std::vector<std::array<char, 80>> damaged = lines_with_a_changed_character();
    std::vector<xavro::line_check_values> values(damaged.size());
    for (std::size_t n = 0; n < damaged.size(); ++n) {
        xavro::trailer_fields stored{};
        (void)xavro::both_checks_hold(damaged[n].data(), stored, values[n]);
    }
    char repaired[80];
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(xavro::repair_changed_data_line(damaged[n].data(), values[n], repaired));
        benchmark::DoNotOptimize(repaired);
        n = (n + 1) % damaged.size();
    }
}
BENCHMARK(repair_changed_line_from_its_checks)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
