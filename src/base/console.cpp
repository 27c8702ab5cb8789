// The one console stream: standard output, or the text file "xavro.out".
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/console.h"
#include "base/settings.h"
#include "base/text_io.h"

namespace xavro {

namespace {

run_settings the_settings;

held_row_drawer held_row = nullptr;

}  // namespace

const run_settings& settings = the_settings;

run_settings& start_up_settings() { return the_settings; }

void reset_settings() {
    held_row = nullptr;
    if (the_settings.console_is_file && the_settings.console) std::fclose(the_settings.console);
    the_settings = run_settings{};
}

void hold_row(held_row_drawer draw) { held_row = draw; }

void draw_held_row() {
    const held_row_drawer draw = held_row;
    held_row = nullptr;
    if (draw) draw();
}

void say(const char* format, ...) {
    if (held_row) draw_held_row();
    std::FILE* console = settings.console ? settings.console : stdout;
    std::va_list args;
    va_start(args, format);
    if (!settings.console_is_file && !settings.console_text) {
        std::vfprintf(console, format, args);
        va_end(args);
        return;
    }
    // The message file is a text file: its line ends are CR LF. A console
    // of another code page gets the names in it.
    std::va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed > 0) {
        std::string text(static_cast<std::size_t>(needed) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(needed));
        if (settings.console_is_file) put_text(console, text);
        else std::fputs(settings.console_text(text).c_str(), console);
    }
    va_end(args);
}

void flush_console() {
    if (held_row) draw_held_row();
    std::fflush(settings.console ? settings.console : stdout);
}

}  // namespace xavro

namespace xavro {

void fatal_write_error() {
    say("\a\nWrite error! Can't continue.\n");
    throw write_failure{};
}

}  // namespace xavro

namespace xavro {
namespace {

// The length of the UTF-8 sequence at `at` when a whole one begins there
// (2 to 4), else 0.
std::size_t utf8_length(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    return length;
}

// At `at`: the length of a control character (1, or 2 for a C1 character in
// its UTF-8 form) as a negative count, or the length of anything else.
long piece_at(const std::string& text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return -1;
    const std::size_t sequence = utf8_length(text, at);
    if (sequence == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) return -2;
    if (sequence != 0) return static_cast<long>(sequence);
    if (byte >= 0x80 && byte <= 0x9F) return -1;
    return 1;
}

// `text` with every control character given to `show`.
template <typename show_control>
std::string with_controls_shown(const std::string& text, show_control show) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const long piece = piece_at(text, at);
        if (piece > 0) {
            shown.append(text, at, static_cast<std::size_t>(piece));
            at += static_cast<std::size_t>(piece);
            continue;
        }
        for (long i = 0; i < -piece; ++i, ++at) show(shown, static_cast<unsigned char>(text[at]));
    }
    return shown;
}

}  // namespace

std::string replace_control_characters(const std::string& text, char replacement) {
    return with_controls_shown(text, [replacement](std::string& shown, unsigned char) { shown += replacement; });
}

std::string printable(const std::string& text) {
    return with_controls_shown(text, [](std::string& shown, unsigned char byte) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    });
}

bool has_control_characters(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const long piece = piece_at(text, at);
        if (piece < 0) return true;
        at += static_cast<std::size_t>(piece);
    }
    return false;
}

}  // namespace xavro
