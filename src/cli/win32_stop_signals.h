#pragma once

// What waits for a stop on Windows (stop_signals.h): an event of the handler's.
namespace nr::cli {

// A manual-reset event, set while a stop that TakeStopSignals has not taken is pending (a
// HANDLE: WaitForMultipleObjects, QWinEventNotifier).
void* StopSignalEvent();

} // namespace nr::cli
