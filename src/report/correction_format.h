// The text of correction files, written and read in one place: the two
// lines every file of a correction begins with, the part and line markers
// that place each coded line, and the lines that close a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace xavro {

// What begins a correction file's own line (its second), which the
// protected region starts with.
inline constexpr char correction_line_prefix[] = "XAVRO correction:";
// The region's start as a receiver looks for it, and the line that ends it.
inline constexpr char correction_region_start[] = "XAVRO corr";
inline constexpr char correction_region_end[] = " P00:\n";

// ---- writing ---------------------------------------------------------------------

// The two lines every file of a correction begins with, so that each can be
// applied without the others: " go_text. NAME.COR" and the own line.
struct correction_head {
    std::string name_line;
    std::string own_line;
};
correction_head make_correction_head(const std::string& short_name, long length, std::uint32_t lines_per_part,
                                     std::uint32_t timestamp);

// Writes the records of a correction into one file after another, and keeps
// what the format counts: the bytes of the current file (every line end as
// two, whatever the run's line end is), by which the writer decides when a
// file is full, and the value of its CRC line, taken as the lines go out.
struct correction_writer {
    std::FILE* stream = nullptr;
    long count = 0;
    std::uint16_t crc = 0;
    bool crc_open = false;
    // The very first part line of a correction has lower-case digits, every
    // later one (a continuation file's first among them) upper case.
    bool first_part_line = true;
};

// Lines 1 and 2 of a new file on `writer.stream`; its count starts with them.
void put_correction_head(correction_writer& writer, const correction_head& head);

// The part line that the following coded lines belong to.
void put_correction_part(correction_writer& writer, std::uint32_t part);

// The marker of line `line` of the current part and the coded line of its
// 62 bytes.
void put_correction_record(correction_writer& writer, std::uint32_t line, const std::uint8_t* bytes);

// The lines that close a file: " P00:", the CRC line, " stop_text." and the
// run's termination string. False when the CRC line did not reach the
// stream (a file without it is refused by every receiver).
[[nodiscard]] bool put_correction_end(correction_writer& writer);
// The same in two steps, for a file that carries recovery lines between its
// CRC line and " stop_text.": the end of the list and the CRC line, then the
// closing lines.
[[nodiscard]] bool put_correction_list_end(correction_writer& writer);
void put_correction_stop(correction_writer& writer);

// ---- recovery lines of a correction -------------------------------------------------
//
// Behind its CRC line a correction file may carry recovery rows of the
// file's data lines (erasure_code.h) from which a receiver that lost some of
// the correction's own lines rebuilds them: a layout line
// " R: GGGGG MM CCCCCCCC KKKK" (groups, rows per group at most, CRC-32C of
// the whole file, the line's own CRC-16 over what comes before it), then for
// every row a marker " Rnnnnn:" with its number and the coded line of its
// 62 bytes, numbered row mod 512 in its trailer, and the layout line once
// more. Receivers that stop at the
// CRC line never see them.
struct correction_recovery_layout {
    std::uint32_t groups = 0;
    int per_group = 0;
    std::uint32_t file_crc = 0;
};
void put_correction_recovery_layout(correction_writer& writer, const correction_recovery_layout& layout);
void put_correction_recovery_row(correction_writer& writer, std::uint32_t number, const std::uint8_t* bytes);
// Bytes a recovery row takes in a correction file, marker included.
inline constexpr long correction_recovery_row_bytes = 8 + 71;

// ---- reading ---------------------------------------------------------------------

// The fields of the own line "XAVRO correction: NAME.EXT length lines [time]".
struct correction_fields {
    std::string name;
    long length = 0;  // 0 when the line gives none
    long lines_per_part = 0;
    std::uint32_t timestamp = 0;  // 0 when the line gives none
};
correction_fields parse_correction_line(const char* line);

// Reads the records of a correction file, fed its lines after the own line:
// a part line " Pxx:", then for every line an " Lxxx:" line and its coded
// line. Records are told apart by their kind, so that a lost or added line
// never moves a line into another part. What a mailbox put into the file is
// no record: a line of its own is passed over, one glued before a record is
// cut off.
//
// A `damaged` file (its CRC line failed) has lost the protection of its part
// lines, which carry no check of their own: only a part line exactly as
// written, naming a part the file has (`parts`), later than the part before,
// is taken; until the next such line, lines stay missing. The coded lines
// still prove themselves, and their " L" lines by their trailers. Neither
// names the part, so what shows that a part line was lost ends the part in
// force: a line marker whose number does not rise above the one before it in
// the part, and a coded line whose own number is not its marker's (it is
// handed out only when it proves itself, repaired where it can be).
struct correction_reader {
    bool damaged = false;
    long parts = 0;
    long part = 0;                  // in force; 0 for none
    unsigned long line_number = 0;  // of the coded line handed out
    long last_part = 0;
    bool have_line_number = false;    // an " L" line waits for its coded line
    unsigned long previous_line = 0;  // the last " L" line's number in the part (damaged files)
    bool have_previous_line = false;

    enum class step {
        passed_over,  // no coded line: read on
        coded_line,   // `line` now points to a coded line of `part`, number `line_number`
        end,          // " P00:", or the CRC line, closes the list
    };
    step take(char*& line);
};

// Reads the recovery lines behind a correction file's CRC line, fed the
// lines after " P00:". The layout line is taken only as written, with its
// check holding; a row marker only as written; the coded line that follows
// a marker is handed out with the marker's number.
struct correction_recovery_reader {
    bool have_layout = false;
    correction_recovery_layout layout;
    std::uint32_t row_number = 0;  // of the coded line handed out
    bool have_row_number = false;

    enum class step {
        passed_over,
        layout,     // `layout` was read from this line
        coded_row,  // `line` points to the coded line of row `row_number`
        end,        // " stop_text."
    };
    step take(char*& line);
};

// Where the part of a received line that belongs to a correction file
// begins (format_part_finder, files.h): its start line, part and line
// markers, coded lines, the CRC line and the end line.
std::size_t correction_format_part(std::string_view line);

}  // namespace xavro
