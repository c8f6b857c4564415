// The prompt on the console (CONIN$, CONOUT$) with its echo off through the console's input
// mode. The console edits the line itself (ENABLE_LINE_INPUT) and gives it in UTF-16.

#include "cli/prompt.h"

#include "base/win32_utf16.h"
#include "cli/stop_signals.h"
#include "cli/win32_stop_signals.h"

#include <windows.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

namespace nr::cli {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

Handle OpenConsole(const wchar_t* name) {
    const HANDLE handle =
        ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

void Show(HANDLE console, const std::string& text) {
    const std::wstring wide = base::Utf16(text);
    DWORD written = 0;
    ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

// The console's echo off while it lives, the line still edited by the console and Ctrl-C still
// a stop; its mode comes back as it was when it goes, however the prompt ends (a line, a stop,
// an error of the wait).
class EchoOff {
public:
    EchoOff(HANDLE input, DWORD mode) : input_(input), saved_(mode) {
        ::SetConsoleMode(input_, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                     ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    }
    ~EchoOff() { ::SetConsoleMode(input_, saved_); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    HANDLE input_;
    DWORD saved_;
};

// The line typed, without its end; what was typed so far when the input ends or a stop
// arrives. The wait watches the stop event beside the console; a Ctrl-C typed while the console
// reads the line ends the read, and the handler's event then ends the wait.
std::wstring TypedLine(HANDLE input) {
    const HANDLE watched[] = {input, StopSignalEvent()};
    std::wstring line;
    while (StopSignal() == 0) {
        if (::WaitForMultipleObjects(static_cast<DWORD>(std::size(watched)), watched, FALSE,
                                     INFINITE) != WAIT_OBJECT_0) {
            break;
        }
        wchar_t chunk[256];
        DWORD got = 0;
        if (!::ReadConsoleW(input, chunk, static_cast<DWORD>(std::size(chunk)), &got, nullptr)) {
            break;
        }
        line.append(chunk, got);
        if (const std::size_t end = line.find(L'\n'); end != std::wstring::npos) {
            line.erase(end);
            if (line.ends_with(L'\r')) {
                line.pop_back();
            }
            break;
        }
    }
    return line;
}

} // namespace

HiddenLine ReadHiddenLine(const std::string& prompt) {
    const Handle input = OpenConsole(L"CONIN$");
    const Handle output = OpenConsole(L"CONOUT$");
    // Standard input from elsewhere (a pipe, a file) is a script's: nobody is there to type.
    DWORD mode = 0;
    if (!input || !output || !::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) ||
        !::GetConsoleMode(input.get(), &mode)) {
        return {PromptEnd::kNoTerminal, {}};
    }
    // What the program wrote before (a warning on a buffered console stream) shows first.
    std::fflush(nullptr);
    std::wstring line;
    {
        const EchoOff echoOff(input.get(), mode);
        Show(output.get(), prompt);
        line = TypedLine(input.get());
    }
    if (StopSignal() != 0) {
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
        return {PromptEnd::kStopped, {}};
    }
    // Without echo the console does not show the line's end either.
    Show(output.get(), "\n");
    return {PromptEnd::kLine, base::Utf8(line)};
}

} // namespace nr::cli
