// The console on Windows: binary standard streams, code page 437 for the
// banner's box and the code's bytes where the console allows it, whether a
// stream is a console, and single keys without echo.
#include <windows.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>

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

}  // namespace xavro
