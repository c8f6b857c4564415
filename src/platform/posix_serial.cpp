// The serial operations over a Linux terminal device.
//
// A port is a terminal opened non-blocking in raw mode with VMIN=1, so "no data" is EAGAIN and
// a 0-byte read means the device has gone. Reads and writes finish inside their call: they
// wait in poll() for at most their total timeout. The watch thread's wait is an epoll set that
// holds the device (edge-triggered: one wake-up per arrival of new bytes, none while unread
// bytes merely sit) and an eventfd that a mask change or the close rings. Of the line events
// it reports received characters and, by reading the modem lines every 20 ms while such events
// are in the mask, changes of CTS, DSR, DCD and RI; terminals give no notice of the others
// (event character, empty transmit queue, break, line errors), so they never occur.
//
// The port is this program's alone: it is locked, made exclusive, and refused when another
// process has it open. What the open changed on the line (its settings, the exclusive mode) is
// given back at the close, and by an open that fails on the way.

#include "platform/com_names.h"
#include "platform/line_rate.h"
#include "platform/line_settings.h"
#include "platform/line_users.h"
#include "platform/serial.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace nr::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

constexpr std::uint32_t kModemEvents = ev::kCts | ev::kDsr | ev::kRlsd | ev::kRing;
// How often the modem lines are read while the mask asks for their changes.
constexpr int kModemPollMs = 20;
// The shortest sleep of a wait for room in the output queue, and the only one while the line's
// rate is unknown.
constexpr std::chrono::milliseconds kShortestRoomWait{1};
constexpr std::size_t kUnknownQueue = std::numeric_limits<std::size_t>::max();

struct PosixPort {
    UniqueFd device;
    UniqueFd epoll;
    UniqueFd wake;
    std::atomic<std::uint32_t> mask{0};
    // Counts mask changes and the close, so that a wait can tell whether one happened while
    // it was pending.
    std::atomic<std::uint64_t> generation{0};
    // Set by the close before it rings: a wait that begins after the ring still sees it.
    std::atomic<bool> closed{false};
    // The modem lines last seen, or -1 while they are not watched or cannot be read.
    std::atomic<int> modemLines{-1};
    // Used by the owning thread only.
    CommTimeouts timeouts;
    Dcb kept{.Flags = dcb::kBinary | dcb::kDtrControlEnable | dcb::kRtsControlEnable};
    // At least as many bytes as the output queue holds: the count the driver last reported
    // plus every byte written since. The queue only ever drains by itself, so while this bound
    // leaves room the driver need not be asked.
    std::size_t outQueuedAtMost = kUnknownQueue;
    // What the open changed on the line: whether it made the line exclusive, and the settings
    // the line had before.
    bool madeExclusive = false;
    std::optional<LineSnapshot> settingsBefore;

    PosixPort() = default;
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;
    ~PosixPort() { GiveBackLine(); }

    // Puts back what the open changed, and only that: the exclusive flag outlives the
    // descriptor on terminals that stay (a pseudo-terminal whose master is open), but a flag
    // that another program set is its own.
    void GiveBackLine() {
        if (settingsBefore) {
            RestoreLineSnapshot(device.Get(), *settingsBefore);
            settingsBefore.reset();
        }
        if (std::exchange(madeExclusive, false)) {
            ::ioctl(device.Get(), TIOCNXCL);
        }
    }
};

// How long the line needs to put out count characters, and never less than the shortest
// wait: how long a writer that waits for room sleeps before it looks again.
Clock::duration DrainTime(const Dcb& line, std::size_t count) {
    const auto needed = CharacterTime(line) * static_cast<std::int64_t>(count);
    return std::max<Clock::duration>(needed, kShortestRoomWait);
}

Deadline DeadlineAfter(std::uint64_t milliseconds) {
    if (milliseconds == 0) {
        return std::nullopt;
    }
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// Milliseconds left for poll(): -1 without a deadline, rounded up so it never spins at 0.
int RemainingMs(const Deadline& deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits until fd is ready for events. Returns 0, ETIMEDOUT, EIO for a vanished device, or the
// errno value of poll().
int PollFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd entry{.fd = fd, .events = events, .revents = 0};
        const int ready = ::poll(&entry, 1, RemainingMs(deadline));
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
        return (entry.revents & POLLNVAL) != 0 ? EBADF : EIO;
    }
}

