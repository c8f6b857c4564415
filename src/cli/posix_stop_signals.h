#pragma once

#include <csignal>
#include <poll.h>
#include <span>

// What waits for a stop signal on POSIX (stop_signals.h): the read end of the handler's pipe.
namespace nr::cli {

// SIGINT, SIGTERM and SIGHUP as a set: what a parent blocks in a process it starts, so that a
// signal passed on before the process handles them waits for it rather than killing it.
sigset_t StopSignals();

// Readable once a signal has arrived: one byte per arrival, the signal's number.
int StopSignalFd();

// Waits without a time limit until one of fds is ready (their revents say which), again after a
// signal (EINTR). Throws std::system_error with any other error of poll, which would come back at
// once on every try.
void WaitUntilReady(std::span<pollfd> fds);

} // namespace nr::cli
