#include "platform/posix_port.h"

#include "platform/device_wait.h"
#include "platform/line_settings.h"
#include "platform/line_users.h"
#include "platform/trace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

namespace nr::platform {
namespace {

constexpr std::uint32_t kModemEvents = ev::kCts | ev::kDsr | ev::kRlsd | ev::kRing;
// How often the modem lines are read while the mask asks for their changes.
constexpr int kModemPollMs = 20;
// The shortest sleep of a wait for room in the output queue, and the only one while the line's
// rate is unknown.
constexpr std::chrono::milliseconds kShortestRoomWait{1};

// The errno value of a call that returned nonzero, else 0.
int ErrorOf(int returned) {
    return returned == 0 ? 0 : errno;
}

// How long the line needs to put out count characters, and never less than the shortest
// wait: how long a writer that waits for room sleeps before it looks again.
Clock::duration DrainTime(const Dcb& line, std::size_t count) {
    const auto needed = CharacterTime(line) * static_cast<std::int64_t>(count);
    return std::max<Clock::duration>(needed, kShortestRoomWait);
}

int QueuedForOutput(int fd, std::size_t& queued) {
    int count = 0;
    if (TracedAnswer(fd, "ioctl(TIOCOUTQ)", ::ioctl(fd, TIOCOUTQ, &count), count) != 0) {
        return errno;
    }
    queued = static_cast<std::size_t>(count);
    return 0;
}

int MakeRaw(int fd) {
    termios settings{};
    if (Traced(fd, "tcgetattr", ::tcgetattr(fd, &settings)) != 0) {
        return errno;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return ErrorOf(
        Traced(fd, "tcsetattr(TCSANOW, raw VMIN=1)", ::tcsetattr(fd, TCSANOW, &settings)));
}

bool IsExclusive(int fd) {
    int exclusive = 0;
    return TracedAnswer(fd, "ioctl(TIOCGEXCL)", ::ioctl(fd, TIOCGEXCL, &exclusive), exclusive) ==
               0 &&
           exclusive != 0;
}

// Whether the terminal open at fd is the user's own: this program's controlling terminal (which
// /dev/tty always is, whatever its device number), or the terminal of its standard input,
// output or error. Writing to it would put the device's commands, the password among them, on
// the user's screen.
bool IsOwnTerminal(int fd) {
    // tcgetsid() answers only for the caller's own controlling terminal.
    const pid_t session = ::tcgetsid(fd);
    if (session >= 0 && session == ::getsid(0)) {
        return true;
    }
    struct stat line {};
    if (::fstat(fd, &line) != 0) {
        return false;
    }
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat own {};
        if (::isatty(standard) != 0 && ::fstat(standard, &own) == 0 &&
            own.st_rdev == line.st_rdev) {
            return true;
        }
    }
    return false;
}

// The device a port's path leads to, as a user would look for it: the target of a COMn link
// (one level, as written, made absolute), else the path itself.
std::filesystem::path DeviceOf(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) {
        return path;
    }
    return (path.parent_path() / target).lexically_normal();
}

// The failure of a step with the errno value it left, naming the process seen holding the line.
OpenFailure Failed(OpenStep step, int error, const std::filesystem::path& path,
                   const std::optional<LineUser>& holder) {
    OpenFailure failure = StepFailed(step, error, DeviceOf(path).string());
    if (holder) {
        failure.holderPid = holder->pid;
        failure.holderName = holder->name;
    }
    return failure;
}

// The failure of a step with the errno value it left; a line that is in use names the process
// seen holding it.
OpenFailure Failed(OpenStep step, int error, const std::filesystem::path& path) {
    const bool inUse = error == EBUSY || error == EWOULDBLOCK;
    return Failed(step, error, path, inUse ? OtherProcessUsing(path) : std::nullopt);
}

int AddToEpoll(int epoll, int fd, std::uint32_t events) {
    epoll_event entry{.events = events, .data = {.fd = fd}};
    return ErrorOf(::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &entry));
}

// The TIOCM_ bits of the modem lines that are on, or -1: for the watch's reading every
// kModemPollMs, which the trace shows only when the lines change.
int ModemLinesUntraced(int fd) {
    int lines = 0;
    return ::ioctl(fd, TIOCMGET, &lines) == 0 ? lines : -1;
}

// The TIOCM_ bits of the modem lines that are on.
Result<int> ModemLines(int fd) {
    int lines = 0;
    if (TracedAnswer(fd, "ioctl(TIOCMGET)", ::ioctl(fd, TIOCMGET, &lines), lines) != 0) {
        return {.error = errno};
    }
    return {.value = lines};
}

