/*
 * Builds a damaged copy of the sample and its error report from one list of missing lines, so that
 * the zeroed bytes, the record behind them and the report agree.
 */
#include "fixtures.h"

#include <cstdio>

#include "base/settings.h"
#include "report/report.h"
#include "harness.h"

namespace xavro::fuzz {

// The lines fuzz/make_seeds damages in the sample's parts: two in part 1,
// three in part 2, and part 3's first and last (short) line.
constexpr std::uint32_t sample_missing[] = {3, 4, 17, 30, 31, 32, 44};

index_info sample_missing_info() {
    index_info info;
    info.name = sample_name;
    info.long_name = sample_name;
    info.length = static_cast<std::uint32_t>(sample_text().size());
    info.timestamp = sample_timestamp;
    info.lines_per_part = sample_lines_per_part;
    for (const std::uint32_t g : sample_missing) info.set_line_missing(g);
    // Counts list entries, here 7, so a line number listed twice would count twice.
    info.missing_count = sizeof sample_missing / sizeof sample_missing[0];
    return info;
}

void write_sample_metafile(const std::string& name) {
    const index_info info = sample_missing_info();
    std::string bytes = sample_text();
    for (const std::uint32_t g : sample_missing)
        for (std::size_t i = g * 62u; i < bytes.size() && i < (g + 1) * 62u; ++i) bytes[i] = '\0';
    write_file(name, bytes);
    std::FILE* file = std::fopen(name.c_str(), "ab");
    FUZZ_CHECK(file, "cannot open %s", name.c_str());
    store_index_info(file, info);
    // Buffered bytes may fail to be written only at closing, so this result matters too.
    FUZZ_CHECK(std::fclose(file) == 0, "cannot write %s", name.c_str());
}

void write_sample_report(const std::string& stem) {
    index_info info = sample_missing_info();
    // A copy, since the setting itself is emptied for the call and then restored.
    const std::string saved_dir = settings.output_dir;
    start_up_settings().output_dir.clear();
    const int result = exit_status(write_error_report(info, stem));
    start_up_settings().output_dir = saved_dir;
    FUZZ_CHECK(result == 0, "the sample report could not be written: %d", result);
}

}  // namespace xavro::fuzz
