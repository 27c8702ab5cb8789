// Line reading, the fatal byte writer, hexadecimal words and text output.
#include <cstdarg>
#include <cstring>
#include <string>

#include "cli/cli.h"

namespace xavro {

// `buffer` needs max + 1 bytes, because a NUL follows up to `max` characters; a longer line
// continues in the next call. LF, CR and CR LF all arrive as '\n': "ab\r\ncd" gives "ab\n", then
// "cd", then an empty text, then nullptr.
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
            // Without this, a file ending in CR would skip the empty text that a file ending in LF
            // yields before nullptr.
            if (next == EOF) std::clearerr(stream);
        }
        buffer[stored++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[stored] = '\0';
    return buffer;
}

int put_output_byte(int byte, std::FILE* stream) {
    if (putc_unlocked(byte, stream) == EOF) {
        say("\a\nWrite error! Can't continue.\n");
        exit_program(result_write_failed);
    }
    return byte;
}

// Stops at the first character that is no hexadecimal digit: "1Fg" gives 1 * 16 + 15 = 31, and no
// digits give 0. Beyond eight significant digits the leading ones are shifted out.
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

// Expects bare '\n' line ends: each becomes CR LF, so a CR already before it would be doubled. No
// line end is added after the last piece.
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

// Text after an embedded NUL is not written.
void put_text(std::FILE* stream, const std::string& text) { put_text(stream, text.c_str()); }

void put_text_format(std::FILE* stream, const char* format, ...) {
    char small[512];
    std::va_list args;
    va_start(args, format);
    // Measuring uses up an argument list, so it works on a copy and leaves `args` for the second
    // formatting.
    std::va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0) {
        va_end(args);
        return;
    }
    // The NUL takes one byte: 511 characters still fit, 512 go to the heap.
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

// A lone CR goes out as it is; in any other setting put_text turns '\n' into CR LF.
void put_line_end(std::FILE* stream) {
    if (settings.line_end == "\r") std::fputc('\r', stream);
    else put_text(stream, settings.line_end);
}

}  // namespace xavro