int WatchedModemLines(int fd) {
    const Result<int> lines = ModemLines(fd);
    return lines.Ok() ? lines.value : -1;
}

// The record's character format and flags, for the trace.
std::string FormatText(const Dcb& state) {
    char text[64];
    std::snprintf(text, sizeof text, "%u data bits, parity %u, stop bits %u, flags 0x%X",
                  unsigned{state.ByteSize}, unsigned{state.Parity}, unsigned{state.StopBits},
                  unsigned{state.Flags});
    return text;
}

// The trace's text of the ioctl that raises or drops lines (TIOCM_DTR, TIOCM_RTS or both).
const char* ModemLinesCall(bool raise, int lines) {
    constexpr const char* kCalls[2][4] = {{"ioctl(TIOCMBIC)", "ioctl(TIOCMBIC, DTR)",
                                           "ioctl(TIOCMBIC, RTS)", "ioctl(TIOCMBIC, DTR|RTS)"},
                                          {"ioctl(TIOCMBIS)", "ioctl(TIOCMBIS, DTR)",
                                           "ioctl(TIOCMBIS, RTS)", "ioctl(TIOCMBIS, DTR|RTS)"}};
    return kCalls[raise ? 1 : 0]
                 [((lines & TIOCM_DTR) != 0 ? 1 : 0) | ((lines & TIOCM_RTS) != 0 ? 2 : 0)];
}

// Raises or drops DTR and RTS as the record's controls say. Terminals without modem lines
// (pseudo-terminals) answer ENOTTY, which is no failure: there is nothing to hold.
int HoldModemLines(int fd, const Dcb& state) {
    const bool dtr = (state.Flags & dcb::kDtrControlMask) != 0;
    const bool rts = (state.Flags & dcb::kRtsControlMask) != 0;
    const int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    const int drop = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    for (const auto& [request, lines] : {std::pair{TIOCMBIS, raise}, std::pair{TIOCMBIC, drop}}) {
        if (lines == 0) {
            continue;
        }
        const char* call = ModemLinesCall(request == TIOCMBIS, lines);
        if (Traced(fd, call, ::ioctl(fd, request, &lines)) != 0 && errno != ENOTTY) {
            return errno;
        }
    }
    return 0;
}

} // namespace

OpenedPort PosixPort::Open(const std::filesystem::path& path) {
    // A step that fails leaves the line as it was: the port gives back what it changed.
    std::shared_ptr<PosixPort> port(new PosixPort);
    if (std::optional<OpenFailure> failure = port->TakeLine(path)) {
        return {nullptr, std::move(*failure)};
    }
    if (const int error = port->MakeWaitSet(); error != 0) {
        return {nullptr, Failed(OpenStep::kSettings, error, path)};
    }
    return {std::move(port), {}};
}

PosixPort::~PosixPort() {
    GiveBackLine();
    if (device_.Valid()) {
        const int fd = device_.Get();
        Traced(fd, "close", ::close(device_.Release()));
    }
}

// Opens the device for this program alone, and never the user's own terminal: flock() stops a
// second opener that locks, root or not; a line that another program made exclusive, or that
// another process has open at all (a terminal program takes no lock), is refused; TIOCEXCL then
// stops later openers that do not lock.
std::optional<OpenFailure> PosixPort::TakeLine(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (TraceOn()) [[unlikely]] {
        TraceOpen(path, fd, errno);
    }
    if (fd < 0) {
        return Failed(OpenStep::kOpen, errno, path);
    }
    device_.Reset(fd);
    if (Traced(fd, "isatty", ::isatty(fd)) == 0) {
        return Failed(OpenStep::kNotATerminal, errno, path);
    }
    if (IsOwnTerminal(fd)) {
        return Failed(OpenStep::kOwnTerminal, EBUSY, path, std::nullopt);
    }
    if (Traced(fd, "flock(LOCK_EX|LOCK_NB)", ::flock(fd, LOCK_EX | LOCK_NB)) != 0) {
        return Failed(OpenStep::kLock, errno, path);
    }
    if (IsExclusive(fd)) {
        return Failed(OpenStep::kExclusive, EBUSY, path);
    }
    if (Traced(fd, "ioctl(TIOCEXCL)", ::ioctl(fd, TIOCEXCL)) != 0) {
        return Failed(OpenStep::kExclusive, errno, path);
    }
    madeExclusive_ = true;
    if (const std::optional<LineUser> holder = OtherProcessUsing(path)) {
        return Failed(OpenStep::kInUse, EBUSY, path, holder);
    }
    LineSnapshot before;
    if (const int error = TracedError(fd, "take line settings", TakeLineSnapshot(fd, before));
        error != 0) {
        return Failed(OpenStep::kSettings, error, path);
    }
    settingsBefore_ = before;
    if (const int error = MakeRaw(fd); error != 0) {
        return Failed(OpenStep::kSettings, error, path);
    }
    return std::nullopt;
}

