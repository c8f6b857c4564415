#pragma once

#include "platform/found_port.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nr::platform {

// Where ListPorts looks: the system's folders, or a test's tree made like them.
struct PortRoots {
    std::filesystem::path dev = "/dev";
    // Holds class/tty/ttySn/type, the kind of UART behind each ttyS, as TIOCGSERIAL tells it.
    std::filesystem::path sys = "/sys";
    // The folder of the COM links; nothing for none.
    std::optional<std::filesystem::path> comLinks;
};

// Which node a path is, as its status tells without opening it: a node made anew under the same
// name (a pseudo-terminal's number taken again, an adapter plugged in again) was changed at
// another time.
struct NodeIdentity {
    std::uint64_t device = 0; // the device number of the node
    std::uint64_t inode = 0;
    std::int64_t changedNs = 0; // its status's change time, in nanoseconds
    bool operator==(const NodeIdentity&) const = default;
};
// Nothing when the path leads to no node.
std::optional<NodeIdentity> IdentityOf(const std::filesystem::path& node);

// The system's folders with the COM links of this user (ComLinkFolder).
PortRoots SystemPortRoots();

// The COM links (COM1 first), then /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* (by number) and
// /dev/serial/by-id/*. A /dev/ttySn with no UART behind it (the kernel lists several whether or
// not the machine has them) is left out; /dev/ttySn that no COM link shadows is COM<n+1>. No
// port is opened: whether the user may open one is access(), who uses it is /proc, and whether
// it is a port is its stat() and its class in sys (dev/char/MAJOR:MINOR/subsystem is "tty"; the
// pseudo-terminals' slaves, which sys does not list, count as ports too).
std::vector<FoundPort> ListPorts(const PortRoots& roots);

} // namespace nr::platform
