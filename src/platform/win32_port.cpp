#include "platform/win32_port.h"

#include "platform/trace.h"
#include "platform/win32_errors.h"
#include "platform/win32_trace.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <concepts>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace nr::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A write gives the driver at most this many bytes at once: each piece that completes shows
// that the device takes bytes, also where the driver counts no output queue (Wine on a
// pseudo-terminal reports 0). At 9600 bit/s a piece takes about a second.
constexpr DWORD kWritePiece = 1024;
// How often the watch asks the input queue on a line whose driver cannot wait for events (see
// PollQueue): short for the replies' sake, long enough not to spin.
constexpr DWORD kPollMs = 5;
// How often a wait for the output queue asks the driver again.
constexpr DWORD kOutQueuePollMs = 5;
// A read is given its timeout by the driver; it waits this much longer before it cancels what
// the driver has not finished.
constexpr DWORD kReadGraceMs = 1000;

// The name of the port's mutex, seen by every program of the session.
std::wstring LockName(int number) {
    return L"Local\\nr-fwupdate-COM" + std::to_wstring(number);
}

std::wstring DevicePath(int number) {
    return L"\\\\.\\COM" + std::to_wstring(number);
}

// The milliseconds from now until moment, rounded up and at least 1, so that a wait never spins.
DWORD MsUntil(Clock::time_point moment) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - Clock::now());
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, 60000));
}

// Returns ok, the outcome of a call on port, after tracing it with describe (a text, or what
// makes one, only while the trace is on); GetLastError stays as the call left it.
template <typename Describe> bool Traced(std::string_view port, const Describe& describe, bool ok) {
    if (TraceOn()) [[unlikely]] {
        const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
        if constexpr (std::invocable<Describe>) {
            TraceWin32Call(port, describe(), code);
        } else {
            TraceWin32Call(port, describe, code);
        }
    }
    return ok;
}

int LineError(DWORD code) {
    return ErrnoOf(code, Win32Stage::kOpenLine);
}

DCB ToWin32(const Dcb& state) {
    DCB native{};
    native.DCBlength = sizeof native;
    native.BaudRate = state.BaudRate;
    const std::uint32_t flags = state.Flags;
    native.fBinary = (flags & dcb::kBinary) != 0;
    native.fParity = (flags & dcb::kParity) != 0;
    native.fOutxCtsFlow = (flags & dcb::kOutxCtsFlow) != 0;
    native.fOutxDsrFlow = (flags & dcb::kOutxDsrFlow) != 0;
    native.fDtrControl = (flags & dcb::kDtrControlMask) >> 4;
    native.fDsrSensitivity = (flags & dcb::kDsrSensitivity) != 0;
    native.fTXContinueOnXoff = (flags & dcb::kTxContinueOnXoff) != 0;
    native.fOutX = (flags & dcb::kOutX) != 0;
    native.fInX = (flags & dcb::kInX) != 0;
    native.fErrorChar = (flags & dcb::kErrorChar) != 0;
    native.fNull = (flags & dcb::kNull) != 0;
    native.fRtsControl = (flags & dcb::kRtsControlMask) >> 12;
    native.fAbortOnError = (flags & dcb::kAbortOnError) != 0;
    native.XonLim = state.XonLim;
    native.XoffLim = state.XoffLim;
    native.ByteSize = state.ByteSize;
    native.Parity = state.Parity;
    native.StopBits = state.StopBits;
    native.XonChar = static_cast<char>(state.XonChar);
    native.XoffChar = static_cast<char>(state.XoffChar);
    return native;
}

Dcb FromWin32(const DCB& native) {
    std::uint32_t flags = 0;
    flags |= native.fBinary ? dcb::kBinary : 0;
    flags |= native.fParity ? dcb::kParity : 0;
    flags |= native.fOutxCtsFlow ? dcb::kOutxCtsFlow : 0;
    flags |= native.fOutxDsrFlow ? dcb::kOutxDsrFlow : 0;
    flags |= (native.fDtrControl << 4) & dcb::kDtrControlMask;
    flags |= native.fDsrSensitivity ? dcb::kDsrSensitivity : 0;
    flags |= native.fTXContinueOnXoff ? dcb::kTxContinueOnXoff : 0;
    flags |= native.fOutX ? dcb::kOutX : 0;
    flags |= native.fInX ? dcb::kInX : 0;
    flags |= native.fErrorChar ? dcb::kErrorChar : 0;
    flags |= native.fNull ? dcb::kNull : 0;
    flags |= (native.fRtsControl << 12) & dcb::kRtsControlMask;
    flags |= native.fAbortOnError ? dcb::kAbortOnError : 0;
    return {
        .BaudRate = native.BaudRate,
        .Flags = flags,
        .XonLim = native.XonLim,
        .XoffLim = native.XoffLim,
        .ByteSize = native.ByteSize,
        .Parity = native.Parity,
        .StopBits = native.StopBits,
        .XonChar = static_cast<std::uint8_t>(native.XonChar),
        .XoffChar = static_cast<std::uint8_t>(native.XoffChar),
    };
}

