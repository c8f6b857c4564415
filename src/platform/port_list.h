#pragma once

#include "platform/line_users.h"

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

// What the device of a port is, as found without opening it.
enum class PortKind {
    kSerial,         // a character device of the kernel's terminals: a port to open
    kNotASerialPort, // a file, a FIFO, another device, or a terminal that is no line (/dev/ptmx)
    kDirectory,
    kOwnTerminal, // the terminal this program runs on (/dev/tty, or its standard streams')
};

// A port found, as the user could name it.
struct FoundPort {
    std::string com;            // the COM name that opens it ("COM3"), or empty
    std::filesystem::path path; // the entry: a COM link, a device, a /dev/serial/by-id link
    // The device node it resolves to; nothing when it leads nowhere (a dangling link).
    std::optional<std::filesystem::path> device;
    std::optional<LineUser> user; // another process that has it open
    int accessError = 0;          // 0 when the user may read and write it, else the errno
    PortKind kind = PortKind::kNotASerialPort; // of the device, when there is one

    // Whether the user may open it as a port.
    bool MayOpen() const { return device && kind == PortKind::kSerial && accessError == 0; }
};

// The COM links (COM1 first), then /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* (by number) and
// /dev/serial/by-id/*. A /dev/ttySn with no UART behind it (the kernel lists several whether or
// not the machine has them) is left out; /dev/ttySn that no COM link shadows is COM<n+1>. No
// port is opened: whether the user may open one is access(), who uses it is /proc, and whether
// it is a port is its stat() and its class in sys (dev/char/MAJOR:MINOR/subsystem is "tty"; the
// pseudo-terminals' slaves, which sys does not list, count as ports too).
std::vector<FoundPort> ListPorts(const PortRoots& roots);

} // namespace nr::platform
