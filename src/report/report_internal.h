// The pieces of the text of error reports and correction files that more
// than one of their readers and writers share; nothing outside the report
// folder includes this.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "report/report.h"

namespace xavro {

// A report being written, by the decoder or the joiner, under the lock of
// its transfer: it replaces the report of that name only once it is whole
// and protected, so that a failed write leaves the older one, and the next
// run on the transfer replaces what a killed one left under this name.
constexpr char unfinished_report_ext[] = ".er$";

// Whether `text` is hexadecimal digits and nothing else (and not empty).
inline bool hex_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The CRC line "CRC 1A2B" as the protection writes it.
inline bool crc_line(std::string_view line) {
    return line.size() == 8 && line.starts_with("CRC ") && hex_digits(line.substr(4));
}

// The lines that frame a report or a correction file as a text message.
inline bool framing_line(std::string_view line) {
    return line.starts_with(" go_text.") || line.starts_with(" stop_text.");
}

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
// With `receivers`, their lists follow the timestamp, which then is written
// in any case ("[0]" for none).
void put_report_tail(std::FILE* stream, std::optional<std::uint32_t> timestamp,
                     const receiver_lists* receivers = nullptr);

}  // namespace xavro
