/*
 * Turns poll() into waits that return 0 or an errno value. PollFor waits on one descriptor;
 * DeviceWait::Sleep builds a writer's wait on it, cut short by the caller's moment, the stall
 * limit or the next hook run. Progress only sets a flag, which makes the next Sleep restart the
 * stall limit.
 */
#include "platform/device_wait.h"

#include "platform/trace.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace nr::platform {
namespace {

// Milliseconds left for poll(): -1 without a deadline, rounded up so it never spins at 0.
int RemainingMs(const Deadline& deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    // A deadline already past gives 0, so poll() checks once and returns. A negative value would
    // make it wait without limit.
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// A poll's arguments and the events it found, for the trace.
std::string PollText(short events, int timeout, short revents) {
    char text[64];
    std::snprintf(text, sizeof text, "poll(events 0x%X, %d ms) revents 0x%X",
                  static_cast<unsigned>(events), timeout, static_cast<unsigned>(revents));
    return text;
}

} // namespace

Deadline DeadlineAfter(std::uint64_t milliseconds) {
    if (milliseconds == 0) {
        return std::nullopt;
    }
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

int PollFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd entry{.fd = fd, .events = events, .revents = 0};
        // Worked out again on each turn, so that signals interrupting poll() do not stretch the
        // deadline.
        const int timeout = RemainingMs(deadline);
        const int ready = ::poll(&entry, 1, timeout);
        const auto call = [&] {
            return PollText(events, timeout, entry.revents);
        };
        Traced(fd, call, ready);
        if (ready < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            return error;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        // Bytes still buffered are readable after a hang-up: readiness wins.
        if ((entry.revents & events) != 0) {
            return 0;
        }
        // With events 0 a hang-up ends up here, since no requested event can match.
        return (entry.revents & POLLNVAL) != 0 ? EBADF : EIO;
    }
}

int DeviceWait::Sleep(short events, Clock::time_point until) {
    const Clock::time_point asleep = Clock::now();
    if (!slept_) {
        nextHook_ = asleep + kWaitHookInterval;
        slept_ = true;
    }
    if (progressed_) {
        stalledAt_ = asleep + kWriteStallLimit;
        progressed_ = false;
    }
    Clock::time_point wake = std::min(until, stalledAt_);
    if (hook_) {
        wake = std::min(wake, nextHook_);
    }
    const int waited = PollFor(fd_, events, wake);
    const Clock::time_point now = Clock::now();
    if (hook_ && now >= nextHook_) {
        hook_();
        // Counted from the hook's return, so a slow hook does not run back to back.
        nextHook_ = Clock::now() + kWaitHookInterval;
    }
    if (waited == ETIMEDOUT) {
        // Waking for the hook or for `until` is no failure, so 0 does not promise that fd is
        // ready.
        return now >= stalledAt_ ? ETIMEDOUT : 0;
    }
    return waited;
}

} // namespace nr::platform
