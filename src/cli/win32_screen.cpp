// A console's width and whether it takes escape sequences, from the Win32 console calls.

#include "cli/screen.h"

#include "base/number.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <optional>

namespace nr::cli {
namespace {

// Larger than any line the command writes at once, so that no character is split between writes.
constexpr std::size_t kConsoleBuffer = 64 * 1024;

} // namespace

TextScreen ScreenOf(std::FILE* out) {
    const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(out)));
    DWORD mode = 0;
    TextScreen screen;
    screen.redraw = ::GetConsoleMode(console, &mode) != FALSE &&
                    (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    const char* variable = std::getenv("COLUMNS");
    const std::optional<std::size_t> columns =
        base::WholeNumber<std::size_t>(variable != nullptr ? variable : "");
    CONSOLE_SCREEN_BUFFER_INFO buffer{};
    if (::GetConsoleScreenBufferInfo(console, &buffer) != FALSE &&
        buffer.srWindow.Right >= buffer.srWindow.Left) {
        screen.columns = static_cast<std::size_t>(buffer.srWindow.Right - buffer.srWindow.Left) + 1;
    } else if (columns.value_or(0) > 0) {
        screen.columns = *columns;
    }
    return screen;
}

// The console shows bytes in its output code page, the OEM one unless told: UTF-8 would show as
// mojibake. The C runtime's text mode hands a console each byte as a character of its own (Wine's
// shows UTF-8 as Latin-1), and an unbuffered stream writes a byte at a time, which splits a
// character's bytes: so a console stream goes out in binary mode (the console itself begins a
// new line at '\n') through a buffer, which the command flushes after each report. The status
// line ends with an escape sequence, which a console takes only in its virtual terminal mode
// (where it cannot, as before Windows 10, ScreenOf says not to redraw).
void SetUpConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
    for (std::FILE* stream : {stdout, stderr}) {
        const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
        DWORD mode = 0;
        if (::GetConsoleMode(console, &mode) == FALSE) {
            continue;
        }
        ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        ::_setmode(::_fileno(stream), _O_BINARY);
        std::setvbuf(stream, nullptr, _IOFBF, kConsoleBuffer);
    }
}

} // namespace nr::cli