int PosixPort::MakeWaitSet() {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        return errno;
    }
    epoll_.Reset(epoll);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        return errno;
    }
    wake_.Reset(wake);
    if (const int error = AddToEpoll(epoll, device_.Get(), EPOLLIN | EPOLLET); error != 0) {
        return error;
    }
    return AddToEpoll(epoll, wake, EPOLLIN);
}

// Puts back what the open changed, and only that: the exclusive flag outlives the descriptor
// on terminals that stay (a pseudo-terminal whose master is open), but a flag that another
// program set is its own.
void PosixPort::GiveBackLine() {
    if (settingsBefore_) {
        // A terminal that refuses its old settings as the port closes is left as it is: the
        // close goes on, and nothing else could put them back.
        [[maybe_unused]] const int error =
            TracedError(device_.Get(), "restore line settings",
                        RestoreLineSnapshot(device_.Get(), *settingsBefore_));
        settingsBefore_.reset();
    }
    if (std::exchange(madeExclusive_, false)) {
        Traced(device_.Get(), "ioctl(TIOCNXCL)", ::ioctl(device_.Get(), TIOCNXCL));
    }
}

// Ends a pending wait on the port: the generation tells it that something changed.
void PosixPort::Ring() {
    generation_.fetch_add(1);
    ::eventfd_write(wake_.Get(), 1);
}

Status PosixPort::Close(const WaitHook& whileDraining) {
    // A pending wait keeps the port alive until it has seen the ring.
    closed_.store(true);
    Ring();
    // Bytes written still go out at the settings they were written with.
    const int drained = DrainOutput(0, whileDraining);
    GiveBackLine();
    return {drained};
}

Status PosixPort::Purge(std::uint32_t flags) {
    const bool input = (flags & purge::kRxClear) != 0;
    const bool output = (flags & purge::kTxClear) != 0;
    if (!input && !output) {
        return {}; // nothing is ever pending to abort: I/O ends inside its call
    }
    const int queue = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    const char* call = input && output ? "tcflush(TCIOFLUSH)"
                       : input         ? "tcflush(TCIFLUSH)"
                                       : "tcflush(TCOFLUSH)";
    return {ErrorOf(Traced(device_.Get(), call, ::tcflush(device_.Get(), queue)))};
}

void PosixPort::SetTimeouts(const CommTimeouts& timeouts) {
    timeouts_ = timeouts;
}

Result<Dcb> PosixPort::GetState() const {
    termios settings{};
    if (Traced(device_.Get(), "tcgetattr", ::tcgetattr(device_.Get(), &settings)) != 0) {
        return {.error = errno};
    }
    std::uint32_t rate = 0;
    if (const int error =
            TracedError(device_.Get(), "ioctl(TCGETS2) rate", ReadLineRate(device_.Get(), rate));
        error != 0) {
        return {.error = error};
    }
    return {.value = DcbFromTermios(settings, rate, kept_)};
}

Status PosixPort::SetState(const Dcb& state) {
    if (!LineCanHonour(state)) {
        return {EINVAL};
    }
    const int fd = device_.Get();
    termios before{};
    if (Traced(fd, "tcgetattr", ::tcgetattr(fd, &before)) != 0) {
        return {errno};
    }
    termios after = before;
    PutDcbOnTermios(state, after);
    const auto setting = [&state] {
        return "tcsetattr(TCSANOW, " + FormatText(state) + ")";
    };
    if (Traced(fd, setting, ::tcsetattr(fd, TCSANOW, &after)) != 0) {
        return {errno};
    }
    const auto rate = [&state] {
        return "ioctl(TCSETS2) rate " + std::to_string(state.BaudRate);
    };
    if (const int error = TracedError(fd, rate, WriteLineRate(fd, state.BaudRate)); error != 0) {
        Traced(fd, "tcsetattr(TCSANOW) back", ::tcsetattr(fd, TCSANOW, &before)); // all or nothing
        return {error};
    }
    kept_ = state;
    return {HoldModemLines(fd, state)};
}

