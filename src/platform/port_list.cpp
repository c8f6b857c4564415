/*
 * Finds the machine's serial ports and describes each one without opening it. ListPorts goes
 * through the COM link folder, the device names and the by-id links in that order, and the link
 * names gathered first decide which ttyS devices may still take a COM name. EntriesBy filters and
 * sorts each folder, and Describe turns a path into a FoundPort with the help of KindOf.
 */
#include "platform/port_list.h"

#include "base/number.h"
#include "platform/com_names.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace nr::platform {
namespace {

namespace fs = std::filesystem;

// The serial devices of /dev, by the start of their names.
constexpr std::string_view kDevicePrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};

// n of a name that is prefix and then a decimal number n, or nothing.
std::optional<int> NumberAfter(std::string_view name, std::string_view prefix) {
    // The bare prefix is no device: "ttyS" gives nothing, "ttyS12" gives 12.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) {
        return std::nullopt;
    }
    return base::WholeNumber<int>(name.substr(prefix.size()));
}

// The entries of folder, sorted by key; those for which key gives nothing are left out.
template <typename Key> std::vector<fs::path> EntriesBy(const fs::path& folder, Key key) {
    using SortKey = typename std::invoke_result_t<Key, std::string_view>::value_type;
    // Equal keys fall back to the order of the paths, so the result doesn't depend on the order in
    // which the folder is read.
    std::vector<std::pair<SortKey, fs::path>> found;
    std::error_code error;
    // A folder that is missing or unreadable sets error at once and gives an empty list; an error
    // midway ends the loop and keeps what was found.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        // The file name is a temporary that is gone after this initialisation, so key must return
        // a value that owns its data, never a view of the name.
        if (auto sortKey = key(entry->path().filename().native())) {
            found.emplace_back(std::move(*sortKey), entry->path());
        }
    }
    // Number keys put ttyS2 before ttyS10, which text order would reverse.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> paths;
    for (auto& [sortKey, path] : found) {
        paths.push_back(std::move(path));
    }
    return paths;
}

// Whether the kernel says that no UART is behind /dev/ttySn: its type is PORT_UNKNOWN (0).
bool NoUart(const PortRoots& roots, const std::string& name) {
    std::ifstream type(roots.sys / "class/tty" / name / "type");
    int code = -1;
    // A failed parse stores 0 in code, so the extraction itself must succeed before the 0 counts;
    // a port with no readable type stays in the list.
    return type >> code && code == 0;
}

// The majors of the pseudo-terminals' slaves (/dev/pts/n) and of /dev/tty, /dev/console and
// /dev/ptmx.
constexpr unsigned kFirstPtsMajor = 136;
constexpr unsigned kLastPtsMajor = 143;
constexpr unsigned kTtyAuxMajor = 5;
constexpr unsigned kOwnTtyMinor = 0;

// Whether number is the device of one of this program's standard streams that is a terminal.
bool OnOwnStreams(dev_t number) {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        // isatty() comes first because a stream sent to a file or pipe has no terminal's device
        // number to compare.
        if (::isatty(fd) != 0 && ::fstat(fd, &stream) == 0 && stream.st_rdev == number) {
            return true;
        }
    }
    return false;
}

// The order of the tests matters: the user's own terminal is often a /dev/pts/n and would pass for
// a port if the range of majors were tested first.
PortKind KindOf(const PortRoots& roots, const fs::path& device) {
    struct stat node {};
    if (::stat(device.c_str(), &node) != 0) {
        return PortKind::kNotASerialPort;
    }
    if (S_ISDIR(node.st_mode)) {
        return PortKind::kDirectory;
    }
    if (!S_ISCHR(node.st_mode)) {
        return PortKind::kNotASerialPort;
    }
    const unsigned major = ::major(node.st_rdev);
    const unsigned minor = ::minor(node.st_rdev);
    if ((major == kTtyAuxMajor && minor == kOwnTtyMinor) || OnOwnStreams(node.st_rdev)) {
        return PortKind::kOwnTerminal;
    }
    // The console and ptmx stop here and never reach the class lookup below.
    if (major == kTtyAuxMajor) {
        return PortKind::kNotASerialPort;
    }
    if (major >= kFirstPtsMajor && major <= kLastPtsMajor) {
        return PortKind::kSerial;
    }
    std::error_code error;
    // For device 188:0 this reads dev/char/188:0/subsystem under sys; only the last part of the
    // link's target counts.
    const fs::path subsystem =
        fs::read_symlink(roots.sys / "dev/char" /
                             (std::to_string(major) + ":" + std::to_string(minor)) / "subsystem",
                         error);
    return !error && subsystem.filename() == "tty" ? PortKind::kSerial : PortKind::kNotASerialPort;
}