// Reads the line's settings into state. Wine reads them from the terminal, and a pseudo-terminal
// keeps no parity (Linux clears PARENB there but leaves PARODD): Wine then leaves the parity field
// unset, and no SetCommState takes that value back. A parity outside the known ones is none, as
// the line sends no parity bit.
bool GetLineState(HANDLE device, DCB& state) {
    state = DCB{};
    state.DCBlength = sizeof state;
    if (::GetCommState(device, &state) == 0) {
        return false;
    }
    if (state.Parity > SPACEPARITY) {
        state.Parity = NOPARITY;
        state.fParity = FALSE;
    }
    return true;
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned{value});
    return text;
}

// The record's settings, for the trace.
std::string StateText(const DCB& state) {
    char text[96];
    std::snprintf(text, sizeof text, "%lu bit/s, %u data bits, parity %u, stop bits %u",
                  state.BaudRate, unsigned{state.ByteSize}, unsigned{state.Parity},
                  unsigned{state.StopBits});
    return text;
}

} // namespace

// What the line had before the open.
struct Win32Port::Saved {
    DCB state{};
    COMMTIMEOUTS timeouts{};
};

// A writer's wait for the device: it lets the hook run every kWaitHookInterval and gives up
// only when the device has taken nothing for kWriteStallLimit.
class Win32Port::WriteWait {
public:
    explicit WriteWait(const WaitHook& hook) : hook_(hook) {}

    // The device took bytes: the stall limit counts from now.
    void Progress() { stalledAt_ = Clock::now() + kWriteStallLimit; }
    bool Stalled() const { return Clock::now() >= stalledAt_; }

    // The milliseconds to wait before the hook is due or the device has stalled.
    DWORD Slice() const { return MsUntil(hook_ ? std::min(stalledAt_, nextHook_) : stalledAt_); }

    // Runs the hook when it is due.
    void Tick() {
        if (hook_ && Clock::now() >= nextHook_) {
            hook_();
            nextHook_ = Clock::now() + kWaitHookInterval;
        }
    }

    // Tracks the driver's output queue: a queue that shrank is progress.
    void SawOutQueue(DWORD queued) {
        if (queued < lastOutQueue_) {
            Progress();
        }
        lastOutQueue_ = queued;
    }

private:
    const WaitHook& hook_;
    Clock::time_point stalledAt_ = Clock::now() + kWriteStallLimit;
    Clock::time_point nextHook_ = Clock::now() + kWaitHookInterval;
    DWORD lastOutQueue_ = std::numeric_limits<DWORD>::max();
};

Win32Port::Win32Port(std::string name) : name_(std::move(name)) {}

OpenedWin32Port Win32Port::Open(int number) {
    // A step that fails leaves the line as it was: the port gives back what it changed.
    std::shared_ptr<Win32Port> port(new Win32Port("COM" + std::to_string(number)));
    if (std::optional<OpenFailure> failure = port->TakeLine(number)) {
        return {nullptr, std::move(*failure)};
    }
    if (const int error = port->MakeEvents(); error != 0) {
        return {nullptr, StepFailed(OpenStep::kSettings, error, port->name_)};
    }
    return {std::move(port), {}};
}

Win32Port::~Win32Port() {
    GiveBackLine();
    for (const Handle handle : {readDone_, writeDone_, waitDone_, wake_, lock_}) {
        if (handle != nullptr) {
            ::CloseHandle(handle);
        }
    }
    if (device_ != nullptr) {
        Traced(name_, "CloseHandle", ::CloseHandle(device_) != 0);
    }
}