std::uint32_t PosixPort::Mask() const {
    return mask_.load();
}

void PosixPort::SetMask(std::uint32_t mask) {
    modemLines_.store((mask & kModemEvents) != 0 ? WatchedModemLines(device_.Get()) : -1);
    mask_.store(mask);
    Ring();
}

// The modem-line events of mask that happened since the lines were last seen.
std::uint32_t PosixPort::ModemChanges(std::uint32_t mask) {
    const int before = modemLines_.load();
    if ((mask & kModemEvents) == 0 || before < 0) {
        return 0;
    }
    const int now = ModemLinesUntraced(device_.Get());
    modemLines_.store(now);
    if (now != before) {
        TracedAnswer(device_.Get(), "ioctl(TIOCMGET) watched", now < 0 ? -1 : 0, now);
    }
    if (now < 0) {
        return 0;
    }
    const int changed = before ^ now;
    std::uint32_t events = 0;
    events |= (changed & TIOCM_CTS) != 0 ? ev::kCts : 0;
    events |= (changed & TIOCM_DSR) != 0 ? ev::kDsr : 0;
    events |= (changed & TIOCM_CD) != 0 ? ev::kRlsd : 0;
    events |= (changed & TIOCM_RI) != 0 ? ev::kRing : 0;
    return events & mask;
}

Result<std::uint32_t> PosixPort::WaitEvent() {
    const std::uint64_t generation = generation_.load();
    for (;;) {
        if (closed_.load()) {
            return {};
        }
        const std::uint32_t mask = mask_.load();
        if (mask == 0) {
            return {.error = EINVAL};
        }
        const bool pollModem = (mask & kModemEvents) != 0 && modemLines_.load() >= 0;
        epoll_event ready[2];
        const int timeout = pollModem ? kModemPollMs : -1;
        const int count = ::epoll_wait(epoll_.Get(), ready, 2, timeout);
        if (count != 0) { // the modem lines' ticks that find nothing are left out
            Traced(device_.Get(), pollModem ? "epoll_wait(20 ms)" : "epoll_wait", count);
        }
        if (count < 0 && errno != EINTR) {
            return {.error = errno};
        }
        bool received = false;
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.fd == wake_.Get()) {
                eventfd_t rings = 0;
                ::eventfd_read(wake_.Get(), &rings);
            } else if ((ready[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
                return {.error = EIO}; // the device has gone
            } else {
                received = true;
            }
        }
        if (generation_.load() != generation) {
            return {};
        }
        const std::uint32_t events = (received ? mask & ev::kRxChar : 0) | ModemChanges(mask);
        if (events != 0) {
            return {.value = events};
        }
    }
}

Result<CommStatus> PosixPort::GetStatus() const {
    int in = 0;
    int out = 0;
    const int fd = device_.Get();
    if (TracedAnswer(fd, "ioctl(TIOCINQ)", ::ioctl(fd, TIOCINQ, &in), in) != 0 ||
        TracedAnswer(fd, "ioctl(TIOCOUTQ)", ::ioctl(fd, TIOCOUTQ, &out), out) != 0) {
        return {.error = errno};
    }
    return {.value = {static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(out)}};
}

Result<std::uint32_t> PosixPort::GetOutQueue() const {
    std::size_t queued = 0;
    if (const int error = QueuedForOutput(device_.Get(), queued); error != 0) {
        return {.error = error};
    }
    return {.value = static_cast<std::uint32_t>(queued)};
}

// Sleeps until the line can have put out count characters. Returns 0, ETIMEDOUT once the
// device has stalled, or EIO when a hang-up (EBADF when a closed descriptor) ends the sleep.
int PosixPort::SleepWhileDraining(std::size_t count, DeviceWait& wait) const {
    return wait.Sleep(0, Clock::now() + DrainTime(kept_, count));
}

// Waits for the driver to take count more bytes. A serial driver reports room only once its
// queue has nearly drained, which at a low rate takes long: as its queue drains at the line's
// rate, the wait sleeps for as long as the line needs for the bytes and the caller tries again.
// A pseudo-terminal has no queue to report; it tells when it has room.
int PosixPort::WaitForRoom(std::size_t count, DeviceWait& wait) const {
    std::size_t queued = 0;
    if (const int error = QueuedForOutput(device_.Get(), queued); error != 0) {
        return error;
    }
    if (queued == 0) {
        return wait.Sleep(POLLOUT, Clock::time_point::max());
    }
    return SleepWhileDraining(count, wait);
}

