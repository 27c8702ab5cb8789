// The console on Windows: binary standard streams, code page 437 for the
// banner's box and the code's bytes where the console allows it, whether a
// stream is a console, and single keys without echo.
#include <windows.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/windows_handles.h"

namespace xavro {
namespace {

UINT saved_output_code_page = 0;

void restore_code_page() {
    if (saved_output_code_page != 0) SetConsoleOutputCP(saved_output_code_page);
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void prepare_console() {
    // Text mode would turn every line feed of the console stream (and of
    // a file it is redirected to) into CR LF; the program writes its line
    // ends itself.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (!is_console(GetStdHandle(STD_OUTPUT_HANDLE))) return;
    const UINT current = GetConsoleOutputCP();
    if (current == CP_UTF8 || current == 437) return;
    // The console is given back the code page it had when the program ends.
    if (SetConsoleOutputCP(437)) {
        saved_output_code_page = current;
        std::atexit(restore_code_page);
    }
}

bool is_terminal(std::FILE* stream) {
    // NUL is a character device too, but no console: only a console counts.
    return is_console(handle_of(stream));
}

bool terminal_is_utf8() { return GetConsoleOutputCP() == CP_UTF8; }

int read_key_no_echo() {
    if (!is_console(GetStdHandle(STD_INPUT_HANDLE))) return std::getchar();
    // A function or arrow key comes as 0 or 0xE0 and a second code, as the
    // callers expect of one key.
    const int key = _getch();
    return key == 0xE0 ? 0 : key;
}

void discard_pending_input() {
    // Only a keyboard has type-ahead; from a pipe or a file every byte is an
    // answer the user prepared, so nothing is thrown away.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(input)) return;
    std::fflush(stdin);  // the C runtime empties an input stream's buffer here
    FlushConsoleInputBuffer(input);
}

std::uint64_t monotonic_milliseconds() { return GetTickCount64(); }

bool read_typed_line(std::string& line) {
    line.clear();
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(input)) {
        int c = std::getchar();
        if (c == EOF) return false;
        while (c != EOF && c != '\n') {
            line.push_back(static_cast<char>(c));
            c = std::getchar();
        }
        return true;
    }
    // Read as UTF-16 from the console itself: the bytes of its code page
    // (a typed "\xFC" in 850) would otherwise be stored as they are.
    std::wstring typed;
    for (;;) {
        wchar_t character = 0;
        DWORD got = 0;
        if (!ReadConsoleW(input, &character, 1, &got, nullptr) || got == 0) {
            if (typed.empty()) return false;
            break;
        }
        if (character == L'\n') break;
        typed.push_back(character);
    }
    while (!typed.empty() && typed.back() == L'\r') typed.pop_back();
    if (typed.empty()) return true;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()), nullptr, 0, nullptr,
                                          nullptr);
    if (bytes <= 0) return true;
    line.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()), line.data(), bytes, nullptr, nullptr);
    return true;
}

std::string console_text(const std::string& utf8) {
    const UINT code_page = GetConsoleOutputCP();
    if (utf8.empty() || !is_console(GetStdHandle(STD_OUTPUT_HANDLE)) || code_page == CP_UTF8) return utf8;
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    // Bytes that are no UTF-8 were written by another program: shown as they are.
    if (wide <= 0) return utf8;
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), wide);
    const int bytes = WideCharToMultiByte(code_page, 0, text.data(), wide, nullptr, 0, "?", nullptr);
    if (bytes <= 0) return utf8;
    std::string shown(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(code_page, 0, text.data(), wide, shown.data(), bytes, "?", nullptr);
    return shown;
}

int terminal_rows() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return info.srWindow.Bottom - info.srWindow.Top + 1;
}

}  // namespace xavro
