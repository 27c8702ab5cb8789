// Recovery files: the recovery rows of a file (erasure_code.h) sent as text
// beside its parts, so that a receiver rebuilds lost lines without asking
// back.
//
// A recovery file name.f01, name.f02 … is laid out like a part: optional
// head lines, a start line, a layout line, the extended-name line of part 1
// (the file's long name, so that a receiver who lost part 1 still gets it),
// the recovery lines, an end line, optional foot lines and termination line. Start, layout and end lines are
// header-type lines (markers, a flag, the header check character and the
// line check); every recovery line is a coded line made by pack_line from
// one 62-byte recovery row and its index in the file, so it has both checks
// and goes through the same line repair as a data line. The start line
// begins " go_fec.", which a reader that knows only parts never takes for a
// header, and the files' extensions are none that such a reader opens.
//
// Recovery row r lies in file r / Q + 1 as its line r mod Q, with Q the
// recovery lines per file; only the last file holds fewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/settings.h"
#include "base/text_io.h"
#include "code/file_crc.h"
#include "erasure/erasure_code.h"

namespace xavro {

inline constexpr char recovery_start_mark[] = " go_fec.";  // 8 characters
inline constexpr char recovery_layout_mark[] = "/fec ";    // 5 characters
inline constexpr char recovery_end_mark[] = " stop_fec.";  // 10 characters
inline constexpr int max_recovery_files = 255;
inline constexpr int default_recovery_percent = 10;

// Everything the start and layout lines of one recovery file say.
struct recovery_header {
    int file = 0;  // this file, 1 … files
    int files = 0;
    std::string header_name;           // upper-case 8.3, as the parts' headers carry it
    std::uint32_t length = 0;          // of the transferred file
    std::uint32_t lines_per_part = 0;  // of its parts
    std::uint32_t timestamp = 0;       // as the parts' footers carry it
    std::uint32_t file_crc = 0;
    recovery_layout layout;           // data_rows follows from length
    std::uint32_t rows_per_file = 0;  // Q
    std::string long_name;            // from the extended-name line; empty without one
};

// The recovery lines per file for a layout: the parts' lines per part, or
// more when that would take more than 255 files.
std::uint32_t recovery_rows_per_file(const recovery_layout& layout, std::uint32_t lines_per_part);
inline int recovery_file_count(const recovery_layout& layout, std::uint32_t rows_per_file) {
    return static_cast<int>((recovery_row_count(layout) + rows_per_file - 1) / rows_per_file);
}
// Recovery lines in file `file` (from 1).
std::uint32_t rows_in_recovery_file(const recovery_header& header, int file);

// The two header lines of file `header.file`, and its end line; each needs
// room for 70 characters and becomes a complete 69-character line.
void format_recovery_start_line(char* line, const recovery_header& header);
void format_recovery_layout_line(char* line, const recovery_header& header);
void format_recovery_end_line(char* line, const recovery_header& header);

// True when two headers describe the same recovery rows of the same file
// (all but the file number).
bool same_recovery_set(const recovery_header& a, const recovery_header& b);

// ---- reading a recovery file ------------------------------------------------

// Reads a recovery file front to back. Lines before the start line are
// passed over; start and layout line are checked and repaired once as the
// parts' headers are; an extended-name line after them gives the long name
// (a file without one, or with one damaged beyond repair, gives none); every
// recovery line that passes its data check, or
// is repaired, is handed to `take` with its row number (global, 0 … G × m
// − 1) and its 62 bytes, each number once and in ascending order. Reading
// ends at the end line or the file's end.
enum class recovery_read { ok, no_start_line, header_damaged };

struct recovery_row_sink {
    virtual void take(std::uint32_t row, const std::uint8_t* bytes) = 0;
    virtual ~recovery_row_sink() = default;
};

[[nodiscard]] recovery_read read_recovery_file(std::FILE* stream, block_line_reader& reader, recovery_header& header,
                                               recovery_row_sink* sink);

}  // namespace xavro
