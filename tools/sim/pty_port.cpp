#include "sim/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace nr::sim {
namespace {

namespace fs = std::filesystem;

// inotify reports a close as it begins, a moment before the terminal lets go of the
// descriptor; by then that has all but always happened.
constexpr std::chrono::milliseconds kCloseSettles{50};

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

UniqueFd OpenMaster() {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master.Valid()) {
        ThrowErrno(errno, "opening a pseudo-terminal");
    }
    if (::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
        ThrowErrno(errno, "unlocking the pseudo-terminal");
    }
    return master;
}

fs::path SlavePathOf(int master) {
    std::array<char, 128> name{};
    if (const int error = ::ptsname_r(master, name.data(), name.size()); error != 0) {
        ThrowErrno(error, "naming the pseudo-terminal's slave");
    }
    return fs::path(name.data());
}

void MakeLink(const fs::path& link, const fs::path& target) {
    fs::create_directories(link.parent_path());
    const fs::file_status status = fs::symlink_status(link);
    if (fs::exists(status)) {
        if (!fs::is_symlink(status) || fs::exists(link)) {
            throw std::runtime_error(link.string() + " already exists; it is left as it is");
        }
        fs::remove(link);
    }
    fs::create_symlink(target, link);
}

// A serial line never gives the device its own bytes back, but a pseudo-terminal echoes what
// the master writes while its settings ask for an echo, as a new one's do; the tool gives the
// port the settings it found when it closes it, and what the device sent before it saw that
// close came back to it as commands from the tool. Made without the echo, the port keeps none,
// whatever the tool sets and puts back.
void ClearEcho(int master) {
    termios settings{};
    if (::tcgetattr(master, &settings) != 0) {
        ThrowErrno(errno, "reading the pseudo-terminal's settings");
    }
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (::tcsetattr(master, TCSANOW, &settings) != 0) {
        ThrowErrno(errno, "switching the pseudo-terminal's echo off");
    }
}

} // namespace

PtyPort::PtyPort(fs::path link) : master_(OpenMaster()), link_(std::move(link)) {
    ClearEcho(master_.Get());
    slavePath_ = SlavePathOf(master_.Get());
    watch_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch_.Valid()) {
        ThrowErrno(errno, "creating an inotify instance");
    }
    if (::inotify_add_watch(watch_.Get(), slavePath_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ThrowErrno(errno, "watching " + slavePath_.string());
    }
    MakeLink(link_, slavePath_);
}

PtyPort::~PtyPort() {
    std::error_code error;
    if (fs::read_symlink(link_, error) == slavePath_ && !error) {
        fs::remove(link_, error);
    }
}

std::vector<PtyPort::Event> PtyPort::TakeEvents() {
    std::vector<Notice> notices = std::exchange(pending_, {});
    const std::vector<Notice> more = ReadNotices();
    notices.insert(notices.end(), more.begin(), more.end());
    std::vector<Event> events;
    for (const Notice& notice : notices) {
        events.push_back(notice.event);
    }
    return events;
}

std::vector<PtyPort::Notice> PtyPort::ReadNotices() {
    std::vector<Notice> notices;
    alignas(inotify_event) std::array<char, 4096> buffer;
    while (true) {
        const ssize_t length = ::read(watch_.Get(), buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                return notices;
            }
            ThrowErrno(errno, "reading the port's open and close events");
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            if ((event->mask & IN_OPEN) != 0) {
                notices.push_back({Event::kOpened});
            }
            if ((event->mask & IN_CLOSE) != 0) {
                notices.push_back({Event::kClosed, (event->mask & IN_CLOSE_NOWRITE) != 0});
            }
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool PtyPort::MasterHungUp(std::chrono::milliseconds wait) const {
    // Asked for no events, poll reports only the hang-up, and wakes when it comes.
    pollfd master{master_.Get(), 0, 0};
    const int ready = ::poll(&master, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
        ThrowErrno(errno, "looking at the port's master");
    }
    return ready > 0 && (master.revents & POLLHUP) != 0;
}

PtyPort::Reset PtyPort::ResetAfterLastClose() {
    // The master hangs up once the last descriptor of the slave has gone; until then someone
    // (the closer, a moment longer, or a new opener) still has it.
    if (!MasterHungUp(kCloseSettles)) {
        return Reset::kReopened;
    }
    // Read-only, so that its close is told from the tool's, which opens for writing too.
    UniqueFd slave(::open(slavePath_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!slave.Valid()) {
        if (errno == EBUSY) {
            return Reset::kExclusive;
        }
        ThrowErrno(errno, "opening " + slavePath_.string() + " to reset it");
    }
    if (::tcflush(slave.Get(), TCIFLUSH) != 0) {
        ThrowErrno(errno, "discarding the port's unread input");
    }
    if (::ioctl(slave.Get(), TIOCNXCL) != 0) {
        ThrowErrno(errno, "ending the port's exclusive mode");
    }
    slave.Reset();
    // Hung up again only if nobody opened the slave meanwhile: this close was the last.
    const bool alone = MasterHungUp(std::chrono::milliseconds(0));
    std::vector<Notice> notices = ReadNotices();
    DropOwnNotices(notices, alone);
    pending_.insert(pending_.end(), notices.begin(), notices.end());
    return Reset::kDone;
}

// Removes the notices of the reset's own open and close. Its close is the last read-only one;
// its open the last open before that. inotify merges an event into the one queued just before
// when they are alike, so when someone else opened the slave meanwhile (not alone) and only one
// open is there, that open stands for both, and it is kept as theirs.
void PtyPort::DropOwnNotices(std::vector<Notice>& notices, bool alone) {
    const auto isOpen = [](const Notice& n) {
        return n.event == Event::kOpened;
    };
    const auto isOwnClose = [](const Notice& n) {
        return n.event == Event::kClosed && n.readOnly;
    };
    const auto close = std::find_if(notices.rbegin(), notices.rend(), isOwnClose);
    if (close == notices.rend()) {
        return;
    }
    const auto open = std::find_if(close, notices.rend(), isOpen);
    const bool dropOpen = open != notices.rend() &&
                          (alone || std::count_if(notices.begin(), notices.end(), isOpen) > 1);
    // Erased back to front, so that the open's place still holds.
    notices.erase(std::prev(close.base()));
    if (dropOpen) {
        notices.erase(std::prev(open.base()));
    }
}

void PtyPort::Vanish() {
    master_.Reset();
}

} // namespace nr::sim
