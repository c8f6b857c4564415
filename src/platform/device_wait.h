#pragma once

// Waiting for a terminal device in poll(): until a deadline, and as a writer does, which gives
// up only once the device has stopped taking bytes.

#include "platform/serial.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace nr::platform {

using Clock = std::chrono::steady_clock;
// The moment a wait gives up; none: it waits without limit.
using Deadline = std::optional<Clock::time_point>;

// The moment milliseconds from now; none for 0, which stands for no limit.
Deadline DeadlineAfter(std::uint64_t milliseconds);

// Waits until fd is ready for events. Returns 0, ETIMEDOUT, EIO for a vanished device, EBADF
// for a closed descriptor, or the errno value of poll().
int PollFor(int fd, short events, const Deadline& deadline);

// A writer's wait for the device. It sleeps in poll(), lets the hook run every
// kWaitHookInterval, and gives up only when the device has taken nothing for kWriteStallLimit.
class DeviceWait {
public:
    DeviceWait(int fd, const WaitHook& hook) : fd_(fd), hook_(hook) {}

    // The device took bytes: the stall limit counts afresh. The clock is read at the next sleep,
    // moments later, and not here: a write that the device takes at once, every line of a
    // fast upload, reads no clock at all.
    void Progress() { progressed_ = true; }

    // Sleeps until fd is ready for events (with none, only a hang-up ends the sleep early) or
    // until the moment `until`. Returns 0, ETIMEDOUT once the device has stalled, EIO for a
    // hang-up, or the errno value of poll().
    int Sleep(short events, Clock::time_point until);

private:
    int fd_;
    const WaitHook& hook_;
    bool slept_ = false;     // the hook's interval counts from the first sleep
    bool progressed_ = true; // the stall limit counts from the first sleep, then from progress
    Clock::time_point stalledAt_;
    Clock::time_point nextHook_;
};

} // namespace nr::platform