// A writer's wait for the device. It sleeps in poll(), lets the hook run every
// kWaitHookInterval, and gives up only when the device has taken nothing for kWriteStallLimit.
class DeviceWait {
public:
    DeviceWait(int fd, const WaitHook& hook) : fd_(fd), hook_(hook) {}

    // The device took bytes: the stall limit counts from now.
    void Progress() { stalledAt_ = Clock::now() + kWriteStallLimit; }

    // Sleeps until fd is ready for events (with none, only a hang-up ends the sleep early) or
    // until the moment `until`. Returns 0, ETIMEDOUT once the device has stalled, EIO for a
    // hang-up, or the errno value of poll().
    int Sleep(short events, Clock::time_point until) {
        Clock::time_point wake = std::min(until, stalledAt_);
        if (hook_) {
            wake = std::min(wake, nextHook_);
        }
        const int waited = PollFor(fd_, events, wake);
        const Clock::time_point now = Clock::now();
        if (hook_ && now >= nextHook_) {
            hook_();
            nextHook_ = Clock::now() + kWaitHookInterval;
        }
        if (waited == ETIMEDOUT) {
            return now >= stalledAt_ ? ETIMEDOUT : 0;
        }
        return waited;
    }

private:
    int fd_;
    const WaitHook& hook_;
    Clock::time_point stalledAt_ = Clock::now() + kWriteStallLimit;
    Clock::time_point nextHook_ = Clock::now() + kWaitHookInterval;
};

int QueuedForOutput(int fd, std::size_t& queued) {
    int count = 0;
    if (::ioctl(fd, TIOCOUTQ, &count) != 0) {
        return errno;
    }
    queued = static_cast<std::size_t>(count);
    return 0;
}

// Sleeps until the line can have put out count characters. Returns 0, ETIMEDOUT once the
// device has stalled, or EIO when a hang-up (EBADF when a closed descriptor) ends the sleep.
int SleepWhileDraining(const PosixPort& port, std::size_t count, DeviceWait& wait) {
    return wait.Sleep(0, Clock::now() + DrainTime(port.kept, count));
}

// Waits for the driver to take count more bytes. A serial driver reports room only once its
// queue has nearly drained, which at a low rate takes long: as its queue drains at the line's
// rate, the wait sleeps for as long as the line needs for the bytes and the caller tries again.
// A pseudo-terminal has no queue to report; it tells when it has room.
int WaitForRoom(const PosixPort& port, std::size_t count, DeviceWait& wait) {
    std::size_t queued = 0;
    if (const int error = QueuedForOutput(port.device.Get(), queued); error != 0) {
        return error;
    }
    if (queued == 0) {
        return wait.Sleep(POLLOUT, Clock::time_point::max());
    }
    return SleepWhileDraining(port, count, wait);
}

// Waits until the output queue is empty or has stopped draining for the stall limit. Returns 0,
// ETIMEDOUT, or the errno value of the failure.
int DrainOutput(PosixPort& port, std::size_t limit, const WaitHook& hook) {
    DeviceWait wait(port.device.Get(), hook);
    for (std::size_t before = kUnknownQueue;; before = port.outQueuedAtMost) {
        if (const int error = QueuedForOutput(port.device.Get(), port.outQueuedAtMost);
            error != 0) {
            return error;
        }
        if (port.outQueuedAtMost <= limit) {
            return 0;
        }
        if (port.outQueuedAtMost < before) {
            wait.Progress();
        }
        if (const int error = SleepWhileDraining(port, port.outQueuedAtMost - limit, wait);
            error != 0) {
            return error;
        }
    }
}

