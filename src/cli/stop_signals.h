#pragma once

#include <csignal>
#include <poll.h>
#include <span>
#include <string>
#include <vector>

// SIGINT, SIGTERM and SIGHUP end the command the same way in every phase. Their handler only
// notes the first of them and writes the signal's number to a pipe: the password prompt, the
// event loop of one device and the side-by-side parent each wait on the pipe's read end.
namespace nr::cli {

// Installs the handler for the three signals and lets them through (a parent may have started
// this process with them blocked, so that none is lost before the handler is in place). A signal
// that the program was started to ignore (nohup, a background job) stays ignored. Call once, at
// the start. Throws std::system_error when the pipe cannot be made.
void CatchStopSignals();

// SIGINT, SIGTERM and SIGHUP as a set: what a parent blocks in a process it starts, so that a
// signal passed on before the process handles them waits for it rather than killing it.
sigset_t StopSignals();

// The first of the signals that has arrived, 0 while none has.
int StopSignal();

// Readable once a signal has arrived: one byte per arrival, the signal's number.
int StopSignalFd();

// The signals on the pipe since the last call, in the order they arrived; the pipe is emptied.
std::vector<int> TakeStopSignals();

// Waits without a time limit until one of fds is ready (their revents say which), again after a
// signal (EINTR). Throws std::system_error with any other error of poll, which would come back at
// once on every try.
void WaitUntilReady(std::span<pollfd> fds);

// What a signal did to the command, for its messages: "interrupted", "terminated", "hung up".
std::string StoppedBy(int signal);

} // namespace nr::cli
