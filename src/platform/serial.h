#pragma once

// The serial operations that the port component needs, behind one interface. The calls follow
// the classic COM-port model (a port handle, a line-settings record, an event mask and a
// blocking wait for line events) so that the component keeps its exact call sequences; three
// implementations exist: the POSIX one (termios), the Win32 one, and a recording fake for tests.
//
// Results. Every operation says whether it succeeded with an errno value, 0 for success: a
// Status when it only acts, a Result<T> when it also answers with a value (valid only on
// success), an IoResult for reads and writes, which may move bytes and fail in one call, and an
// OpenResult for the open, which also says at which step it failed. An operation on a handle
// that is not open (never was, or closed since) fails with EBADF and does nothing.
//
// Threads. A port has one owning thread, the one that opened it; every operation is called
// there, except WaitEvent, which the watch thread calls while the owner goes on. SetMask and
// Close end a pending WaitEvent. All operations are safe to call concurrently with WaitEvent.
// The event operations may be called from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace nr::platform {

// The line settings of a port. Flags holds the bit fields listed below; the other fields hold
// plain values (ByteSize 4..8, Parity 0 none, 1 odd, 2 even, 3 mark, 4 space; StopBits 0 one,
// 1 one and a half, 2 two).
struct Dcb {
    std::uint32_t BaudRate = 0;
    std::uint32_t Flags = 0;
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t ByteSize = 0;
    std::uint8_t Parity = 0;
    std::uint8_t StopBits = 0;
    std::uint8_t XonChar = 0;
    std::uint8_t XoffChar = 0;

    bool operator==(const Dcb&) const = default;
};

// Bits of Dcb::Flags.
namespace dcb {
inline constexpr std::uint32_t kBinary = 0x1;
inline constexpr std::uint32_t kParity = 0x2;
inline constexpr std::uint32_t kOutxCtsFlow = 0x4;
inline constexpr std::uint32_t kOutxDsrFlow = 0x8;
inline constexpr std::uint32_t kDtrControlMask = 0x30;
inline constexpr std::uint32_t kDtrControlEnable = 0x10;
inline constexpr std::uint32_t kDtrControlHandshake = 0x20;
inline constexpr std::uint32_t kDsrSensitivity = 0x40;
inline constexpr std::uint32_t kTxContinueOnXoff = 0x80;
inline constexpr std::uint32_t kOutX = 0x100;
inline constexpr std::uint32_t kInX = 0x200;
inline constexpr std::uint32_t kErrorChar = 0x400;
inline constexpr std::uint32_t kNull = 0x800;
inline constexpr std::uint32_t kRtsControlMask = 0x3000;
inline constexpr std::uint32_t kRtsControlEnable = 0x1000;
inline constexpr std::uint32_t kRtsControlHandshake = 0x2000;
inline constexpr std::uint32_t kRtsControlToggle = 0x3000;
inline constexpr std::uint32_t kAbortOnError = 0x4000;

inline constexpr std::uint8_t kNoParity = 0;
inline constexpr std::uint8_t kOddParity = 1;
inline constexpr std::uint8_t kEvenParity = 2;
inline constexpr std::uint8_t kMarkParity = 3;
inline constexpr std::uint8_t kSpaceParity = 4;

inline constexpr std::uint8_t kOneStopBit = 0;
inline constexpr std::uint8_t kOne5StopBits = 1;
inline constexpr std::uint8_t kTwoStopBits = 2;
} // namespace dcb

// Line events: bits of the event mask and of the word that WaitEvent reports.
namespace ev {
inline constexpr std::uint32_t kRxChar = 0x1;
inline constexpr std::uint32_t kRxFlag = 0x2;
inline constexpr std::uint32_t kTxEmpty = 0x4;
inline constexpr std::uint32_t kCts = 0x8;
inline constexpr std::uint32_t kDsr = 0x10;
inline constexpr std::uint32_t kRlsd = 0x20;
inline constexpr std::uint32_t kBreak = 0x40;
inline constexpr std::uint32_t kErr = 0x80;
inline constexpr std::uint32_t kRing = 0x100;
inline constexpr std::uint32_t kPerr = 0x200;
} // namespace ev

// Bits of the Purge request.
namespace purge {
inline constexpr std::uint32_t kTxAbort = 0x1;
inline constexpr std::uint32_t kRxAbort = 0x2;
inline constexpr std::uint32_t kTxClear = 0x4;
inline constexpr std::uint32_t kRxClear = 0x8;
} // namespace purge

// Bits of the modem status.
namespace modem {
inline constexpr std::uint32_t kCtsOn = 0x10;
inline constexpr std::uint32_t kDsrOn = 0x20;
inline constexpr std::uint32_t kRingOn = 0x40;
inline constexpr std::uint32_t kRlsdOn = 0x80;
} // namespace modem

enum class EscapeFunction { SetDtr, ClrDtr, SetRts, ClrRts };

