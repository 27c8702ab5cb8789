// Line reading, the fatal byte writer, hexadecimal words and text output.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/console.h"
#include "base/settings.h"
#include "base/text_io.h"

namespace xavro {

bool buffered_file::adopt(std::FILE* stream, stream_buffering buffering) {
    close();
    stream_ = stream;
    if (!stream_) return false;
    if (!buffering.buffered) {
        std::setvbuf(stream_, nullptr, _IONBF, 0);
        return true;
    }
    const std::size_t size = std::max(buffering.size, settings.io_buffer_size);
    if (size == 0) return true;
    if (buffer_size_ < size) {
        buffer_ = std::make_unique_for_overwrite<char[]>(size);
        buffer_size_ = size;
    }
    std::setvbuf(stream_, buffer_.get(), _IOFBF, size);
    return true;
}

bool buffered_file::close() {
    if (!stream_) return true;
    bool clean = std::ferror(stream_) == 0;
    if (std::fclose(stream_) != 0) clean = false;
    stream_ = nullptr;
    return clean;
}

char* read_text_line(char* buffer, int max, std::FILE* stream) {
    if (std::feof(stream) || std::ferror(stream)) return nullptr;
    int stored = 0;
    while (stored < max) {
        int c = getc_unlocked(stream);
        if (c == EOF) {
            // A last line without a line end arrives by itself; the empty
            // text of the next call is the one that marks the end.
            if (stored > 0) std::clearerr(stream);
            break;
        }
        if (c == '\r') {
            c = '\n';
            const int next = getc_unlocked(stream);
            if (next != '\n' && next != EOF) ungetc(next, stream);
            if (next == EOF) std::clearerr(stream);
        }
        buffer[stored++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[stored] = '\0';
    return buffer;
}

int put_output_byte(int byte, std::FILE* stream) {
    if (putc_unlocked(byte, stream) == EOF) fatal_write_error();
    return byte;
}

void put_output_bytes(const void* bytes, std::size_t count, std::FILE* stream) {
    if (count > 0 && fwrite_unlocked(bytes, 1, count, stream) != count) fatal_write_error();
}

namespace {

constexpr std::size_t reading_block_size = 65536;
constexpr int longest_block_piece = 4096;

// Keeps at least `wanted` bytes ahead in the block unless the stream ends
// first: what is left moves to the front, the rest of the block is filled.
void keep_ahead(block_line_reader& reader, std::size_t wanted) {
    if (reader.stream_ended || reader.held - reader.next >= wanted) return;
    const std::size_t left = reader.held - reader.next;
    reader.dropped += reader.next;
    std::memmove(reader.block.get(), reader.block.get() + reader.next, left);
    reader.next = 0;
    reader.held = left;
    const std::size_t room = reading_block_size - left;
    const std::size_t got = fread_unlocked(reader.block.get() + left, 1, room, reader.stream);
    reader.held += got;
    // A short read is the end of the stream; a read error counts as one too.
    if (got < room) reader.stream_ended = true;
}

#ifdef __SSE2__
// Of the sixteen characters of `chunk`, the bits of those that end a line
// (carriage return, line feed) and of the NULs.
struct chunk_marks {
    unsigned ends;
    unsigned nuls;
};

inline chunk_marks marks_of(__m128i chunk) {
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')),
                                      _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')));
    return {static_cast<unsigned>(_mm_movemask_epi8(ends)),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_setzero_si128())))};
}
#endif

// Copies `text` into `buffer` up to its first carriage return or line feed,
// or all `window` characters when there is none; returns the count copied,
// and in `first_nul` where the first NUL among them is (the count when there
// is none). Sixteen characters at a time where the processor allows; whole
// sixteen-character stores also suit the data check that reads a line next.
std::size_t copy_to_line_end(const char* text, std::size_t window, char* buffer, std::size_t& first_nul) {
    constexpr std::size_t no_nul = static_cast<std::size_t>(-1);
    std::size_t nul_at = no_nul, done = 0;
#ifdef __SSE2__
    // Up to thirty-two characters per step: a data line takes three.
    const auto copy_chunk = [&](std::size_t at, unsigned& ends, unsigned& nuls) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + at), chunk);
        const chunk_marks marks = marks_of(chunk);
        ends = marks.ends;
        nuls = marks.nuls;
    };
    while (done + 16 <= window) {
        unsigned ends = 0, nuls = 0;
        copy_chunk(done, ends, nuls);
        std::size_t step = 16;
        if (done + 32 <= window) {
            unsigned more_ends = 0, more_nuls = 0;
            copy_chunk(done + 16, more_ends, more_nuls);
            ends |= more_ends << 16;
            nuls |= more_nuls << 16;
            step = 32;
        }
        if (nuls != 0 && nul_at == no_nul) nul_at = done + static_cast<std::size_t>(__builtin_ctz(nuls));
        if (ends != 0) {
            done += static_cast<std::size_t>(__builtin_ctz(ends));
            first_nul = std::min(nul_at, done);
            return done;
        }
        done += step;
    }
