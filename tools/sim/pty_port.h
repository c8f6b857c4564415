#pragma once

#include "base/unique_fd.h"

#include <chrono>
#include <filesystem>
#include <vector>

namespace nr::sim {

using base::UniqueFd;

// The device's end of a pseudo-terminal pair, which the tool opens as COMn through a link.
//
// Master and slave share one set of terminal settings, and those are the tool's: this class
// sets nothing but the echo, off once at the start (a serial line echoes nothing). It holds no
// descriptor of the slave: a process that has the line open shows in /proc, and the tool refuses a
// line that another process holds. It watches the slave's device node with inotify instead: each
// open and each close of the node is an event. That is how the tool's opening and closing of the
// port is seen: at once, without polling, whatever process the tool runs in. While nobody has the
// slave open, the master reads EIO and polls POLLHUP.
class PtyPort {
public:
    enum class Event { kOpened, kClosed };
    // What ResetAfterLastClose could do.
    enum class Reset {
        kDone,
        kReopened,  // someone had opened the port again: it is theirs as it is
        kExclusive, // the port was left exclusive, and only a privileged process may open it
    };

    // Opens the pair and makes link point at the slave, creating the link's folders. An
    // existing link is replaced only when it is a symbolic link whose target is gone (left by
    // a simulator that did not end cleanly). Throws std::system_error, or std::runtime_error
    // when link exists otherwise.
    explicit PtyPort(std::filesystem::path link);
    // Removes the link if it still points at this slave.
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    int Master() const { return master_.Get(); }
    // Readable when TakeEvents has something to give.
    int EventSource() const { return watch_.Get(); }
    const std::filesystem::path& Link() const { return link_; }
    const std::filesystem::path& SlavePath() const { return slavePath_; }

    // Opens and closes of the slave by others since the last call, in order.
    std::vector<Event> TakeEvents();

    // Called when the last opener has closed the port: what a serial driver does at its last
    // close. Bytes the tool left unread are discarded, and the exclusive mode the tool set
    // (TIOCEXCL) is ended. A pseudo-terminal does neither by itself: on this machine (Linux
    // 6.18) a slave reopened after its last close still held the bytes written to the master
    // before, and still had TIOCEXCL set, so that an open without privilege failed with EBUSY;
    // flushing the master (TCIOFLUSH) changed neither. Only a descriptor of the slave reaches
    // them, so the port opens the slave for the moment it takes, and only when nobody else has
    // it open.
    Reset ResetAfterLastClose();

    // Closes the master, as a device that is unplugged: the slave's path disappears, the tool's
    // reads end and its writes fail. Master() is -1 afterwards.
    void Vanish();

private:
    struct Notice {
        Event event;
        bool readOnly = false; // a close of a descriptor opened for reading only
    };

    std::vector<Notice> ReadNotices();
    bool MasterHungUp(std::chrono::milliseconds wait) const;
    static void DropOwnNotices(std::vector<Notice>& notices, bool alone);

    UniqueFd master_;
    UniqueFd watch_;
    // Notices read while resetting that are someone else's, for the next TakeEvents.
    std::vector<Notice> pending_;
    std::filesystem::path slavePath_;
    std::filesystem::path link_;
};

} // namespace nr::sim
