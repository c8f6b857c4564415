#pragma once

#include <string>
#include <vector>

// The requests to stop end the command the same way in every phase: SIGINT, SIGTERM and SIGHUP
// on POSIX; on Windows Ctrl-C, Ctrl-Break and the close of the console, as SIGINT, SIGTERM and
// SIGHUP's number. The handler only notes them and wakes what waits: the password prompt, the
// event loop of one device and the side-by-side parent each wait on what the system's header
// (posix_stop_signals.h, win32_stop_signals.h) gives.
namespace nr::cli {

// Installs the handler and, on POSIX, lets the signals through (a parent may have started this
// process with them blocked, so that none is lost before the handler is in place). A signal
// that the program was started to ignore (nohup, a background job) stays ignored. Call once, at
// the start. Throws std::system_error when what the waits watch cannot be made.
void CatchStopSignals();

// The first of the signals that has arrived, 0 while none has.
int StopSignal();

// The signals since the last call, in the order they arrived; what the waits watch is reset.
std::vector<int> TakeStopSignals();

// What a signal did to the command, for its messages: "interrupted", "terminated", "hung up".
std::string StoppedBy(int signal);

} // namespace nr::cli