// Timeouts of reads and writes in milliseconds. A read waits at most
// ReadTotalTimeoutMultiplier * count + ReadTotalTimeoutConstant for its bytes and then returns
// what it has; a total of 0 waits without limit, except that an interval of kMaxTimeout with a
// total of 0 returns at once with what is queued. Other interval values are not used. A write
// gets WriteTotalTimeoutMultiplier * count + WriteTotalTimeoutConstant (0: no limit) to put
// out all of its bytes; on this platform the device sets the pace of writes instead (see
// kWriteStallLimit), and the write fields are kept only as the record of what was asked.
struct CommTimeouts {
    static constexpr std::uint32_t kMaxTimeout = 0xFFFFFFFF;
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;

    bool operator==(const CommTimeouts&) const = default;
};

// Bytes waiting in the driver's queues.
struct CommStatus {
    std::uint32_t InQueue = 0;
    std::uint32_t OutQueue = 0;
};

// What an operation that only acts did: error is 0 when it succeeded, else the errno value that
// explains why not.
struct [[nodiscard]] Status {
    int error = 0;

    bool Ok() const { return error == 0; }
};

// What an operation that answers did: the value it answers with and 0, or the errno value that
// explains why it could not (the value is then the type's default).
template <typename T> struct [[nodiscard]] Result {
    T value{};
    int error = 0;

    bool Ok() const { return error == 0; }
};

// What a read or a write did: the bytes moved and 0, or the bytes moved before it stopped and
// the errno value that explains why. A write reports 0 only when every byte went out.
struct [[nodiscard]] IoResult {
    std::size_t transferred = 0;
    int error = 0;
};

// A write, or a wait for room in the output queue, waits as long as the device keeps taking
// bytes, however slowly: a device may hold the line for seconds while it writes a block into its
// flash, or read its input in blocks. It gives up with ETIMEDOUT only once the device has taken
// no byte at all for this long.
inline constexpr std::chrono::milliseconds kWriteStallLimit{10000};
// While a write waits for the device it calls its wait hook at least this often, on the thread
// that writes (the window paints there).
inline constexpr std::chrono::milliseconds kWaitHookInterval{50};
using WaitHook = std::function<void()>;

using PortHandle = std::int32_t;
using EventHandle = std::int32_t;
inline constexpr PortHandle kInvalidHandle = -1;

// The step at which an open failed.
enum class OpenStep {
    kNoDevice,     // the name stands for no device
    kOpen,         // open() of the device
    kNotATerminal, // the device is no terminal
    kOwnTerminal,  // the terminal is the user's own: this program's controlling terminal, or
                   // that of its standard input, output or error
    kLock,         // another opener holds its lock
    kExclusive,    // another program made the line exclusive
    kInUse,        // another process has the line open
    kSettings,     // its settings could not be read or made raw
};

// Why a port could not be opened: the step, the errno value it failed with, the device that was
// tried (empty when the name stands for none), and the process seen holding the line, if any.
struct OpenFailure {
    OpenStep step = OpenStep::kNoDevice;
    int error = 0;
    std::string path;
    int holderPid = 0; // 0: none seen
    std::string holderName;
};

// The failure of a step, with no holder seen.
inline OpenFailure StepFailed(OpenStep step, int error, std::string path = {}) {
    OpenFailure failure;
    failure.step = step;
    failure.error = error;
    failure.path = std::move(path);
    return failure;
}

// A port that was opened, or why it was not.
struct OpenResult {
    PortHandle handle = kInvalidHandle;
    OpenFailure failure; // when handle is kInvalidHandle
};

class SerialPlatform {
public:
    virtual ~SerialPlatform() = default;

    // The completion event of one direction's I/O. Returns the event, or the errno value when
    // none can be made. Any thread.
    virtual Result<EventHandle> CreateEvent() = 0;
    // Releases an event made by CreateEvent. Any thread.
    virtual Status CloseEvent(EventHandle event) = 0;

    // Opens the port called name ("COM3") for this program alone and makes the line raw (no
    // echo, no line editing, no translation of bytes). Returns its handle, or says at which
    // step it failed and with which errno value: the name stands for no device, it is missing,
    // not permitted, no terminal, the user's own terminal (nothing is written to it), locked or
    // made exclusive by another program, or open in another process. A failed open leaves the line
    // as it found it. The calling thread becomes the port's owner. Does not wait for the device.
    virtual OpenResult Open(std::string_view name) = 0;
    // Ends a pending WaitEvent on the port, lets the bytes written go out (waiting as a write
    // does, up to kWriteStallLimit without progress, calling whileDraining (when set) every
    // kWaitHookInterval on the calling thread), puts back the settings the line had before the
    // open and releases it. The handle is invalid afterwards, also when the close reports an
    // error: the errno value of a drain that failed (ETIMEDOUT, EIO), whose bytes may not have
    // gone out.
    virtual Status Close(PortHandle port, const WaitHook& whileDraining) = 0;

