#pragma once

#include "platform/unique_fd.h"

#include <filesystem>
#include <vector>

namespace nr::sim {

using platform::UniqueFd;

// The device's end of a pseudo-terminal pair, which the tool opens as COMn through a link.
//
// Master and slave share one set of terminal settings, and those are the tool's: this class
// never sets them. It keeps a descriptor of the slave open itself (never reading from it), so
// that the master does not read EIO while the tool has the port closed, and it watches the
// slave's device node with inotify: each open and each close of the node by anyone else is
// an event. That is how the tool's opening and closing of the port is seen: at once, without
// polling, whatever process the tool runs in.
class PtyPort {
public:
    enum class Event { kOpened, kClosed };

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
    const std::filesystem::path& SlavePath() const { return slave_path_; }

    // Opens and closes of the slave since the last call, in order.
    std::vector<Event> TakeEvents();

    // Called when the last opener has closed the port: what a serial driver does at its last
    // close. Bytes the tool left unread are discarded, and the exclusive mode the tool set
    // (TIOCEXCL) is ended; on a pseudo-terminal it would otherwise outlive the tool's close and
    // refuse the tool's next open with EBUSY unless it runs as root.
    void ResetAfterLastClose();

    // Closes the master, as a device that is unplugged: the slave's path disappears, the tool's
    // reads end and its writes fail. Master() is -1 afterwards.
    void Vanish();

private:
    UniqueFd master_;
    UniqueFd held_slave_;
    UniqueFd watch_;
    std::filesystem::path slave_path_;
    std::filesystem::path link_;
};

} // namespace nr::sim
