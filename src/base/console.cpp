// The one console stream: standard output, or the text file "xavro.out".
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "base/console.h"
#include "base/settings.h"
#include "base/text_io.h"

namespace xavro {

run_settings settings;

void reset_settings() {
    if (settings.console_is_file && settings.console) std::fclose(settings.console);
    settings = run_settings{};
}

void say(const char* format, ...) {
    std::FILE* console = settings.console ? settings.console : stdout;
    std::va_list args;
    va_start(args, format);
    if (!settings.console_is_file) {
        std::vfprintf(console, format, args);
        va_end(args);
        return;
    }
    // The message file is a text file: its line ends are CR LF.
    std::va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed > 0) {
        std::string text(static_cast<std::size_t>(needed) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(needed));
        put_text(console, text);
    }
    va_end(args);
}

void flush_console() {
    std::fflush(settings.console ? settings.console : stdout);
}

void exit_program(result_code code) {
    flush_console();
    if (settings.console_is_file && settings.console) std::fclose(settings.console);
    std::fflush(stdout);
    std::exit(exit_status(code));
}

}  // namespace xavro

namespace xavro {

void fatal_write_error() {
    say("\a\nWrite error! Can't continue.\n");
    exit_program(result_code::write_failed);
}

}  // namespace xavro
