#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace nr::sim {

// What the simulated device is doing, as seen from outside.
struct Status {
    bool portOpen = false; // the tool (anyone but the simulator) has the port open
    int opens = 0;         // how often the port has been opened
    int programmed = 0;    // images programmed so far
    std::string version;   // the firmware version the device reports now
    bool ended = false;    // the device has stopped: Stop(), the fault "vanish", or an error
    std::string error;     // why the device stopped on an error; empty otherwise

    bool operator==(const Status&) const = default;
};

inline constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

// The status shared between the device's thread, which changes it, and any thread that reads
// it or waits for it to reach some state.
class StatusBoard {
public:
    Status Get() const;
    // Applies change; waiters are woken when the status is different afterwards.
    void Update(const std::function<void(Status&)>& change);
    // Waits until done(status) holds, the device has ended, or the timeout (kForever: none) has
    // passed; returns done(status) at that moment.
    bool WaitUntil(const std::function<bool(const Status&)>& done,
                   std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Status status_;
};

} // namespace nr::sim
