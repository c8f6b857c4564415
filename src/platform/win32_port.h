#pragma once

// One Windows serial port (COMn): opened for this program alone with overlapped I/O, its
// settings, reads and writes, the wait for line events and the wait for room in its output
// queue. The handle table that SerialPlatform speaks of lives in win32_platform.cpp.
//
// Reads and writes finish inside their call: each starts an overlapped ReadFile or WriteFile
// with the port's own event and waits for it, a read for at most its timeout, a write for as
// long as the device goes on taking bytes (kWriteStallLimit), after which it cancels what is
// left. The watch thread issues its own overlapped WaitCommEvent and waits for it or for the
// port's wake event, which a mask change or the close sets. Where the driver ends that wait at
// once with ERROR_OPERATION_ABORTED while the line is there and nothing is queued (Wine on a
// pseudo-terminal), the watch asks the input queue every few milliseconds instead.
//
// The port is this program's alone: Windows opens it without sharing, and a named mutex per
// port (Local\nr-fwupdate-COMn) keeps two copies of the tools apart also where the driver lets
// a second opener in (Wine does). The line settings and timeouts found at the open are given
// back at the close, and by an open that fails on the way.
//
// Threads: WaitEvent runs on the watch thread, concurrently with the others, which the owning
// thread calls one at a time; the members they share are atomic or set before the watch starts.
// This header includes no Windows header (its macros would rename SerialPlatform's CreateEvent):
// a HANDLE is a void*.

#include "platform/serial.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nr::platform {

class Win32Port;

// A port that was opened, or why it was not.
struct OpenedWin32Port {
    std::shared_ptr<Win32Port> port;
    OpenFailure failure; // when port is null
};

class Win32Port {
public:
    // Opens COM<number>: see SerialPlatform::Open.
    static OpenedWin32Port Open(int number);

    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;
    ~Win32Port();

    // The operations of SerialPlatform with the same names, on this port.
    Status Close(const WaitHook& whileDraining);
    Status SetupQueues(std::uint32_t inQueue, std::uint32_t outQueue);
    Status Purge(std::uint32_t flags);
    Status SetTimeouts(const CommTimeouts& timeouts);
    Result<Dcb> GetState() const;
    Status SetState(const Dcb& state);
    std::uint32_t Mask() const;
    Status SetMask(std::uint32_t mask);
    Result<std::uint32_t> WaitEvent();
    Result<CommStatus> GetStatus() const;
    Status WaitOutQueue(std::size_t limit, const WaitHook& whileWaiting);
    IoResult Read(void* buffer, std::size_t count);
    IoResult Write(const void* buffer, std::size_t count, const WaitHook& whileWaiting);
    Status Escape(EscapeFunction function);
    Result<std::uint32_t> GetModemStatus() const;

private:
    using Handle = void*;
    struct Saved;
    class WriteWait;

    explicit Win32Port(std::string name);

    std::optional<OpenFailure> TakeLine(int number);
    int MakeEvents();
    void GiveBackLine();
    void Ring();
    Result<std::uint32_t> PollQueue(std::uint64_t generation);
    unsigned long AwaitWrite(void* overlapped, std::size_t& put, WriteWait& wait);
    int DrainOutput(std::size_t limit, const WaitHook& hook);

    std::string name_; // COMn, for messages and the trace
    Handle device_ = nullptr;
    Handle lock_ = nullptr;     // the named mutex that says the port is ours
    Handle readDone_ = nullptr; // the events of the overlapped reads, writes and line waits
    Handle writeDone_ = nullptr;
    Handle waitDone_ = nullptr;
    Handle wake_ = nullptr; // set by a mask change or the close: ends a pending wait
    std::atomic<std::uint32_t> mask_{0};
    // Counts mask changes and the close, so that a wait can tell whether one happened while
    // it was pending.
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> closed_{false};
    // Set once the driver has ended a wait for line events at once with nothing to report: the
    // watch then asks the input queue instead (see PollQueue).
    std::atomic<bool> pollsQueue_{false};
    // Used by the owning thread only.
    CommTimeouts timeouts_;
    // What the line had before the open, put back at the close.
    std::unique_ptr<Saved> saved_;
};

} // namespace nr::platform
