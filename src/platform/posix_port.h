#pragma once

// One terminal device used as a serial port: opened raw and for this program alone, its
// settings, reads and writes, the wait for line events and the wait for room in its output
// queue. The handle table that SerialPlatform speaks of lives in posix_platform.cpp.
//
// The terminal is opened non-blocking in raw mode with VMIN=1, so "no data" is EAGAIN and a
// 0-byte read means the device has gone. Reads and writes finish inside their call: they wait
// in poll() for at most their total timeout. The watch thread's wait is an epoll set that holds
// the device (edge-triggered: one wake-up per arrival of new bytes, none while unread bytes
// merely sit) and an eventfd that a mask change or the close rings. Of the line events it
// reports received characters and, by reading the modem lines every 20 ms while such events are
// in the mask, changes of CTS, DSR, DCD and RI; terminals give no notice of the others (event
// character, empty transmit queue, break, line errors), so they never occur.
//
// The port is this program's alone: it is locked, made exclusive, and refused when another
// process has it open. What the open changed on the line (its settings, the exclusive mode) is
// given back at the close, and by an open that fails on the way.
//
// Threads: WaitEvent runs on the watch thread, concurrently with the others, which the owning
// thread calls one at a time; the members they share are atomic or set before the watch starts.

#include "base/unique_fd.h"
#include "platform/line_rate.h"
#include "platform/serial.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

namespace nr::platform {

class DeviceWait;
class PosixPort;

// A port that was opened, or why it was not.
struct OpenedPort {
    std::shared_ptr<PosixPort> port;
    OpenFailure failure; // when port is null
};

class PosixPort {
public:
    // Opens the terminal at path: see SerialPlatform::Open.
    static OpenedPort Open(const std::filesystem::path& path);

    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;
    ~PosixPort();

    // The operations of SerialPlatform with the same names, on this port.
    Status Close(const WaitHook& whileDraining);
    Status Purge(std::uint32_t flags);
    void SetTimeouts(const CommTimeouts& timeouts);
    Result<Dcb> GetState() const;
    Status SetState(const Dcb& state);
    std::uint32_t Mask() const;
    void SetMask(std::uint32_t mask);
    Result<std::uint32_t> WaitEvent();
    Result<CommStatus> GetStatus() const;
    Result<std::uint32_t> GetOutQueue() const;
    Status WaitOutQueue(std::size_t limit, const WaitHook& whileWaiting);
    IoResult Read(void* buffer, std::size_t count);
    IoResult Write(const void* buffer, std::size_t count, const WaitHook& whileWaiting);
    Status Escape(EscapeFunction function);
    Result<std::uint32_t> GetModemStatus() const;

private:
    static constexpr std::size_t kUnknownQueue = std::numeric_limits<std::size_t>::max();

    PosixPort() = default;

    std::optional<OpenFailure> TakeLine(const std::filesystem::path& path);
    int MakeWaitSet();
    void GiveBackLine();
    void Ring();
    std::uint32_t ModemChanges(std::uint32_t mask);
    int SleepWhileDraining(std::size_t count, DeviceWait& wait) const;
    int WaitForRoom(std::size_t count, DeviceWait& wait) const;
    int DrainOutput(std::size_t limit, const WaitHook& hook);

    base::UniqueFd device_;
    base::UniqueFd epoll_;
    base::UniqueFd wake_;
    std::atomic<std::uint32_t> mask_{0};
    // Counts mask changes and the close, so that a wait can tell whether one happened while
    // it was pending.
    std::atomic<std::uint64_t> generation_{0};
    // Set by the close before it rings: a wait that begins after the ring still sees it.
    std::atomic<bool> closed_{false};
    // The modem lines last seen, or -1 while they are not watched or cannot be read.
    std::atomic<int> modemLines_{-1};
    // Used by the owning thread only.
    CommTimeouts timeouts_;
    Dcb kept_{.Flags = dcb::kBinary | dcb::kDtrControlEnable | dcb::kRtsControlEnable};
    // At least as many bytes as the output queue holds: the count the driver last reported
    // plus every byte written since. The queue only ever drains by itself, so while this bound
    // leaves room the driver need not be asked.
    std::size_t outQueuedAtMost_ = kUnknownQueue;
    // What the open changed on the line: whether it made the line exclusive, and the settings
    // the line had before.
    bool madeExclusive_ = false;
    std::optional<LineSnapshot> settingsBefore_;
};

} // namespace nr::platform
