// Reading text lines whatever their line ends, writing data bytes that end
// the run when they cannot be written, and writing text files whose line
// ends are the run's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/portability.h"

namespace xavro {

// ---- streams ---------------------------------------------------------------

struct file_closer {
    void operator()(std::FILE* stream) const {
        if (stream) std::fclose(stream);
    }
};

// Closes its stream when it goes; release() it to check fclose yourself.
// Files are opened by name in the platform layer (open_file, open_path),
// which takes every name as UTF-8.
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// How a buffered_file's stream is buffered: with the record's own buffer of
// at least `size` bytes, or not at all (for reading in large blocks).
struct stream_buffering {
    bool buffered = true;
    std::size_t size = 0;  // 0: the run's io_buffer_size
};
inline constexpr stream_buffering unbuffered{false, 0};

// A stream with a full buffer of its own. One record opens file after file
// (all 255 parts, say) with the same buffer, which lives as long as the
// record and so always outlives the stream.
class buffered_file {
public:
    buffered_file() = default;
    buffered_file(const buffered_file&) = delete;
    buffered_file& operator=(const buffered_file&) = delete;
    // The stream goes along with its buffer, which stays where it is.
    buffered_file(buffered_file&& other) noexcept
        : stream_(std::exchange(other.stream_, nullptr)),
          buffer_(std::move(other.buffer_)),
          buffer_size_(std::exchange(other.buffer_size_, 0)) {}
    buffered_file& operator=(buffered_file&& other) noexcept {
        if (this != &other) {
            close();
            stream_ = std::exchange(other.stream_, nullptr);
            buffer_ = std::move(other.buffer_);
            buffer_size_ = std::exchange(other.buffer_size_, 0);
        }
        return *this;
    }
    ~buffered_file() { close(); }

    // Closes any stream still open and takes `stream` (opened by the
    // platform layer) in its place; false for none.
    bool adopt(std::FILE* stream, stream_buffering buffering = {});
    // True when nothing failed: no stream error and a clean close (also
    // true when no stream is open).
    bool close();
    std::FILE* get() const { return stream_; }

private:
    std::FILE* stream_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffer_size_ = 0;
};

// ---- reading ---------------------------------------------------------------

// Reads one line of at most `max` characters into `buffer` (room for max + 1).
// CR, LF and CR LF all arrive as one LF; returns nullptr once the stream's end
// was already reached by an earlier call.
char* read_text_line(char* buffer, int max, std::FILE* stream);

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
    bool cut_by_nul = false;        // that text stops at a NUL the piece holds
    std::size_t dropped = 0;        // bytes read from the stream before the block's first
};

// Starts handing out the lines of `stream` from its current position.
void start_block_reading(block_line_reader& reader, std::FILE* stream);

// Hands out the lines of `count` bytes held in memory (at most 65536) as
// the reader hands out a stream's; no stream is read.
void start_block_reading(block_line_reader& reader, const char* bytes, std::size_t count);

// read_text_line on the reader's stream (`max` at most 4096).
char* read_block_line(block_line_reader& reader, char* buffer, int max);

// The next line, in place in the reader's block, when it is exactly
// `columns` characters (none of them a carriage return, line feed or NUL,
// `columns` at most 4000) followed by its line end; nullptr for any other
// text, which read_block_line hands out as usual. Nothing is taken: the
// text stays valid until the reader is next used, and pass_peeked_line
// takes it as read_block_line would have (as `columns` characters and a
// line feed). A reader of fixed-width lines is spared their copy.
const char* peek_line_of(block_line_reader& reader, std::size_t columns);
void pass_peeked_line(block_line_reader& reader, std::size_t columns);

// The next lines in place, as many as the block holds, when the first is
// `columns` characters and its line end: `count` places (0 for none)
// `stride` characters apart from the one returned, where lines of the same
// width and line end stand. Only the first line's end is looked at:
// lines_ending_alike tells how many of the places hold such lines. Whether
// a line's columns hold a carriage return, a line feed or a NUL is the
// caller's to see (such a line is none of `columns` characters). The lines
// the caller has seen to be such lines are taken by pass_peeked_lines, as
// read_block_line would take them one after another.
const char* peek_lines_of(block_line_reader& reader, std::size_t columns, std::size_t& stride, std::size_t& count);
std::size_t lines_ending_alike(const block_line_reader& reader, std::size_t columns, std::size_t stride,
                               std::size_t count);
void pass_peeked_lines(block_line_reader& reader, std::size_t columns, std::size_t stride, std::size_t count);

// Whether the block holds every byte from where reading started to the
// stream's end: a file that small is read once, however often its lines
// are gone through.
inline bool holds_whole_stream(const block_line_reader& reader) { return reader.stream_ended && reader.dropped == 0; }

// Goes back to where reading started: within the block when it still holds
// that byte, else by positioning the stream. False when it cannot be.
bool rewind_block_reading(block_line_reader& reader);

// read_whole_line through the reader.
bool read_whole_block_line(block_line_reader& reader, std::string& line, std::size_t longest);

// A whole line, however long, without its line end, of which at most
// `longest` characters are kept; false at the end of the stream.
bool read_whole_line(std::FILE* stream, std::string& line, std::size_t longest);

// The next blank- or line-separated word, of which at most `longest`
// characters are kept; false at the end of the stream.
bool read_word(std::FILE* stream, std::string& word, std::size_t longest);

// Hexadecimal word after its leading zeros; 0 when no digit follows them.
std::uint32_t parse_hex_field(const char* text);

// ---- writing data ------------------------------------------------------------

// Writes one data byte; a failed write ends the program with exit status 1.
int put_output_byte(int byte, std::FILE* stream);

// Writes `count` data bytes at once, with put_output_byte's message and exit
// when the write fails.
void put_output_bytes(const void* bytes, std::size_t count, std::FILE* stream);

// ---- writing text --------------------------------------------------------------

// Text-file output: every LF in the text becomes CR LF on disk.
// `put_line_end` writes the run's line end (CR LF, or CR alone with -p).
void put_text(std::FILE* stream, const char* text);
void put_text(std::FILE* stream, const std::string& text);
void put_text_format(std::FILE* stream, const char* format, ...) XAVRO_PRINTF_LIKE(2, 3);
void put_line_end(std::FILE* stream);

}  // namespace xavro
