// The command's console pieces on a Wine console: tests/cli/win32_console_run.py gives the
// program a pseudo-terminal of NRFW_TEST_CONSOLE_COLUMNS columns as its standard streams. Keys
// are typed by writing them into the console's input; what it shows is read from its screen
// buffer.

#include "cli/prompt.h"
#include "cli/screen.h"
#include "cli/stop_signals.h"
#include "cli/win32_stop_signals.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace nr::cli {
namespace {

using namespace std::chrono_literals;

// Opens the process's console by name, CONIN$ or CONOUT$, which works even where a standard stream
// is redirected. The caller closes the handle.
HANDLE Console(const wchar_t* name) {
    return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
}

// Every test that needs the handlers calls this, so each can run alone or in any order. The static
// is initialised once per process, and the comma expression gives the call a value to initialise
// it with.
void CatchOnce() {
    static const bool caught = (CatchStopSignals(), true);
    (void)caught;
}

// Types text on the console's keyboard, each character a key pressed and released.
void Type(const std::wstring& text) {
    const HANDLE input = Console(L"CONIN$");
    for (const wchar_t c : text) {
        INPUT_RECORD keys[2] = {};
        for (int i = 0; i < 2; ++i) {
            keys[i].EventType = KEY_EVENT;
            keys[i].Event.KeyEvent.bKeyDown = i == 0;
            keys[i].Event.KeyEvent.wRepeatCount = 1;
            // Only Enter gets a virtual key code. Other characters go by their Unicode value
            // alone, so one that no key of the layout has, such as U+65E5, can be typed too.
            keys[i].Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
            keys[i].Event.KeyEvent.uChar.UnicodeChar = c;
        }
        DWORD written = 0;
        ASSERT_TRUE(::WriteConsoleInputW(input, keys, 2, &written));
    }
    ::CloseHandle(input);
}

// Everything the console's screen buffer shows, row after row.
std::wstring Shown() {
    const HANDLE output = Console(L"CONOUT$");
    CONSOLE_SCREEN_BUFFER_INFO buffer{};
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and does not compile
    // in a function that returns one.
    EXPECT_TRUE(::GetConsoleScreenBufferInfo(output, &buffer));
    // One character for each cell: 120 columns by 50 rows give 6000. The rows follow each other
    // without line breaks.
    std::wstring shown(static_cast<std::size_t>(buffer.dwSize.X) * buffer.dwSize.Y, L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(output, shown.data(), static_cast<DWORD>(shown.size()), {0, 0},
                                  &read);
    ::CloseHandle(output);
    shown.resize(read);
    return shown;
}

DWORD InputMode() {
    const HANDLE input = Console(L"CONIN$");
    DWORD mode = 0;
    EXPECT_TRUE(::GetConsoleMode(input, &mode));
    ::CloseHandle(input);
    return mode;
}

TEST(Screen, TheConsoleRedrawsAtItsWidthAndAFileTakesColumns) {
    SetUpConsole();
    const std::size_t width = std::stoul(std::getenv("NRFW_TEST_CONSOLE_COLUMNS"));
    const TextScreen console = ScreenOf(stdout);
    EXPECT_TRUE(console.redraw);
    EXPECT_EQ(console.columns, width);

    struct Case {
        const char* columns;
        std::size_t expected;
    };
    // A file has no width of its own, so COLUMNS decides. Text that is not wholly a number, a zero
    // and an unset variable all give 80.
    for (const Case c : {Case{"57", 57}, Case{nullptr, 80}, Case{"57abc", 80}, Case{"0", 80}}) {
        // On Windows an empty value removes the variable, so the null case runs with COLUMNS
        // unset.
        if (c.columns != nullptr) {
            ::_putenv_s("COLUMNS", c.columns);
        } else {
            ::_putenv_s("COLUMNS", "");
        }
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const TextScreen screen = ScreenOf(file);
        EXPECT_FALSE(screen.redraw) << (c.columns ? c.columns : "(none)");
        EXPECT_EQ(screen.columns, c.expected) << (c.columns ? c.columns : "(none)");
        std::fclose(file);
    }
}

TEST(Screen, JapaneseWrittenAsUtf8Shows) {
    SetUpConsole();
    std::fputs("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE8\xA1\x8C\n",
               stdout); // 日本語の行
    // Without the flush the text could still be in the stream's buffer when Shown reads the
    // screen.
    std::fflush(stdout);
    EXPECT_NE(Shown().find(L"\u65E5\u672C\u8A9E\u306E\u884C"), std::wstring::npos);
}

TEST(Prompt, ReadsTheLineWithoutShowingItAndPutsTheModeBack) {
    CatchOnce();
    const DWORD before = InputMode();
    // Echo has to be on beforehand, or the missing password on the screen would prove nothing
    // about the prompt.
    ASSERT_NE(before & ENABLE_ECHO_INPUT, 0u);
    // The keys wait in the console's input until the prompt reads them, so no second thread is
    // needed. The final carriage return ends the line and is not part of the text.
    Type(L"s3cret\u65E5\r");
    const HiddenLine typed = ReadHiddenLine("password: ");
    EXPECT_EQ(typed.end, PromptEnd::kLine);
    EXPECT_EQ(typed.text, "s3cret\xE6\x97\xA5");
    const std::wstring shown = Shown();
    // Finding the prompt shows that the right screen was read, which gives the next check its
    // meaning.
    EXPECT_NE(shown.find(L"password: "), std::wstring::npos);
    EXPECT_EQ(shown.find(L"s3cret"), std::wstring::npos);
    EXPECT_EQ(InputMode(), before);
}

// Run with standard input from /dev/null.
TEST(PromptOnInputFromElsewhere, SaysThatThereIsNoTerminal) {
    CatchOnce();
    EXPECT_EQ(ReadHiddenLine("password: ").end, PromptEnd::kNoTerminal);
}

TEST(Prompt, CtrlCEndsItAndPutsTheModeBack) {
    CatchOnce();
    const DWORD before = InputMode();
    // The prompt blocks its thread, so it runs on another one while this one raises Ctrl-C.
    auto prompt = std::async(std::launch::async, [] { return ReadHiddenLine("password: "); });
    // Gives the prompt time to change the mode and start waiting, so that Ctrl-C meets it in the
    // middle of its work.
    std::this_thread::sleep_for(200ms);
    // Group 0 means every process on this console, this one included.
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    ASSERT_EQ(prompt.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(prompt.get().end, PromptEnd::kStopped);
    EXPECT_EQ(StopSignal(), SIGINT);
    EXPECT_EQ(InputMode(), before);
}

// Ctrl-C after Ctrl-C while another thread takes them: none lost, none twice, the first kept,
// and the event set exactly while one is pending.
TEST(StopSignals, EveryCtrlCIsTakenOnceWhileTheyArrive) {
    CatchOnce();
    // The count needs a start with nothing pending, since a stop left over would be taken as one
    // of the forty.
    ASSERT_EQ(::WaitForSingleObject(StopSignalEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    constexpr int kStops = 40;
    auto taken = std::async(std::launch::async, [&] {
        std::vector<int> all;
        // If a stop is lost the loop still ends, and the shorter list fails the comparison below
        // instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (static_cast<int>(all.size()) < kStops &&
               std::chrono::steady_clock::now() < deadline) {
            if (::WaitForSingleObject(StopSignalEvent(), 100) == WAIT_OBJECT_0) {
                // One wake may stand for several stops, so all that were taken are added.
                for (const int signal : TakeStopSignals()) {
                    all.push_back(signal);
                }
            }
        }
        return all;
    });
    for (int i = 0; i < kStops; ++i) {
        ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        // Pauses of 0, 1, 2 and 3 ms in turn let some stops arrive back to back and others while
        // the thread is taking.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
    }
    // get() waits for the thread to finish. A list shorter than forty means a stop was lost.
    EXPECT_EQ(taken.get(), std::vector<int>(kStops, SIGINT));
    // Taking the stops does not clear the first one, which StopSignal still reports.
    EXPECT_EQ(StopSignal(), SIGINT);
    // The thread stops at forty, so a stop delivered twice could still come afterwards; the wait
    // of 200 ms would catch it.
    EXPECT_EQ(::WaitForSingleObject(StopSignalEvent(), 200), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(TakeStopSignals().empty());
}

} // namespace
} // namespace nr::cli
