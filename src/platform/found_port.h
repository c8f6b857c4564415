#pragma once

#include "platform/line_users.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nr::platform {

// What the device of a port is, as found without opening it.
enum class PortKind {
    kSerial,         // a character device of the kernel's terminals: a port to open
    kNotASerialPort, // a file, a FIFO, another device, or a terminal that is no line (/dev/ptmx)
    kDirectory,
    kOwnTerminal, // the terminal this program runs on (/dev/tty, or its standard streams')
};

// A USB device's vendor and product numbers.
struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};

// The vendor and product of a device's identifier as Windows names devices
// ("USB\\VID_0403&PID_6001\\A50285BI", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000"): the four hex
// digits after "VID_" and after "PID_", in any case. Nothing when either is missing.
std::optional<UsbId> UsbIdIn(std::string_view deviceId);

// A port found, as the user could name it.
struct FoundPort {
    std::string com;            // the COM name that opens it ("COM3"), or empty
    std::filesystem::path path; // the entry: a COM link, a device, a /dev/serial/by-id link
    // The device node it resolves to; nothing when it leads nowhere (a dangling link).
    std::optional<std::filesystem::path> device;
    std::optional<LineUser> user; // another process that has it open
    int accessError = 0;          // 0 when the user may read and write it, else the errno
    PortKind kind = PortKind::kNotASerialPort; // of the device, when there is one
    // What the system calls the device ("USB Serial Port (COM3)"), where it says.
    std::string description;
    std::optional<UsbId> usb; // the adapter's USB vendor and product, where known

    // Whether the user may open it as a port.
    bool MayOpen() const { return device && kind == PortKind::kSerial && accessError == 0; }
};

// The ports of this system, as the command lists them: on Linux ListPorts(SystemPortRoots())
// (port_list.h); on Windows the COMn names of the SERIALCOMM registry key, with what SetupAPI
// knows of each.
std::vector<FoundPort> ListSystemPorts();

} // namespace nr::platform