    // Requests driver queue sizes in bytes; drivers may keep their own, and a request they
    // ignore is no failure. Fails only for a bad handle.
    virtual Status SetupQueues(PortHandle port, std::uint32_t inQueue, std::uint32_t outQueue) = 0;
    // Discards the bytes queued in the directions that the purge:: bits name; the abort bits
    // have nothing to do, as no read or write is ever pending outside its call. Does not wait.
    virtual Status Purge(PortHandle port, std::uint32_t flags) = 0;
    // Sets the timeouts of the port's later reads and writes (see CommTimeouts). Only a bad
    // handle fails, and on Windows a driver that refuses them (EIO when the device has gone).
    virtual Status SetTimeouts(PortHandle port, const CommTimeouts& timeouts) = 0;

    // The line settings as the line has them now. Fields the line does not hold (the XON/XOFF
    // limits, the DTR and RTS controls) are those of the record set last. Fails with the errno
    // value of the terminal when they cannot be read.
    virtual Result<Dcb> GetState(PortHandle port) = 0;
    // Puts the record on the line and raises or drops DTR and RTS as its controls say. Fails,
    // changing nothing, with EINVAL when the line cannot honour the record (a rate of 0, data
    // bits outside 5..8, a handshake the line lacks) or with the errno value of the terminal
    // that refused it; when only the modem lines fail, the settings are on the line and the
    // error is theirs. Does not wait for the bytes queued for output.
    virtual Status SetState(PortHandle port, const Dcb& state) = 0;

    // The event mask set last (0 after the open).
    virtual Result<std::uint32_t> GetMask(PortHandle port) = 0;
    // Replaces the event mask (ev:: bits). A WaitEvent pending at that moment returns at once
    // with an empty event word.
    virtual Status SetMask(PortHandle port, std::uint32_t mask) = 0;
    // Blocks without a time limit until one of the masked events happens and answers the
    // ev:: bits of those that did. Answers an empty word when the mask was changed or the port
    // closed meanwhile. Fails, answering nothing, with EINVAL when the mask is empty, EBADF
    // for a bad handle, EIO when the device has gone. The watch thread calls it, while the
    // owner goes on with the other operations.
    virtual Result<std::uint32_t> WaitEvent(PortHandle port) = 0;

    // The bytes waiting in the input queue and those not yet sent. Does not wait.
    virtual Result<CommStatus> GetStatus(PortHandle port) = 0;
    // The bytes not yet sent, with one question to the driver (GetStatus asks two). Does not
    // wait.
    virtual Result<std::uint32_t> GetOutQueue(PortHandle port) = 0;
    // Waits until at most limit bytes are queued for output, sleeping meanwhile and calling
    // whileWaiting (when set) every kWaitHookInterval on the calling thread. No total time
    // limit: it fails with ETIMEDOUT only when the queue has not shrunk for kWriteStallLimit,
    // with EIO when the line is gone, or with the errno value of another failure.
    virtual Status WaitOutQueue(PortHandle port, std::size_t limit,
                                const WaitHook& whileWaiting) = 0;

    // Reads up to count bytes into buffer. It waits for them at most the read timeout that
    // CommTimeouts describes and then returns what it has, which is no failure (ETIMEDOUT is
    // never reported); with the interval at kMaxTimeout and no total, it returns at once with
    // what is queued. Fails with EIO when the device has gone, or with the errno value of the
    // read; transferred then says how many bytes it read before.
    virtual IoResult Read(PortHandle port, void* buffer, std::size_t count) = 0;
    // Writes all count bytes, waiting for the device as it takes them and calling whileWaiting
    // (when set) every kWaitHookInterval of the wait, on the calling thread. The write timeouts
    // are not applied: it stops with ETIMEDOUT only when the device has taken no byte for
    // kWriteStallLimit, at once with EIO when the line is gone; transferred then says how many
    // bytes went out, and the others did not. An empty write still reaches the device, so that
    // a vanished one is reported.
    virtual IoResult Write(PortHandle port, const void* buffer, std::size_t count,
                           const WaitHook& whileWaiting) = 0;

    // Raises or drops DTR or RTS at once. Fails with the errno value of the terminal, ENOTTY
    // on one without modem lines (a pseudo-terminal).
    virtual Status Escape(PortHandle port, EscapeFunction function) = 0;
    // The modem:: bits of the lines that are on, read at once. Fails with the errno value of
    // the terminal, ENOTTY on one without modem lines.
    virtual Result<std::uint32_t> GetModemStatus(PortHandle port) = 0;
};

// The implementation of the system the program is built for: termios on Linux, Win32 on
// Windows.
std::shared_ptr<SerialPlatform> MakeSystemPlatform();
// The termios implementation; posix_port.h tells how the operations are realised on a terminal.
std::shared_ptr<SerialPlatform> MakePosixPlatform();
// The Win32 implementation; win32_port.h tells how the operations are realised on a COM port.
std::shared_ptr<SerialPlatform> MakeWin32Platform();

} // namespace nr::platform