// Waits until the output queue holds at most limit bytes or has stopped draining for the stall
// limit. Returns 0, ETIMEDOUT, or the errno value of the failure.
int PosixPort::DrainOutput(std::size_t limit, const WaitHook& hook) {
    DeviceWait wait(device_.Get(), hook);
    for (std::size_t before = kUnknownQueue;; before = outQueuedAtMost_) {
        if (const int error = QueuedForOutput(device_.Get(), outQueuedAtMost_); error != 0) {
            return error;
        }
        if (outQueuedAtMost_ <= limit) {
            return 0;
        }
        if (outQueuedAtMost_ < before) {
            wait.Progress();
        }
        if (const int error = SleepWhileDraining(outQueuedAtMost_ - limit, wait); error != 0) {
            return error;
        }
    }
}

Status PosixPort::WaitOutQueue(std::size_t limit, const WaitHook& whileWaiting) {
    if (outQueuedAtMost_ <= limit) {
        return {}; // there is room whatever has gone out meanwhile
    }
    return {DrainOutput(limit, whileWaiting)};
}

IoResult PosixPort::Read(void* buffer, std::size_t count) {
    const std::uint64_t total = std::uint64_t{timeouts_.ReadTotalTimeoutMultiplier} * count +
                                timeouts_.ReadTotalTimeoutConstant;
    const bool queuedOnly =
        timeouts_.ReadIntervalTimeout == CommTimeouts::kMaxTimeout && total == 0;
    const Deadline deadline = DeadlineAfter(total);
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(device_.Get(), bytes + done, count - done);
        if (TraceOn()) [[unlikely]] {
            TraceTransfer(device_.Get(), "read", count - done, got, errno, bytes + done);
        }
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) {
            return {done, EIO}; // with VMIN=1 an empty read means the device has gone
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN) {
            return {done, error};
        }
        const int waited = queuedOnly ? ETIMEDOUT : PollFor(device_.Get(), POLLIN, deadline);
        if (waited == ETIMEDOUT) {
            break; // the time is up: the read returns what it has
        }
        if (waited != 0) {
            return {done, waited};
        }
    }
    return {done, 0};
}

// Writes until every byte is out; a full terminal buffer (a pseudo-terminal nobody reads fills
// after about 20 KB, a device that holds the line stops the driver's queue) is waited out in
// poll() for as long as the device goes on taking bytes.
IoResult PosixPort::Write(const void* buffer, std::size_t count, const WaitHook& whileWaiting) {
    DeviceWait wait(device_.Get(), whileWaiting);
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    int error = 0;
    // An empty write still goes to the device, so that a vanished one is reported.
    do {
        const ssize_t put = ::write(device_.Get(), bytes + done, count - done);
        if (TraceOn()) [[unlikely]] {
            TraceTransfer(device_.Get(), "write", count - done, put, errno, bytes + done);
        }
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            wait.Progress();
            continue;
        }
        if (put == 0) {
            continue; // only an empty write takes nothing
        }
        error = errno;
        if (error == EAGAIN) {
            error = WaitForRoom(count - done, wait);
        } else if (error == EINTR) {
            error = 0;
        }
    } while (error == 0 && done < count);
    const std::size_t bound = outQueuedAtMost_;
    outQueuedAtMost_ = done > kUnknownQueue - bound ? kUnknownQueue : bound + done;
    return {done, error};
}

Status PosixPort::Escape(EscapeFunction function) {
    const bool raise = function == EscapeFunction::SetDtr || function == EscapeFunction::SetRts;
    const bool dtr = function == EscapeFunction::SetDtr || function == EscapeFunction::ClrDtr;
    const int lines = dtr ? TIOCM_DTR : TIOCM_RTS;
    return {ErrorOf(Traced(device_.Get(), ModemLinesCall(raise, lines),
                           ::ioctl(device_.Get(), raise ? TIOCMBIS : TIOCMBIC, &lines)))};
}

Result<std::uint32_t> PosixPort::GetModemStatus() const {
    const Result<int> lines = ModemLines(device_.Get());
    if (!lines.Ok()) {
        return {.error = lines.error};
    }
    const int on = lines.value;
    return {.value = ((on & TIOCM_CTS) != 0 ? modem::kCtsOn : 0) |
                     ((on & TIOCM_DSR) != 0 ? modem::kDsrOn : 0) |
                     ((on & TIOCM_RI) != 0 ? modem::kRingOn : 0) |
                     ((on & TIOCM_CD) != 0 ? modem::kRlsdOn : 0)};
}

} // namespace nr::platform