bool MakeRaw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool IsExclusive(int fd) {
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// A port, or why it could not be opened.
struct OpenedDevice {
    std::shared_ptr<PosixPort> port;
    OpenFailure failure;
};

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

// The failure of a step with the errno value it left; a line that is in use names the process
// seen holding it.
OpenedDevice Failed(OpenStep step, int error, const std::filesystem::path& path) {
    OpenFailure failure = StepFailed(step, error, DeviceOf(path).string());
    if (error == EBUSY || error == EWOULDBLOCK) {
        if (const std::optional<LineUser> holder = OtherProcessUsing(path)) {
            failure.holderPid = holder->pid;
            failure.holderName = holder->name;
        }
    }
    return {nullptr, failure};
}

// Opens the device for this program alone: flock() stops a second opener that locks, root or
// not; a line that another program made exclusive, or that another process has open at all (a
// terminal program takes no lock), is refused; TIOCEXCL then stops later openers that do not
// lock. A step that fails leaves the line as it was: the port gives back what it changed.
OpenedDevice OpenDevice(const std::filesystem::path& path) {
    auto port = std::make_shared<PosixPort>();
    port->device.Reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = port->device.Get();
    if (fd < 0) {
        return Failed(OpenStep::Open, errno, path);
    }
    if (::isatty(fd) == 0) {
        return Failed(OpenStep::NotATerminal, errno, path);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return Failed(OpenStep::Lock, errno, path);
    }
    if (IsExclusive(fd)) {
        return Failed(OpenStep::Exclusive, EBUSY, path);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return Failed(OpenStep::Exclusive, errno, path);
    }
    port->madeExclusive = true;
    if (const std::optional<LineUser> holder = OtherProcessUsing(path)) {
        return {nullptr, OpenFailure{.step = OpenStep::InUse,
                                     .error = EBUSY,
                                     .path = DeviceOf(path).string(),
                                     .holderPid = holder->pid,
                                     .holderName = holder->name}};
    }
    port->settingsBefore.emplace();
    if (!TakeLineSnapshot(fd, *port->settingsBefore)) {
        port->settingsBefore.reset();
        return Failed(OpenStep::Settings, errno, path);
    }
    if (!MakeRaw(fd)) {
        return Failed(OpenStep::Settings, errno, path);
    }
    return {port, {}};
}

bool AddToEpoll(int epoll, int fd, std::uint32_t events) {
    epoll_event entry{.events = events, .data = {.fd = fd}};
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &entry) == 0;
}

bool MakeWaitSet(PosixPort& port) {
    port.epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
    port.wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return port.epoll.Valid() && port.wake.Valid() &&
           AddToEpoll(port.epoll.Get(), port.device.Get(), EPOLLIN | EPOLLET) &&
           AddToEpoll(port.epoll.Get(), port.wake.Get(), EPOLLIN);
}

// Ends a pending wait on the port: the generation tells it that something changed.
void Ring(PosixPort& port) {
    port.generation.fetch_add(1);
    ::eventfd_write(port.wake.Get(), 1);
}

int ReadModemLines(int fd) {
    int lines = 0;
    return ::ioctl(fd, TIOCMGET, &lines) == 0 ? lines : -1;
}

