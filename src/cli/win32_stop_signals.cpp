// Ctrl-C, Ctrl-Break and the close of the console, noted by a console control handler. Windows
// runs the handler on a thread of its own, so it may lock; it wakes the waits with an event.

#include "cli/win32_stop_signals.h"
#include "cli/stop_signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace nr::cli {
namespace {

// SIGHUP's number, which Windows' signal.h lacks: the console went away as a terminal hangs up.
constexpr int kHangUp = 1;

std::atomic<int> firstSignal{0};
std::mutex pendingLock;
std::vector<int> pending; // guarded by pendingLock
HANDLE stopEvent = nullptr;

// The signal that a console event stands for, or 0 for those left to the system (log-off and
// shut-down, which a console program does not receive as such).
int SignalOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_BREAK_EVENT:
        return SIGTERM;
    case CTRL_CLOSE_EVENT:
        return kHangUp;
    default:
        return 0;
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const int signal = SignalOf(event);
    if (signal == 0) {
        return FALSE;
    }
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
    {
        const std::lock_guard lock(pendingLock);
        pending.push_back(signal);
        ::SetEvent(stopEvent);
    }
    if (event == CTRL_CLOSE_EVENT) {
        // Windows ends the process as soon as the handler returns, or after about 5 s: the
        // command uses that time to put the line back and write its record, and ends itself.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

} // namespace

void CatchStopSignals() {
    stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "CreateEvent");
    }
    if (!::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "SetConsoleCtrlHandler");
    }
}

int StopSignal() {
    return firstSignal.load();
}

void* StopSignalEvent() {
    return stopEvent;
}

std::vector<int> TakeStopSignals() {
    const std::lock_guard lock(pendingLock);
    ::ResetEvent(stopEvent);
    return std::exchange(pending, {});
}

} // namespace nr::cli
