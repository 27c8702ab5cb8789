// What a receiver keeps and sends back: the metafile with its index info,
// the error report that lists the missing lines, and joining the reports of
// several receivers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace xavro {

inline constexpr std::uint32_t max_global_lines = 255 * 512;  // 130560

// The one record per run that describes the transferred file.
struct index_info {
    std::string name;       // short 8.3 name, lower case (at most 12)
    std::string long_name;  // at most 256
    std::uint32_t length = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t lines_per_part = 0;
    std::array<std::uint32_t, 4080> missing_lines{};  // bit g: global line g missing
    std::array<std::uint32_t, 8> missing_parts{};     // bit p: part p has a missing line
    std::uint32_t missing_count = 0;

    bool line_missing(std::uint32_t g) const { return (missing_lines[g / 32] >> (g % 32)) & 1u; }
    void set_line_missing(std::uint32_t g) { missing_lines[g / 32] |= 1u << (g % 32); }
    void clear_line_missing(std::uint32_t g) { missing_lines[g / 32] &= ~(1u << (g % 32)); }
    bool part_missing(unsigned p) const { return (missing_parts[p / 32] >> (p % 32)) & 1u; }
};

// ---- metafile and index info --------------------------------------------------

// The extension a decoding's metafile carries until its index info is stored
// or the file is complete, so that no run ever finds a metafile without one.
inline constexpr char unfinished_metafile_ext[] = ".xm$";

// Reads the index info from the end of the open metafile. 0 on success (file
// positioned at its start), 1 when it holds no valid index info.
int read_index_info(std::FILE* file, index_info& info);

// Sets the metafile's size to `length` and appends the index info.
void store_index_info(std::FILE* file, const index_info& info);

// The first run of missing lines at or after `from`: (first, end).
std::optional<std::pair<std::uint32_t, std::uint32_t>> next_missing_run(const index_info& info,
                                                                       std::uint32_t from);

void mark_missing_parts(index_info& info);

std::uint32_t read_u32_le(std::FILE* file);
std::uint16_t read_u16_le(std::FILE* file);
void write_u32_le(std::FILE* file, std::uint32_t value);
void write_u16_le(std::FILE* file, std::uint16_t value);

// ---- error reports ---------------------------------------------------------------

// Writes output_dir + (job name or the stem of info.name) + ".err", storing
// the index info into the metafile of that name first when `store` is set.
// Returns 0, or 1 (with its message) when no whole, protected report could
// be written; an older report of that name then stays as it was.
int write_error_report(index_info& info, const std::optional<std::string>& job_name, bool store);

void write_missing_list(std::FILE* stream, const index_info& info);

// "xavro file.xmf": 0, 2 or 7.
int recreate_error_report(const std::string& metafile_path, index_info& info);

// ---- joining error reports ------------------------------------------------------------

// Joins `second` into `first`, or, without `second`, every numbered report
// first.e01 … beside it. Returns 0, 1, 7, 12 or 13.
int join_error_reports(const std::optional<std::string>& first, const std::optional<std::string>& second);

}  // namespace xavro