// The modem-line events of mask that happened since the lines were last seen.
std::uint32_t ModemChanges(PosixPort& port, std::uint32_t mask) {
    const int before = port.modemLines.load();
    if ((mask & kModemEvents) == 0 || before < 0) {
        return 0;
    }
    const int now = ReadModemLines(port.device.Get());
    port.modemLines.store(now);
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

// Raises or drops DTR and RTS as the record's controls say. Terminals without modem lines
// (pseudo-terminals) answer ENOTTY, which is no failure: there is nothing to hold.
bool HoldModemLines(int fd, const Dcb& state) {
    const bool dtr = (state.Flags & dcb::kDtrControlMask) != 0;
    const bool rts = (state.Flags & dcb::kRtsControlMask) != 0;
    const int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    const int drop = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    for (const auto& [request, lines] : {std::pair{TIOCMBIS, raise}, std::pair{TIOCMBIC, drop}}) {
        if (lines != 0 && ::ioctl(fd, request, &lines) != 0 && errno != ENOTTY) {
            return false;
        }
    }
    return true;
}

class PosixPlatform final : public SerialPlatform {
public:
    // Reads and writes finish inside their call, so an event has nothing to signal here; the
    // handles only keep the component's open and close sequence whole.
    EventHandle CreateEvent() override {
        std::lock_guard lock(mutex_);
        const EventHandle event = nextEvent_++;
        events_.insert(event);
        return event;
    }

    void CloseEvent(EventHandle event) override {
        std::lock_guard lock(mutex_);
        events_.erase(event);
    }

    OpenResult Open(std::string_view name) override {
        const auto path = ResolvePortName(name);
        if (!path) {
            return {kInvalidHandle, StepFailed(OpenStep::NoDevice, ENODEV)};
        }
        OpenedDevice opened = OpenDevice(*path);
        if (!opened.port) {
            return {kInvalidHandle, opened.failure};
        }
        if (!MakeWaitSet(*opened.port)) {
            return {kInvalidHandle, StepFailed(OpenStep::Settings, errno, DeviceOf(*path))};
        }
        std::lock_guard lock(mutex_);
        const PortHandle handle = nextPort_++;
        ports_.emplace(handle, std::move(opened.port));
        return {handle, {}};
    }

    bool Close(PortHandle handle) override {
        std::shared_ptr<PosixPort> port;
        {
            std::lock_guard lock(mutex_);
            const auto found = ports_.find(handle);
            if (found == ports_.end()) {
                return false;
            }
            port = std::move(found->second);
            ports_.erase(found);
        }
        // A pending wait keeps the port alive until it has seen the ring.
        port->closed.store(true);
        Ring(*port);
        // Bytes written still go out at the settings they were written with.
        DrainOutput(*port, 0, nullptr);
        port->GiveBackLine();
        return true;
    }

    // Linux sizes its terminal buffers itself; the request is accepted and has no effect.
    bool SetupQueues(PortHandle handle, std::uint32_t, std::uint32_t) override {
        return Find(handle) != nullptr;
    }

    bool Purge(PortHandle handle, std::uint32_t flags) override {
        const auto port = Find(handle);
        if (!port) {
            return false;
        }
        const bool input = (flags & purge::kRxClear) != 0;
        const bool output = (flags & purge::kTxClear) != 0;
        if (!input && !output) {
            return true; // nothing is ever pending to abort: I/O ends inside its call
        }
        const int queue = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
        return ::tcflush(port->device.Get(), queue) == 0;
    }

    bool SetTimeouts(PortHandle handle, const CommTimeouts& timeouts) override {
        const auto port = Find(handle);
        if (port) {
            port->timeouts = timeouts;
        }
        return port != nullptr;
    }

    bool GetState(PortHandle handle, Dcb& state) override {
        const auto port = Find(handle);
        termios settings{};
        if (!port || ::tcgetattr(port->device.Get(), &settings) != 0) {
            return false;
        }
        const std::uint32_t rate = ReadLineRate(port->device.Get());
        if (rate == 0) {
            return false;
        }
        state = DcbFromTermios(settings, rate, port->kept);
        return true;
    }

    bool SetState(PortHandle handle, const Dcb& state) override {
        const auto port = Find(handle);
        if (!port || !LineCanHonour(state)) {
            return false;
        }
        const int fd = port->device.Get();
        termios before{};
        if (::tcgetattr(fd, &before) != 0) {
            return false;
        }
        termios after = before;
        PutDcbOnTermios(state, after);
        if (::tcsetattr(fd, TCSANOW, &after) != 0) {
            return false;
        }
        if (!WriteLineRate(fd, state.BaudRate)) {
            ::tcsetattr(fd, TCSANOW, &before); // all or nothing
            return false;
        }
        port->kept = state;
        return HoldModemLines(fd, state);
    }

    bool GetMask(PortHandle handle, std::uint32_t& mask) override {
        const auto port = Find(handle);
        if (port) {
            mask = port->mask.load();
        }
        return port != nullptr;
    }

    bool SetMask(PortHandle handle, std::uint32_t mask) override {
        const auto port = Find(handle);
        if (!port) {
            return false;
        }
        port->modemLines.store((mask & kModemEvents) != 0 ? ReadModemLines(port->device.Get())
                                                          : -1);
        port->mask.store(mask);
        Ring(*port);
        return true;
    }

    bool WaitEvent(PortHandle handle, std::uint32_t& events) override;

    bool GetStatus(PortHandle handle, CommStatus& status) override {
        const auto port = Find(handle);
        int in = 0;
        int out = 0;
        if (!port || ::ioctl(port->device.Get(), TIOCINQ, &in) != 0 ||
            ::ioctl(port->device.Get(), TIOCOUTQ, &out) != 0) {
            return false;
        }
        status = {static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(out)};
        return true;
    }

    int WaitOutQueue(PortHandle handle, std::size_t limit, const WaitHook& whileWaiting) override;
    IoResult Read(PortHandle handle, void* buffer, std::size_t count) override;
    IoResult Write(PortHandle handle, const void* buffer, std::size_t count,
                   const WaitHook& whileWaiting) override;

    bool Escape(PortHandle handle, EscapeFunction function) override {
        const auto port = Find(handle);
        if (!port) {
            return false;
        }
        const bool raise = function == EscapeFunction::SetDtr || function == EscapeFunction::SetRts;
        const bool dtr = function == EscapeFunction::SetDtr || function == EscapeFunction::ClrDtr;
        const int lines = dtr ? TIOCM_DTR : TIOCM_RTS;
        return ::ioctl(port->device.Get(), raise ? TIOCMBIS : TIOCMBIC, &lines) == 0;
    }

    bool GetModemStatus(PortHandle handle, std::uint32_t& status) override {
        const auto port = Find(handle);
        const int lines = port ? ReadModemLines(port->device.Get()) : -1;
        if (lines < 0) {
            return false;
        }
        status = ((lines & TIOCM_CTS) != 0 ? modem::kCtsOn : 0) |
                 ((lines & TIOCM_DSR) != 0 ? modem::kDsrOn : 0) |
                 ((lines & TIOCM_RI) != 0 ? modem::kRingOn : 0) |
                 ((lines & TIOCM_CD) != 0 ? modem::kRlsdOn : 0);
        return true;
    }

private:
    std::shared_ptr<PosixPort> Find(PortHandle handle) {
        std::lock_guard lock(mutex_);
        const auto found = ports_.find(handle);
        return found == ports_.end() ? nullptr : found->second;
    }

    std::mutex mutex_;
    std::unordered_map<PortHandle, std::shared_ptr<PosixPort>> ports_;
    std::unordered_set<EventHandle> events_;
    // Handles are never reused, so a stale one fails instead of reaching a newer port.
    PortHandle nextPort_ = 0;
    EventHandle nextEvent_ = 0;
};

bool PosixPlatform::WaitEvent(PortHandle handle, std::uint32_t& events) {
    events = 0;
    const auto port = Find(handle);
    if (!port) {
        return false;
    }
    const std::uint64_t generation = port->generation.load();
    for (;;) {
        if (port->closed.load()) {
            return true;
        }
        const std::uint32_t mask = port->mask.load();
        if (mask == 0) {
            return false;
        }
        const bool pollModem = (mask & kModemEvents) != 0 && port->modemLines.load() >= 0;
        epoll_event ready[2];
        const int count = ::epoll_wait(port->epoll.Get(), ready, 2, pollModem ? kModemPollMs : -1);
        if (count < 0 && errno != EINTR) {
            return false;
        }
        bool received = false;
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.fd == port->wake.Get()) {
                eventfd_t rings = 0;
                ::eventfd_read(port->wake.Get(), &rings);
            } else if ((ready[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
                return false; // the device has gone
            } else {
                received = true;
            }
        }
        if (port->generation.load() != generation) {
            return true;
        }
        events = (received ? mask & ev::kRxChar : 0) | ModemChanges(*port, mask);
        if (events != 0) {
            return true;
        }
    }
}

int PosixPlatform::WaitOutQueue(PortHandle handle, std::size_t limit,
                                const WaitHook& whileWaiting) {
    const auto port = Find(handle);
    if (!port) {
        return EBADF;
    }
    if (port->outQueuedAtMost <= limit) {
        return 0; // there is room whatever has gone out meanwhile
    }
    return DrainOutput(*port, limit, whileWaiting);
}

IoResult PosixPlatform::Read(PortHandle handle, void* buffer, std::size_t count) {
    const auto port = Find(handle);
    if (!port) {
        return {0, EBADF};
    }
    const CommTimeouts& timeouts = port->timeouts;
    const std::uint64_t total = std::uint64_t{timeouts.ReadTotalTimeoutMultiplier} * count +
                                timeouts.ReadTotalTimeoutConstant;
    const bool queuedOnly = timeouts.ReadIntervalTimeout == CommTimeouts::kMaxTimeout && total == 0;
    const Deadline deadline = DeadlineAfter(total);
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(port->device.Get(), bytes + done, count - done);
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
        const int waited = queuedOnly ? ETIMEDOUT : PollFor(port->device.Get(), POLLIN, deadline);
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
IoResult PosixPlatform::Write(PortHandle handle, const void* buffer, std::size_t count,
                              const WaitHook& whileWaiting) {
    const auto port = Find(handle);
    if (!port) {
        return {0, EBADF};
    }
    DeviceWait wait(port->device.Get(), whileWaiting);
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    int error = 0;
    // An empty write still goes to the device, so that a vanished one is reported.
    do {
        const ssize_t put = ::write(port->device.Get(), bytes + done, count - done);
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
            error = WaitForRoom(*port, count - done, wait);
        } else if (error == EINTR) {
            error = 0;
        }
    } while (error == 0 && done < count);
    const std::size_t bound = port->outQueuedAtMost;
    port->outQueuedAtMost = done > kUnknownQueue - bound ? kUnknownQueue : bound + done;
    return {done, error};
}

} // namespace

std::shared_ptr<SerialPlatform> MakePosixPlatform() {
    return std::make_shared<PosixPlatform>();
}

} // namespace nr::platform
