/*
 * Fixed answers for index and report calls: no stream is read or written, and no `index_info`
 * changes.
 */
#include "correction/correction.h"
namespace xavro {
// Nonzero means no usable index; `info` keeps its old contents.
int read_index_info(std::FILE*, index_info&) { return 1; }
void store_index_info(std::FILE*, const index_info&) {}
// An empty result ends a caller's walk over the runs before its first pass.
std::optional<std::pair<std::uint32_t, std::uint32_t>> next_missing_run(const index_info&, std::uint32_t) { return std::nullopt; }
void mark_missing_parts(index_info&) {}
// The file position stays put, so a loop reading until a nonzero mark would never end.
std::uint32_t read_u32_le(std::FILE*) { return 0; }
std::uint16_t read_u16_le(std::FILE*) { return 0; }
void write_u32_le(std::FILE*, std::uint32_t) {}
void write_u16_le(std::FILE*, std::uint16_t) {}
int write_error_report(index_info&, const std::optional<std::string>&, bool) { return 2; }
void write_missing_list(std::FILE*, const index_info&) {}
int recreate_error_report(const std::string&, index_info&) { return 2; }
int join_error_reports(const std::optional<std::string>&, const std::optional<std::string>&) { return 12; }
}  // namespace xavro
