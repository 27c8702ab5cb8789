// What a receiver keeps and sends back: the metafile with its index info,
// the error report that lists the missing lines, and joining the reports of
// several receivers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "files/files.h"

namespace xavro {

inline constexpr std::uint32_t max_global_lines = 255 * 512;  // 130560

// The one record per run that describes the transferred file.
struct index_info {
    std::string name;       // short 8.3 name, lower case (at most 12)
    std::string long_name;  // at most 256
    std::uint32_t length = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t lines_per_part = 0;
    // The sender's check of the whole file (CRC-32C), where its parts carry one.
    std::optional<std::uint32_t> file_crc;
    std::array<std::uint32_t, 4080> missing_lines{};  // bit g: global line g missing
    std::array<std::uint32_t, 8> missing_parts{};     // bit p: part p has a missing line
    std::uint32_t missing_count = 0;
    // bit g: global line g was filled by a correction since the file was
    // last found whole. A correction line placed by a part line that was
    // lost on the way passes its own checks; only the check of the whole
    // file shows it, perhaps a round later, so these lines stay suspects.
    std::array<std::uint32_t, 4080> filled_lines{};

    bool line_missing(std::uint32_t g) const { return (missing_lines[g / 32] >> (g % 32)) & 1u; }
    void set_line_missing(std::uint32_t g) { missing_lines[g / 32] |= 1u << (g % 32); }
    void clear_line_missing(std::uint32_t g) { missing_lines[g / 32] &= ~(1u << (g % 32)); }
    bool line_filled(std::uint32_t g) const { return (filled_lines[g / 32] >> (g % 32)) & 1u; }
    void set_line_filled(std::uint32_t g) { filled_lines[g / 32] |= 1u << (g % 32); }
    bool part_missing(unsigned p) const { return (missing_parts[p / 32] >> (p % 32)) & 1u; }
};

// ---- metafile and index info --------------------------------------------------

// The extension a decoding's metafile carries until its index info is stored
// or the file is complete, so that no run ever finds a metafile without one.
inline constexpr char unfinished_metafile_ext[] = ".xm$";

// Reads the index info from the end of the open metafile. True with the
// file positioned at its start; false when it holds no valid index info.
[[nodiscard]] bool read_index_info(std::FILE* file, index_info& info);

// Sets the metafile's size to `length` and appends the index info.
void store_index_info(std::FILE* file, const index_info& info);

// Stores the index info in a metafile this run created and still holds: it
// goes in through its handle, and the file takes the name `named` only while
// the name it grew under holds just this file (place_or_say). ok, or
// write_failed with its message; the file is still held then.
[[nodiscard]] result_code store_created_metafile(created_file& metafile, const index_info& info,
                                                 const std::string& named);

// The check of the whole file (file_crc.h) over the first `length` bytes of
// an open metafile, read through its handle after its own writes; nothing
// when they cannot be read.
std::optional<std::uint32_t> whole_file_crc(std::FILE* metafile, std::uint64_t length);

// A complete file that failed that check: its `suspects` are marked missing
// again, or every line when there are none (nothing tells the wrong one).
void mark_missing_again(index_info& info, const std::vector<std::uint32_t>& suspects);
// The lines corrections filled (filled_lines), which are then no longer marked so.
std::vector<std::uint32_t> take_filled_lines(index_info& info);

// ---- a complete metafile on its way into place ---------------------------------

// Putting a complete metafile in place cuts its index info off, then renames
// it: a record beside it tells a run after a kill between the two what the
// file is and where it goes, so that the step is finished, never lost.
inline constexpr char placement_ext[] = ".xm!";

struct placement_record {
    std::string output_name;  // beside the metafile, no directory
    std::uint32_t length = 0;
    std::uint32_t timestamp = 0;
    std::optional<std::uint32_t> file_crc;
};

// Writes the record into `file`, created new at `path` (a link there is
// replaced) and held open: it goes when its owner goes, once the step it
// describes is done or undone. False when it did not reach the file.
[[nodiscard]] bool write_placement_record(created_file& file, const std::string& path, const placement_record& record);
// The record at `path`, when there is a sound one naming a plain file name.
std::optional<placement_record> read_placement_record(const std::string& path);

// The first run of missing lines at or after `from`: (first, end).
std::optional<std::pair<std::uint32_t, std::uint32_t>> next_missing_run(const index_info& info, std::uint32_t from);

void mark_missing_parts(index_info& info);

std::uint32_t read_u32_le(std::FILE* file);
std::uint16_t read_u16_le(std::FILE* file);
void write_u32_le(std::FILE* file, std::uint32_t value);
void write_u16_le(std::FILE* file, std::uint16_t value);

// The name, inside output_dir, under which the complete file is put in
// place: its long name without drive or directory, else (when that could
// leave output_dir, or is one of the job's own files that the move or -k
// would remove) its short name, else the job's name. Decoding and
// correction give the same name, needed or not.
std::string transferred_file_name(const index_info& info, const std::string& job_name);

// ---- error reports ---------------------------------------------------------------

// Writes output_dir + (job name or the stem of info.name) + ".err". Returns
// ok, or write_failed (with its message) when no whole, protected report
// could be written; an older report of that name then stays as it was.
// The index info is in the metafile already: the report lists what it
// marks missing.
[[nodiscard]] result_code write_error_report(index_info& info, const std::optional<std::string>& job_name);

void write_missing_list(std::FILE* stream, const index_info& info);

// "xavro file.xmf": ok, cannot_open, invalid or write_failed.
[[nodiscard]] result_code recreate_error_report(const std::string& typed_path, index_info& info);

// ---- reading error reports -------------------------------------------------------

// What begins the report's own line, and what the line's fields follow.
inline constexpr char report_line_prefix[] = "XAVRO error report:";

// No sane report line comes near this; the rest of a longer line is dropped.
inline constexpr std::size_t max_report_line = 1024;
// A list word: a part or line number, "FFF", or the timestamp "[...]".
inline constexpr std::size_t max_report_word = 80;

// The fields of the line "XAVRO error report: name lines [/long name/] [length]".
struct report_fields {
    std::string short_name;  // as written, at most 12 characters
    bool has_lines_per_part = false;
    std::uint32_t lines_per_part = 0;
    bool has_long_name = false;
    std::string long_name;  // between the two "/", at most 255 characters
    long length = 0;        // 0 when the report gives none
};
report_fields parse_report_line(const std::string& line);

// The timestamp of a list word "[5D8153C0]"; 0 for any other word.
std::uint32_t report_timestamp(const std::string& word);

// A word of a report's list as received: a part or line number (hex digits)
// or the timestamp "[...]". A mailbox's prompt glued before one is cut off
// (">003" gives "003"); false, for a word to pass over, when nothing of it
// is a list word ("<Return>=more,").
bool take_list_word(std::string& word);

// A report's list, read a word at a time: a part number, the numbers of
// its missing lines up to "FFF", the next part number ... until a part
// number of 0 or the timestamp "[...]", which end it, or the end of the
// report. Words a mailbox put into the report are passed over, and so is an
// "FFF" where a part number belongs (the list of a report that lists no line).
struct report_list_reader {
    std::FILE* stream = nullptr;  // positioned after the report's own line
    bool in_part = false;         // a part number came, its "FFF" not yet
    bool ended = false;
    std::uint32_t timestamp = 0;      // of the word that ended the list; 0 for none
    bool ended_at_timestamp = false;  // the lists of each receiver may follow
};
enum class list_item {
    part,      // `number` is the part whose line numbers follow
    line,      // `number` is a missing line of that part, counted from 0
    part_end,  // the part's "FFF"
    list_end,  // from now on every read gives list_end
};
list_item read_list_item(report_list_reader& list, std::uint32_t& number);

// A joined report keeps, behind its timestamp and before its "00", the list
// of every receiver it joins: a line "EEE", then that receiver's list in the
// form of the report's own (part, line numbers, "FFF" ...). Every line of
// it is a list line, so that the check line and the coded copy cover it,
// and a reader that ends the list at the timestamp passes it over. Each
// entry is (part << 16) | line.
inline constexpr std::uint32_t receiver_mark = 0xEEE;
using receiver_lists = std::vector<std::vector<std::uint32_t>>;
inline std::uint32_t listed_entry(std::uint32_t part, std::uint32_t line) { return (part << 16) | line; }

// The receivers' lists that follow the list `list` has read to its end;
// none when the list did not end at a timestamp or no receiver follows.
receiver_lists read_receiver_lists(report_list_reader& list);

// Where the part of a received line that belongs to an error report begins
// (format_part_finder, files.h): its own line, part and line-number lines,
// the timestamp, "00", the CRC line, the start and end lines.
std::size_t report_format_part(std::string_view line);

// ---- the report's coded copy ------------------------------------------------------

// Behind its check line a report carries its text once more as coded lines
// (62 bytes of text each, numbered from 0, with both checks), so that one
// that crossed a noisy channel is still answered from every line that came
// through: a damaged line is repaired, a lost one is a known gap.
inline constexpr std::size_t max_coded_copy = std::size_t{512} * 62;

// Writes the coded copy of `text` (the report from its own line through
// "00", line ends as line feeds); nothing for a text too long for it.
void put_coded_copy(std::FILE* stream, const std::string& text);

// What a report's coded copy gives back: its text, with every line of the
// copy that did not arrive left out whole, and how many of its lines came.
struct coded_copy {
    std::string text;     // lines of the report that arrived whole, each ending in a line feed
    int lines_found = 0;  // coded lines read (after repair)
    int lines_lost = 0;   // numbers missing before the last one found
};
// Reads the coded copy of the report open as `stream`, from its start;
// nullopt when it has none.
std::optional<coded_copy> read_coded_copy(std::FILE* stream);

// Says how many lines of `path` were no part of its format and left out,
// when there were any.
void say_left_out(const std::string& path, int left_out);

// ---- joining error reports ------------------------------------------------------------

// Joins `second` into `first`, or, without `second`, every numbered report
// first.e01 … beside it. Returns ok, write_failed, cannot_open, invalid,
// no_report_named or reports_differ.
[[nodiscard]] result_code join_error_reports(const std::optional<std::string>& first,
                                             const std::optional<std::string>& second);

}  // namespace xavro