FoundPort Describe(const PortRoots& roots, std::string com, const fs::path& path) {
    FoundPort port;
    port.com = std::move(com);
    port.path = path;
    std::error_code error;
    // A link that leads nowhere is still listed, with the error and without device, kind or user.
    const fs::path device = fs::canonical(path, error);
    if (error) {
        port.accessError = error.value();
        return port;
    }
    port.device = device;
    port.kind = KindOf(roots, device);
    port.user = OtherProcessUsing(device);
    // Both directions are needed, so a device that may only be read gets an error too.
    if (::access(device.c_str(), R_OK | W_OK) != 0) {
        port.accessError = errno;
    }
    return port;
}

} // namespace

// stat() follows links, so a COM link gives the identity of the device behind it.
std::optional<NodeIdentity> IdentityOf(const fs::path& node) {
    struct stat status {};
    if (::stat(node.c_str(), &status) != 0) {
        return std::nullopt;
    }
    // Widening the seconds first keeps the product in 64 bits: 1 s and 500 ns become 1000000500.
    return NodeIdentity{.device = static_cast<std::uint64_t>(status.st_rdev),
                        .inode = static_cast<std::uint64_t>(status.st_ino),
                        .changedNs =
                            static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 +
                            status.st_ctim.tv_nsec};
}

PortRoots SystemPortRoots() {
    PortRoots roots;
    roots.comLinks = ComLinkFolder();
    return roots;
}

std::vector<FoundPort> ListSystemPorts() {
    return ListPorts(SystemPortRoots());
}

// A device reached by a COM link, its own name and a by-id link appears once for each; nothing is
// merged.
std::vector<FoundPort> ListPorts(const PortRoots& roots) {
    std::vector<FoundPort> ports;
    std::vector<std::string> linked;
    if (roots.comLinks) {
        for (const fs::path& link : EntriesBy(*roots.comLinks, [](std::string_view name) {
                 const int number = ComNumber(name);
                 return number != 0 ? std::optional<int>(number) : std::nullopt;
             })) {
            linked.push_back(link.filename().string());
            ports.push_back(Describe(roots, linked.back(), link));
        }
    }
    for (const std::string_view prefix : kDevicePrefixes) {
        for (const fs::path& device : EntriesBy(roots.dev, [prefix](std::string_view name) {
                 return NumberAfter(name, prefix);
             })) {
            const std::string name = device.filename().string();
            if (prefix == "ttyS" && NoUart(roots, name)) {
                continue;
            }
            // COMn opens /dev/ttyS<n-1> unless a link of that name leads elsewhere.
            std::string com;
            // ttyS0 becomes COM1 and ttyS254 becomes COM255, the last; USB and ACM devices have no
            // number after "ttyS" and stay without a COM name.
            if (const auto n = NumberAfter(name, "ttyS"); n && *n < 255) {
                com = "COM" + std::to_string(*n + 1);
                if (std::find(linked.begin(), linked.end(), com) != linked.end()) {
                    com.clear();
                }
            }
            ports.push_back(Describe(roots, std::move(com), device));
        }
    }
    // The whole name is the key, so no entry is dropped and the order is alphabetical.
    for (const fs::path& link : EntriesBy(roots.dev / "serial/by-id", [](std::string_view name) {
             return std::optional<std::string>(name);
         })) {
        ports.push_back(Describe(roots, {}, link));
    }
    return ports;
}

} // namespace nr::platform
