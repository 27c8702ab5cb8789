// The pieces of an error report's text that the report writer and the
// joiner both write; nothing outside the report folder includes this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "report/report.h"

namespace xavro {

// A report being written, by the decoder or the joiner, under the lock of
// its transfer: it replaces the report of that name only once it is whole
// and protected, so that a failed write leaves the older one, and the next
// run on the transfer replaces what a killed one left under this name.
constexpr char unfinished_report_ext[] = ".er$";

// The first two lines: " go_text. STEM.ERR" and the report's own line.
void put_report_head(std::FILE* stream, const std::string& stem_upper, const std::string& name,
                     const report_fields& fields);

// Starts a part's list with its number.
void put_list_part(std::FILE* stream, unsigned part);

// One line number of a part's list, 18 to a line; `on_line` counts the
// numbers on the current line and restarts with every part.
void put_list_number(std::FILE* stream, unsigned line, int& on_line);

// Ends a part's list with "FFF".
void put_list_end(std::FILE* stream);

// The timestamp line (when there is one) and the lines that close the report.
void put_report_tail(std::FILE* stream, std::optional<std::uint32_t> timestamp);

}  // namespace xavro
