// What plain encoding and correction-file creation share, and the pieces of
// each that are worth testing on their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/settings.h"
#include "base/console.h"
#include "base/paths.h"
#include "base/text_io.h"

namespace xavro {

// A stream with a full buffer of `io_buffer_size` bytes of its own. The
// buffer lives as long as the record, so it always outlives the stream.
struct buffered_file {
    buffered_file() = default;
    buffered_file(const buffered_file&) = delete;
    buffered_file& operator=(const buffered_file&) = delete;
    ~buffered_file() { close(); }

    // Closes any stream still open, then opens `path` with a buffer of
    // io_buffer_size bytes or none; false when it cannot.
    bool open(const std::string& path, const char* mode, bool buffered = true);
    // True when nothing failed: no stream error and a clean close (also
    // true when no stream is open).
    bool close();
    std::FILE* get() const { return stream; }

    std::FILE* stream = nullptr;
    std::unique_ptr<char[]> buffer;
};

// The messages both jobs end with: a file that could not be written to the
// end, and a source file that cannot be read. Each returns its result.
inline int write_failed() {
    say("\n\aWrite error. Break.\n");
    return result_write_failed;
}
inline int source_not_found(const std::string& path) {
    say("\a'%s' not found. Break.\n", path.c_str());
    return result_cannot_open;
}

// Opens a source file for reading, with a stream buffer or (for reading in
// large blocks) without; false (nothing open) for a file that cannot be read
// or is a directory.
bool open_source(buffered_file& source, const std::string& path, bool buffered = true);

// The source's length in bytes, the stream left at its start; -1 when the
// stream cannot be positioned.
long source_length(std::FILE* source);

// The next 62 bytes of the source, zero-filled past its end; returns how many
// came from the file (0: the source was already at its end).
int take_line_bytes(std::FILE* source, std::uint8_t* bytes);

// A negative request (for instance -sb below 142) is refused here with its
// message (true); 0 means one part.
bool refuse_block_size(std::int32_t block_size);

// The range option names a part beyond those there are: message, true.
bool refuse_range(long range_first, long parts);

// How a source of `length` bytes is cut into parts for a size request.
struct part_plan {
    long block = 0;               // source bytes per part
    unsigned lines_per_part = 0;  // (block + 61) / 62
    long parts = 0;
    bool limited = false;         // the request was cut to 512 lines per part
};
inline constexpr long max_block = 31744;  // 512 lines of 62 bytes
part_plan plan_parts(long length, std::int32_t block_size);

// ---- correction files -----------------------------------------------------------

// Writes the correction file(s) that the error report `job.input_name` asks for.
int create_correction_files(const job_parameters& job);

// The fields of an error report's line "XAVRO error report: ...".
struct report_fields {
    std::string short_name;   // as written, at most 12 characters
    std::uint32_t lines_per_part = 0;
    bool has_long_name = false;
    std::string long_name;    // between the two "/", when present
    long length = 0;          // 0 when the report gives none
};
report_fields parse_report_line(const std::string& line);

// A name that may be joined to a directory without leaving it: not empty,
// not "." or "..", no drive, no "/" or "\".
bool is_plain_file_name(const std::string& name);

// The longest report line kept; longer lines are cut, never split.
inline constexpr std::size_t max_report_line = 1024;

// Reads one whole text line (its LF included, when it has one) into `line`,
// however long: the first max_report_line characters are kept and the rest
// of the line is read past. False at the end of the file.
bool read_whole_line(std::FILE* stream, std::string& line);

}  // namespace xavro