#endif
    for (; done < window && text[done] != '\r' && text[done] != '\n'; ++done) {
        if (text[done] == '\0' && nul_at == no_nul) nul_at = done;
        buffer[done] = text[done];
    }
    first_nul = std::min(nul_at, done);
    return done;
}

// A whole line from the pieces of at most 80 characters that `read_piece`
// puts into its buffer (false at the end), as read_whole_line gives it.
template <typename piece_source>
bool gather_whole_line(piece_source read_piece, std::string& line, std::size_t longest) {
    char piece[81];
    line.clear();
    bool any = false;
    while (read_piece(piece)) {
        const std::size_t length = std::strlen(piece);
        if (length == 0) break;
        any = true;
        const bool ends = piece[length - 1] == '\n';
        if (line.size() < longest) line.append(piece, ends ? length - 1 : length);
        if (ends) break;
    }
    if (line.size() > longest) line.resize(longest);
    return any;
}

}  // namespace

void start_block_reading(block_line_reader& reader, std::FILE* stream) {
    if (!reader.block) reader.block = std::make_unique_for_overwrite<char[]>(reading_block_size);
    reader.stream = stream;
    reader.next = reader.held = reader.dropped = 0;
    reader.stream_ended = false;
    // A stream already at its end gives nothing, not even the empty text.
    reader.ended = std::feof(stream) || std::ferror(stream);
}

void start_block_reading(block_line_reader& reader, const char* bytes, std::size_t count) {
    if (!reader.block) reader.block = std::make_unique_for_overwrite<char[]>(reading_block_size);
    count = std::min(count, reading_block_size);
    if (count > 0) std::memcpy(reader.block.get(), bytes, count);
    reader.stream = nullptr;
    reader.next = reader.dropped = 0;
    reader.held = count;
    reader.stream_ended = true;
    reader.ended = false;
}

bool rewind_block_reading(block_line_reader& reader) {
    if (reader.dropped == 0) {
        reader.next = 0;
        reader.ended = false;
        return true;
    }
    // The stream stands where the block's last byte came from.
    const auto fetched = static_cast<long>(reader.dropped + reader.held);
    if (!reader.stream || std::fseek(reader.stream, -fetched, SEEK_CUR) != 0) return false;
    start_block_reading(reader, reader.stream);
    return true;
}

bool read_whole_block_line(block_line_reader& reader, std::string& line, std::size_t longest) {
    return gather_whole_line([&](char* piece) { return read_block_line(reader, piece, 80) != nullptr; }, line, longest);
}

char* read_block_line(block_line_reader& reader, char* buffer, int max) {
    if (reader.ended) return nullptr;
    if (max > longest_block_piece) max = longest_block_piece;
    // A piece takes at most `max` characters, and a carriage return as its
    // last one needs the character after it: a line feed there belongs to it.
    keep_ahead(reader, static_cast<std::size_t>(max) + 1);
    const char* text = reader.block.get() + reader.next;
    const std::size_t available = reader.held - reader.next;
    if (available == 0) {
        // The end of the stream arrives once as an empty text.
        reader.ended = true;
        reader.text_length = 0;
        reader.cut_by_nul = false;
        buffer[0] = '\0';
        return buffer;
    }
    const std::size_t window = available < static_cast<std::size_t>(max) ? available : static_cast<std::size_t>(max);
    std::size_t first_nul = 0;
    const std::size_t copied = copy_to_line_end(text, window, buffer, first_nul);
    std::size_t stored = copied, taken = copied;
    if (copied < window) {
        // A carriage return, a line feed, or both as one line end.
        taken = copied + 1;
        if (text[copied] == '\r' && taken < available && text[taken] == '\n') ++taken;
        buffer[stored++] = '\n';
    }
    buffer[stored] = '\0';
    reader.cut_by_nul = first_nul < copied;
    reader.text_length = reader.cut_by_nul ? first_nul : stored;
    reader.next += taken;
    return buffer;
}

namespace {

// Whether `text` holds a carriage return, a line feed or a NUL among its
// first `count` characters.
bool holds_line_end_or_nul(const char* text, std::size_t count) {
    std::size_t done = 0;
#ifdef __SSE2__
    if (count >= 16) {
        const auto found_in = [text](std::size_t at) {
            const chunk_marks marks = marks_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)));
            return (marks.ends | marks.nuls) != 0;
        };
        for (; done + 16 <= count; done += 16)
            if (found_in(done)) return true;
        // The last sixteen overlap what was looked at already.
        return done < count && found_in(count - 16);
    }
