// Command line and run control: the run settings every job reads, the result
// codes that become the exit status, the console stream, and the small line
// reader, byte writer and path helpers that all file-handling code shares.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace xavro {

// Every job returns one of these; the program returns it as its exit status.
// 17 and 19 pass between jobs and never reach the exit status.
enum result_code : int {
    result_ok = 0,
    result_write_failed = 1,        // a write failed, or a request cannot be met
    result_cannot_open = 2,         // a file cannot be opened or is not found
    result_no_header = 3,           // an encoded file has no header line
    result_wrong_part = 4,          // a part file holds another part
    result_header_corrupted = 5,
    result_invalid = 7,             // invalid report, index info or correction file
    result_too_many_parts = 8,
    result_bit8_stripped = 9,
    result_declined = 10,           // the user declined to overwrite a file
    result_decoding_incomplete = 11,
    result_no_report_named = 12,
    result_reports_differ = 13,
    result_file_list_failed = 14,
    result_size_differs = 15,
    result_correction_incomplete = 16,
    result_no_crc_line = 17,
    result_timestamps_differ = 18,
    result_metafile_exists = 19,
    result_zero_length = 20,
    result_out_of_memory = 21,
};

// Program-wide values, written during start-up only (and by the overwrite
// query's "always" and the decoder's sysop step), read everywhere.
struct run_settings {
    std::FILE* console = stdout;      // every message, progress line and query
    bool console_is_file = false;     // -q: the console is "xavro.out"
    bool assume_yes = false;          // every query counts as answered yes
    bool console_redirected = false;  // no progress lines, summaries instead
    bool force = false;               // -f
    int kill_obsolete = 0;            // -k: 1, -ka: 2
    bool file_list = false;           // -#
    int sysop_mode = 0;               // -sysop: 1; the decoder moves it to 2
    std::optional<std::string> termination_string;  // -t
    std::string line_end = "\n";      // "\n" is written as CR LF, "\r" alone
    std::string output_dir;           // -g: the input file's directory
    std::size_t io_buffer_size = 16384;
};

extern run_settings settings;

// Restores every run setting to its default (tests use it between cases).
void reset_settings();

// What the option parser collects for the one job of the run.
struct job_parameters {
    std::string input_name;
    std::optional<std::string> second_name;
    std::int32_t block_size = 8556;   // 138 lines of 62 bytes
    long range_first = 0;             // 0: from part 1, no positioning
    long range_last = 256;
    bool join_parts = false;
    std::optional<std::string> format_file;
    bool correct_from_parts = false;
    bool extract_mode = false;
    bool output_dir_from_input = false;  // -g
    bool quiet_to_file = false;          // -q
};

// Parses the arguments after the program's name into `settings` and the
// returned parameters, exactly by the option table's rules.
job_parameters parse_options(int argc, const char* const* argv);

// The whole program: parsing, banner, help or one job; returns the exit status.
int run_program(int argc, const char* const* argv);

// ---- console stream ------------------------------------------------------

// printf to the console stream.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void flush_console();

// Ends the process at once with `code`, after flushing the console stream.
[[noreturn]] void exit_program(int code);

// ---- streams ---------------------------------------------------------------

struct file_closer {
    void operator()(std::FILE* stream) const {
        if (stream) std::fclose(stream);
    }
};

// Closes its stream when it goes; release() it to check fclose yourself.
using file_handle = std::unique_ptr<std::FILE, file_closer>;

inline file_handle open_file(const char* path, const char* mode) {
    return file_handle(std::fopen(path, mode));
}

// ---- text files ----------------------------------------------------------

// Reads one line of at most `max` characters into `buffer` (room for max + 1).
// CR, LF and CR LF all arrive as one LF; returns nullptr once the stream's end
// was already reached by an earlier call.
char* read_text_line(char* buffer, int max, std::FILE* stream);

// What every failed write of data does: says "Write error! Can't continue."
// and ends the program with exit status 1.
[[noreturn]] void fatal_write_error();

// Writes one data byte; a failed write ends the program with exit status 1.
int put_output_byte(int byte, std::FILE* stream);

// Writes `count` data bytes at once, with put_output_byte's message and exit
// when the write fails.
void put_output_bytes(const void* bytes, std::size_t count, std::FILE* stream);

// A text stream read in large blocks, for readers that take a whole file
// front to back: it hands out the stream's lines exactly as read_text_line
// does (the same pieces, line ends and empty text at the end), without a
// call per character. The stream's own position runs ahead of the lines, so
// once reading has started the stream is read only through the reader.
struct block_line_reader {
    std::FILE* stream = nullptr;
    std::unique_ptr<char[]> block;  // kept from one stream to the next
    std::size_t next = 0;           // first byte not yet handed out
    std::size_t held = 0;           // bytes in the block
    bool stream_ended = false;      // the stream has given its last byte
    bool ended = false;             // the empty text at the end has been given
    std::size_t text_length = 0;    // of the text last handed out, as strlen counts
};

// Starts handing out the lines of `stream` from its current position.
void start_block_reading(block_line_reader& reader, std::FILE* stream);

// read_text_line on the reader's stream (`max` at most 4096).
char* read_block_line(block_line_reader& reader, char* buffer, int max);

// Hexadecimal word after its leading zeros; 0 when no digit follows them.
std::uint32_t parse_hex_field(const char* text);

// Text-file output. Files are written as text: every LF becomes CR LF on
// disk. `put_line_end` writes the run's `line_end` ("\n" → CR LF, "\r" → CR).
void put_text(std::FILE* stream, const char* text);
void put_text(std::FILE* stream, const std::string& text);
void put_text_format(std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void put_line_end(std::FILE* stream);

// ---- paths -----------------------------------------------------------------

struct path_parts {
    std::string drive;  // "c:" or empty
    std::string dir;    // through the last "/" or "\", or empty
    std::string name;
    std::string ext;    // from the last "." of the final component, or empty
};

// Drive: the first two characters when the second is ":". Directory: through
// the last "/" or "\". Name and extension: split at the last "." after that.
// Directory, name and extension are each cut to 255 characters.
path_parts split_path(const std::string& path);

// True when the file cannot be opened for reading.
bool file_missing(const std::string& path);

// "dir" with "/" appended unless it is empty or already ends in one.
std::string directory_prefix(const std::string& dir);

// Case-insensitive comparisons of ASCII text.
bool equals_ignoring_case(const std::string& a, const std::string& b);
bool starts_with_ignoring_case(const std::string& text, const std::string& prefix);
std::string to_lower(std::string text);
std::string to_upper(std::string text);

}  // namespace xavro