// Takes the port for this program alone: first the mutex that our programs share (the open of
// a port without sharing is left to the driver, and Wine lets a second opener in), then the
// device. Keeps the settings and timeouts it finds, then makes the line raw: binary, no
// replacement or stripping of bytes, and no abort of reads and writes on a line error.
std::optional<OpenFailure> Win32Port::TakeLine(int number) {
    ::SetLastError(ERROR_SUCCESS);
    lock_ = ::CreateMutexW(nullptr, FALSE, LockName(number).c_str());
    // ERROR_ALREADY_EXISTS: another of our programs has the port.
    const DWORD lockError = ::GetLastError();
    if (TraceOn()) [[unlikely]] {
        TraceWin32Call(name_, "CreateMutex(Local\\nr-fwupdate-" + name_ + ")", lockError);
    }
    if (lockError != ERROR_SUCCESS) {
        return StepFailed(OpenStep::kLock, ErrnoOf(lockError, Win32Stage::kOpen), name_);
    }
    const HANDLE device = ::CreateFileW(DevicePath(number).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (!Traced(
            name_, [&] { return "CreateFile(\\\\.\\" + name_ + ", overlapped, not shared)"; },
            device != INVALID_HANDLE_VALUE)) {
        return StepFailed(OpenStep::kOpen, ErrnoOf(::GetLastError(), Win32Stage::kOpen), name_);
    }
    device_ = device;
    auto saved = std::make_unique<Saved>();
    if (!Traced(name_, "GetCommState", GetLineState(device_, saved->state)) ||
        !Traced(name_, "GetCommTimeouts", ::GetCommTimeouts(device_, &saved->timeouts) != 0)) {
        // A device that has no line settings is no serial port.
        return StepFailed(OpenStep::kNotATerminal, ErrnoOf(::GetLastError(), Win32Stage::kOpen),
                          name_);
    }
    DCB raw = saved->state;
    saved_ = std::move(saved);
    raw.fBinary = TRUE;
    raw.fErrorChar = FALSE;
    raw.fNull = FALSE;
    raw.fAbortOnError = FALSE;
    if (!Traced(
            name_, [&] { return "SetCommState(raw, " + StateText(raw) + ")"; },
            ::SetCommState(device_, &raw) != 0)) {
        return StepFailed(OpenStep::kSettings, ErrnoOf(::GetLastError(), Win32Stage::kOpen), name_);
    }
    if (const Status set = SetTimeouts(timeouts_); !set.Ok()) {
        return StepFailed(OpenStep::kSettings, set.error, name_);
    }
    return std::nullopt;
}

int Win32Port::MakeEvents() {
    for (Handle* event : {&readDone_, &writeDone_, &waitDone_}) {
        *event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (*event == nullptr) {
            return ErrnoOf(::GetLastError(), Win32Stage::kOpen);
        }
    }
    // Auto-reset: a ring ends one wait; one that came while no wait was pending only makes the
    // next wait look again.
    wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return wake_ != nullptr ? 0 : ErrnoOf(::GetLastError(), Win32Stage::kOpen);
}

// Puts back the settings and timeouts the line had before the open, once. A line that refuses
// them as the port closes is left as it is: nothing else could put them back.
void Win32Port::GiveBackLine() {
    if (!saved_) {
        return;
    }
    Traced(
        name_, [&] { return "SetCommState(back, " + StateText(saved_->state) + ")"; },
        ::SetCommState(device_, &saved_->state) != 0);
    Traced(name_, "SetCommTimeouts(back)", ::SetCommTimeouts(device_, &saved_->timeouts) != 0);
    saved_.reset();
}

// Ends a pending wait on the port: the generation tells it that something changed.
void Win32Port::Ring() {
    generation_.fetch_add(1);
    ::SetEvent(wake_);
}

Status Win32Port::Close(const WaitHook& whileDraining) {
    // A pending wait keeps the port alive until it has seen the ring; the handles are closed
    // when the last user lets the port go.
    closed_.store(true);
    Ring();
    // Bytes written still go out at the settings they were written with.
    const int drained = DrainOutput(0, whileDraining);
    GiveBackLine();
    return {drained};
}

Status Win32Port::SetupQueues(std::uint32_t inQueue, std::uint32_t outQueue) {
    // A driver that keeps its own sizes may refuse; that is no failure.
    Traced(
        name_,
        [&] {
            return "SetupComm(" + std::to_string(inQueue) + ", " + std::to_string(outQueue) + ")";
        },
        ::SetupComm(device_, inQueue, outQueue) != 0);
    return {};
}

Status Win32Port::Purge(std::uint32_t flags) {
    // The purge:: bits are the PURGE_ values.
    if (!Traced(
            name_, [&] { return "PurgeComm(" + Hex(flags) + ")"; },
            ::PurgeComm(device_, flags) != 0)) {
        return {LineError(::GetLastError())};
    }
    return {};
}

// The driver applies the read timeouts; writes get none there (0: no limit), as the device sets
// their pace (see Write).
Status Win32Port::SetTimeouts(const CommTimeouts& timeouts) {
    COMMTIMEOUTS native{
        .ReadIntervalTimeout = timeouts.ReadIntervalTimeout,
        .ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier,
        .ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant,
        .WriteTotalTimeoutMultiplier = 0,
        .WriteTotalTimeoutConstant = 0,
    };
    const auto call = [&] {
        return "SetCommTimeouts(read " + std::to_string(native.ReadIntervalTimeout) + ", " +
               std::to_string(native.ReadTotalTimeoutMultiplier) + ", " +
               std::to_string(native.ReadTotalTimeoutConstant) + ")";
    };
    if (!Traced(name_, call, ::SetCommTimeouts(device_, &native) != 0)) {
        return {LineError(::GetLastError())};
    }
    timeouts_ = timeouts;
    return {};
}

Result<Dcb> Win32Port::GetState() const {
    DCB native;
    if (!Traced(name_, "GetCommState", GetLineState(device_, native))) {
        return {.error = LineError(::GetLastError())};
    }
    return {.value = FromWin32(native)};
}

Status Win32Port::SetState(const Dcb& state) {
    DCB native = ToWin32(state);
    const auto call = [&] {
        return "SetCommState(" + StateText(native) + ", flags " + Hex(state.Flags) + ")";
    };
    if (!Traced(name_, call, ::SetCommState(device_, &native) != 0)) {
        return {LineError(::GetLastError())};
    }
    return {};
}

std::uint32_t Win32Port::Mask() const {
    return mask_.load();
}

// The ev:: bits are the EV_ values. Windows ends a pending WaitCommEvent when the mask changes;
// the ring makes sure that the watch sees it where a driver does not.
Status Win32Port::SetMask(std::uint32_t mask) {
    mask_.store(mask);
    const bool ok = Traced(
        name_, [&] { return "SetCommMask(" + Hex(mask) + ")"; }, ::SetCommMask(device_, mask) != 0);
    const DWORD code = ::GetLastError();
    Ring();
    return {ok ? 0 : LineError(code)};
}

// The watch of a port whose driver ends every wait for line events at once (Wine on a line
// without modem lines while nothing is queued): it asks the queue every kPollMs, sleeping first
// (a ring ends the sleep), so that bytes left queued are reported again no sooner than that.
// Reports received characters only: such a line has no others.
Result<std::uint32_t> Win32Port::PollQueue(std::uint64_t generation) {
    for (;;) {
        ::WaitForSingleObject(wake_, kPollMs);
        const std::uint32_t mask = mask_.load();
        if (closed_.load() || generation_.load() != generation) {
            return {};
        }
        const Result<CommStatus> status = GetStatus();
        if (!status.Ok()) {
            return {.error = status.error};
        }
        if (status.value.InQueue > 0 && (mask & ev::kRxChar) != 0) {
            return {.value = ev::kRxChar};
        }
    }
}

Result<std::uint32_t> Win32Port::WaitEvent() {
    const std::uint64_t generation = generation_.load();
    while (!pollsQueue_.load()) {
        const std::uint32_t mask = mask_.load();
        if (closed_.load() || generation_.load() != generation) {
            return {};
        }
        if (mask == 0) {
            return {.error = EINVAL};
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = waitDone_;
        ::ResetEvent(waitDone_);
        DWORD word = 0;
        bool ok = ::WaitCommEvent(device_, &word, &overlapped) != 0;
        DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
        bool rung = false;
        if (code == ERROR_IO_PENDING) {
            const HANDLE waits[2] = {waitDone_, wake_};
            rung = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
            if (rung) {
                ::CancelIoEx(device_, &overlapped); // it may have ended meanwhile
            }
            DWORD ignored = 0;
            ok = ::GetOverlappedResult(device_, &overlapped, &ignored, TRUE) != 0;
            code = ok ? ERROR_SUCCESS : ::GetLastError();
        }
        if (TraceOn()) [[unlikely]] {
            TraceWin32Answer(name_, rung ? "WaitCommEvent, rung" : "WaitCommEvent", code, word);
        }
        if (closed_.load() || generation_.load() != generation) {
            return {};
        }
        if (ok && (word & mask) != 0) {
            return {.value = word & mask};
        }
        if (ok || rung) {
            continue; // a stale ring, or a mask set again: wait again
        }
        if (code != ERROR_OPERATION_ABORTED) {
            return {.error = LineError(code)};
        }
        // Not ours: a pulled adapter (FTDI) ends the wait so, and Wine does at once on a line
        // without modem lines while nothing is queued. The queue tells which: a status that
        // cannot be read is a line gone, bytes queued are received characters, and otherwise the
        // line is there and its driver cannot wait for events.
        const Result<CommStatus> status = GetStatus();
        if (!status.Ok()) {
            return {.error = status.error};
        }
        if (status.value.InQueue > 0 && (mask & ev::kRxChar) != 0) {
            return {.value = ev::kRxChar};
        }
        pollsQueue_.store(true);
    }
    return PollQueue(generation);
}

Result<CommStatus> Win32Port::GetStatus() const {
    DWORD errors = 0;
    COMSTAT status{};
    const bool ok = ::ClearCommError(device_, &errors, &status) != 0;
    const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
    if (TraceOn()) [[unlikely]] {
        TraceWin32Call(name_,
                       ok ? "ClearCommError -> in " + std::to_string(status.cbInQue) + ", out " +
                                std::to_string(status.cbOutQue)
                          : std::string("ClearCommError"),
                       code);
    }
    if (!ok) {
        return {.error = LineError(code)};
    }
    return {.value = {status.cbInQue, status.cbOutQue}};
}

// Waits until the output queue holds at most limit bytes or has stopped draining for the stall
// limit. Returns 0, ETIMEDOUT, or the errno value of the failure.
int Win32Port::DrainOutput(std::size_t limit, const WaitHook& hook) {
    WriteWait wait(hook);
    for (;;) {
        const Result<CommStatus> status = GetStatus();
        if (!status.Ok()) {
            return status.error;
        }
        if (status.value.OutQueue <= limit) {
            return 0;
        }
        wait.SawOutQueue(status.value.OutQueue);
        if (wait.Stalled()) {
            return ETIMEDOUT;
        }
        ::Sleep(std::min(wait.Slice(), kOutQueuePollMs));
        wait.Tick();
    }
}

Status Win32Port::WaitOutQueue(std::size_t limit, const WaitHook& whileWaiting) {
    return {DrainOutput(limit, whileWaiting)};
}

// A read of only what is queued asks the queue first and reads no more than that, which ends at
// once on every driver (Wine's overlapped ReadFile waits without limit for the interval and
// totals that Windows returns at once with). Other reads are timed by the driver.
IoResult Win32Port::Read(void* buffer, std::size_t count) {
    const std::uint64_t total = std::uint64_t{timeouts_.ReadTotalTimeoutMultiplier} * count +
                                timeouts_.ReadTotalTimeoutConstant;
    if (timeouts_.ReadIntervalTimeout == CommTimeouts::kMaxTimeout && total == 0) {
        const Result<CommStatus> status = GetStatus();
        if (!status.Ok()) {
            return {0, status.error};
        }
        count = std::min<std::size_t>(count, status.value.InQueue);
        if (count == 0) {
            return {0, 0};
        }
    }
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
    OVERLAPPED overlapped{};
    overlapped.hEvent = readDone_;
    ::ResetEvent(readDone_);
    DWORD got = 0;
    bool ok = ::ReadFile(device_, buffer, asked, &got, &overlapped) != 0;
    DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
    bool cancelled = false;
    if (code == ERROR_IO_PENDING) {
        // The driver ends the read at its timeout; one that does not is cancelled a little later.
        const DWORD bound =
            total == 0
                ? INFINITE
                : static_cast<DWORD>(std::min<std::uint64_t>(total + kReadGraceMs, INFINITE - 1));
        if (::WaitForSingleObject(readDone_, bound) == WAIT_TIMEOUT) {
            cancelled = ::CancelIoEx(device_, &overlapped) != 0;
        }
        ok = ::GetOverlappedResult(device_, &overlapped, &got, TRUE) != 0;
        code = ok ? ERROR_SUCCESS : ::GetLastError();
    }
    if (TraceOn()) [[unlikely]] {
        TraceWin32Transfer(name_, "ReadFile", count, got, code, buffer);
    }
    // The time is up: the read returns what it has. Windows says so with success, Wine with
    // ERROR_TIMEOUT.
    if (ok || code == ERROR_TIMEOUT || (cancelled && code == ERROR_OPERATION_ABORTED)) {
        return {got, 0};
    }
    return {got, LineError(code)};
}

// Waits for a pending write until it ends, calling the hook meanwhile; once the device has
// taken nothing for the stall limit, cancels it. put is what went out. Returns how it ended:
// ERROR_SUCCESS, ERROR_TIMEOUT once cancelled so, or the code of the failure.
unsigned long Win32Port::AwaitWrite(void* pending, std::size_t& put, WriteWait& wait) {
    auto* overlapped = static_cast<OVERLAPPED*>(pending);
    bool cancelled = false;
    while (!cancelled && ::WaitForSingleObject(writeDone_, wait.Slice()) == WAIT_TIMEOUT) {
        wait.Tick();
        // Real drivers count the bytes of a pending write in the output queue.
        if (const Result<CommStatus> status = GetStatus(); status.Ok()) {
            wait.SawOutQueue(status.value.OutQueue);
        }
        if (wait.Stalled()) {
            cancelled = ::CancelIoEx(device_, overlapped) != 0;
        }
    }
    DWORD written = 0;
    const bool ok = ::GetOverlappedResult(device_, overlapped, &written, TRUE) != 0;
    const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
    put = written;
    return cancelled && code == ERROR_OPERATION_ABORTED ? ERROR_TIMEOUT : code;
}

// Writes in pieces until every byte is out, waiting for each as long as the device goes on
// taking bytes. Only what the driver says went out is counted; nothing is written twice.
IoResult Win32Port::Write(const void* buffer, std::size_t count, const WaitHook& whileWaiting) {
    WriteWait wait(whileWaiting);
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    int error = 0;
    // An empty write still goes to the device, so that a vanished one is reported.
    do {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count - done, kWritePiece));
        OVERLAPPED overlapped{};
        overlapped.hEvent = writeDone_;
        ::ResetEvent(writeDone_);
        DWORD written = 0;
        const bool ok = ::WriteFile(device_, bytes + done, piece, &written, &overlapped) != 0;
        DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
        std::size_t put = written;
        if (code == ERROR_IO_PENDING) {
            code = AwaitWrite(&overlapped, put, wait);
        }
        if (TraceOn()) [[unlikely]] {
            TraceWin32Transfer(name_, "WriteFile", piece, put, code, bytes + done);
        }
        done += put;
        error = LineError(code); // ERROR_TIMEOUT: ETIMEDOUT
        if (put > 0) {
            wait.Progress();
        } else if (error == 0 && piece > 0) {
            // A driver with a write timeout of its own ends a write with nothing taken.
            error = wait.Stalled() ? ETIMEDOUT : 0;
            ::Sleep(1);
        }
    } while (error == 0 && done < count);
    return {done, error};
}

Status Win32Port::Escape(EscapeFunction function) {
    struct Call {
        DWORD code;
        const char* text;
    };
    const Call call = function == EscapeFunction::SetDtr   ? Call{SETDTR, "SETDTR"}
                      : function == EscapeFunction::ClrDtr ? Call{CLRDTR, "CLRDTR"}
                      : function == EscapeFunction::SetRts ? Call{SETRTS, "SETRTS"}
                                                           : Call{CLRRTS, "CLRRTS"};
    if (!Traced(
            name_, [&] { return std::string("EscapeCommFunction(") + call.text + ")"; },
            ::EscapeCommFunction(device_, call.code) != 0)) {
        return {LineError(::GetLastError())};
    }
    return {};
}

// The modem:: bits are the MS_ values.
Result<std::uint32_t> Win32Port::GetModemStatus() const {
    DWORD lines = 0;
    const bool ok = ::GetCommModemStatus(device_, &lines) != 0;
    const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
    if (TraceOn()) [[unlikely]] {
        TraceWin32Answer(name_, "GetCommModemStatus", code, lines);
    }
    if (!ok) {
        return {.error = LineError(code)};
    }
    return {.value = lines};
}

} // namespace nr::platform