#endif
    for (; done < count; ++done)
        if (text[done] == '\r' || text[done] == '\n' || text[done] == '\0') return true;
    return false;
}

// The length of the line end at `text`, which the reader holds `available`
// characters of; 0 for no line end there.
std::size_t line_end_length(const char* text, std::size_t available) {
    if (available == 0) return 0;
    if (text[0] == '\n') return 1;
    if (text[0] != '\r') return 0;
    return available > 1 && text[1] == '\n' ? 2 : 1;
}

}  // namespace

const char* peek_line_of(block_line_reader& reader, std::size_t columns) {
    if (reader.ended) return nullptr;
    // Its line end and, after a carriage return, the character that may
    // belong to it.
    keep_ahead(reader, columns + 2);
    const char* text = reader.block.get() + reader.next;
    const std::size_t available = reader.held - reader.next;
    if (available <= columns || line_end_length(text + columns, available - columns) == 0) return nullptr;
    return holds_line_end_or_nul(text, columns) ? nullptr : text;
}

void pass_peeked_line(block_line_reader& reader, std::size_t columns) {
    const char* text = reader.block.get() + reader.next;
    reader.next += columns + line_end_length(text + columns, reader.held - reader.next - columns);
    reader.text_length = columns + 1;
    reader.cut_by_nul = false;
}

const char* peek_lines_of(block_line_reader& reader, std::size_t columns, std::size_t& stride, std::size_t& count) {
    count = 0;
    if (reader.ended) return nullptr;
    keep_ahead(reader, columns + 2);
    const char* text = reader.block.get() + reader.next;
    const std::size_t available = reader.held - reader.next;
    // Each line with the character after it in the block, so that a
    // carriage return's line end is known to be alone or not.
    if (available < columns + 2) return nullptr;
    const std::size_t end = line_end_length(text + columns, available - columns);
    if (end == 0) return nullptr;
    stride = columns + end;
    count = (available - columns - 2) / stride + 1;
    return text;
}

std::size_t lines_ending_alike(const block_line_reader& reader, std::size_t columns, std::size_t stride,
                               std::size_t count) {
    const char* line_end = reader.block.get() + reader.next + columns;
    const char first = line_end[0];
    const std::size_t end = stride - columns;
    const bool lone_cr = first == '\r' && end == 1;
    std::size_t alike = 0;
    for (; alike < count; ++alike, line_end += stride) {
        if (line_end[0] != first) break;
        if (end == 2 ? line_end[1] != '\n' : lone_cr && line_end[1] == '\n') break;
    }
    return alike;
}

void pass_peeked_lines(block_line_reader& reader, std::size_t columns, std::size_t stride, std::size_t count) {
    if (count == 0) return;
    reader.next += stride * count;
    reader.text_length = columns + 1;
    reader.cut_by_nul = false;
}

std::uint32_t parse_hex_field(const char* text) {
    while (*text == '0') ++text;
    std::uint32_t value = 0;
    for (;; ++text) {
        const char c = *text;
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else break;
        value = value * 16 + digit;
    }
    return value;
}

void put_text(std::FILE* stream, const char* text) {
    for (const char* run = text; *run;) {
        const char* newline = std::strchr(run, '\n');
        const std::size_t length = newline ? static_cast<std::size_t>(newline - run) : std::strlen(run);
        std::fwrite(run, 1, length, stream);
        if (!newline) break;
        std::fwrite("\r\n", 1, 2, stream);
        run = newline + 1;
    }
}

void put_text(std::FILE* stream, const std::string& text) { put_text(stream, text.c_str()); }

void put_text_format(std::FILE* stream, const char* format, ...) {
    char small[512];
    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0) {
        va_end(args);
        return;
    }
    if (static_cast<std::size_t>(needed) < sizeof small) {
        put_text(stream, small);
    } else {
        std::string text(static_cast<std::size_t>(needed) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(needed));
        put_text(stream, text);
    }
    va_end(args);
}

void put_line_end(std::FILE* stream) {
    if (settings.line_end == line_end_style::lone_cr) std::fputc('\r', stream);
    else std::fwrite("\r\n", 1, 2, stream);
}

bool read_whole_line(std::FILE* stream, std::string& line, std::size_t longest) {
    return gather_whole_line([&](char* piece) { return read_text_line(piece, 80, stream) != nullptr; }, line, longest);
}

namespace {

bool is_word_gap(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

bool read_word(std::FILE* stream, std::string& word, std::size_t longest) {
    word.clear();
    int c;
    do c = std::getc(stream);
    while (is_word_gap(c));
    if (c == EOF) return false;
    while (c != EOF && !is_word_gap(c)) {
        if (word.size() < longest) word.push_back(static_cast<char>(c));
        c = std::getc(stream);
    }
    return true;
}

}  // namespace xavro
