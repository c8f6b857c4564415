// SIGINT, SIGTERM and SIGHUP, noted by a handler that writes to a self-pipe.

#include "cli/posix_stop_signals.h"
#include "cli/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace nr::cli {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Lock-free, so that the handler may set it.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> firstSignal{0};
int signalPipe[2] = {-1, -1};

// Only what is safe in a signal handler: a lock-free atomic and a write to a non-blocking pipe.
void OnStopSignal(int signal) {
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void CatchStopSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    for (const int signal : kStopSignals) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) {
            continue;
        }
        // No SA_RESTART: a blocking call returns EINTR, though every wait also watches the pipe.
        struct sigaction stop {};
        stop.sa_handler = OnStopSignal;
        ::sigemptyset(&stop.sa_mask);
        ::sigaction(signal, &stop, nullptr);
    }
    const sigset_t stops = StopSignals();
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

sigset_t StopSignals() {
    sigset_t stops;
    ::sigemptyset(&stops);
    for (const int signal : kStopSignals) {
        ::sigaddset(&stops, signal);
    }
    return stops;
}

int StopSignal() {
    return firstSignal.load();
}

int StopSignalFd() {
    return signalPipe[0];
}

std::vector<int> TakeStopSignals() {
    std::vector<int> signals;
    char bytes[16];
    ssize_t got = 0;
    while ((got = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
        signals.insert(signals.end(), bytes, bytes + got);
    }
    return signals;
}

void WaitUntilReady(std::span<pollfd> fds) {
    while (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "poll");
        }
    }
}

} // namespace nr::cli
