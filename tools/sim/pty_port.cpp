#include "sim/pty_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace nr::sim {
namespace {

namespace fs = std::filesystem;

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

} // namespace

PtyPort::PtyPort(fs::path link) : master_(OpenMaster()), link_(std::move(link)) {
    slave_path_ = SlavePathOf(master_.Get());
    held_slave_.Reset(::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!held_slave_.Valid()) {
        ThrowErrno(errno, "opening " + slave_path_.string());
    }
    // Watched after this object's own open, so that every event is someone else's.
    watch_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch_.Valid()) {
        ThrowErrno(errno, "creating an inotify instance");
    }
    if (::inotify_add_watch(watch_.Get(), slave_path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ThrowErrno(errno, "watching " + slave_path_.string());
    }
    MakeLink(link_, slave_path_);
}

PtyPort::~PtyPort() {
    std::error_code error;
    if (fs::read_symlink(link_, error) == slave_path_ && !error) {
        fs::remove(link_, error);
    }
}

std::vector<PtyPort::Event> PtyPort::TakeEvents() {
    std::vector<Event> events;
    alignas(inotify_event) std::array<char, 4096> buffer;
    while (true) {
        const ssize_t length = ::read(watch_.Get(), buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                return events;
            }
            ThrowErrno(errno, "reading the port's open and close events");
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            if ((event->mask & IN_OPEN) != 0) {
                events.push_back(Event::kOpened);
            }
            if ((event->mask & IN_CLOSE) != 0) {
                events.push_back(Event::kClosed);
            }
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void PtyPort::ResetAfterLastClose() {
    if (::tcflush(held_slave_.Get(), TCIFLUSH) != 0) {
        ThrowErrno(errno, "discarding the port's unread input");
    }
    if (::ioctl(held_slave_.Get(), TIOCNXCL) != 0) {
        ThrowErrno(errno, "ending the port's exclusive mode");
    }
}

void PtyPort::Vanish() {
    held_slave_.Reset();
    master_.Reset();
}

} // namespace nr::sim
