// The list of ports on a tree made like /dev, /sys and the COM links: what is listed, in what
// order, what each resolves to, who uses it, whether it is a port and whether it may be opened.

#include "platform/port_list.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nr::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

// A pseudo-terminal; its other end is the device a link leads to.
class Pty {
public:
    Pty() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
        ::grantpt(master_);
        ::unlockpt(master_);
    }
    ~Pty() { ::close(master_); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    fs::path Device() const { return ::ptsname(master_); }

private:
    int master_;
};

// A process that holds device open until it is destroyed.
class Holder {
public:
    explicit Holder(const fs::path& device) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
            [[maybe_unused]] const ssize_t told = ::write(ready[1], fd >= 0 ? "y" : "n", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 0;
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        EXPECT_EQ(answer, 'y');
        ::close(ready[0]);
    }
    ~Holder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// One port in a line: COM name, entry and device (inside the tree without its root), user,
// and the errno of access.
std::string Line(const FoundPort& port, const fs::path& root) {
    const auto shown = [&root](const fs::path& path) {
        const std::string text = path.string();
        return text.starts_with(root.string()) ? text.substr(root.string().size()) : text;
    };
    return port.com + " " + shown(port.path) + " -> " +
           (port.device ? shown(*port.device) : "nothing") + " user " +
           (port.user ? std::to_string(port.user->pid) : "none") + " errno " +
           std::to_string(port.accessError);
}

void Type(const nr::testing::TempDir& tree, const std::string& tty, const char* type) {
    fs::create_directories(tree / ("sys/class/tty/" + tty));
    tree.Write("sys/class/tty/" + tty + "/type", type);
}

TEST(PortList, ListsLinksAndDevicesWithWhatTheyLeadTo) {
    nr::testing::TempDir tree;
    const Pty free;
    const Pty held;
    const Holder holder(held.Device());
    fs::create_directories(tree / "dev/serial/by-id");
    fs::create_directories(tree / "ports");
    // UARTs: ttyS0, ttyS2 and ttyS10 (numbers sort as numbers); ttyS1 has none behind it.
    for (const char* uart : {"ttyS0", "ttyS2", "ttyS10"}) {
        fs::create_symlink(free.Device(), tree / "dev" / uart);
        Type(tree, uart, "4\n");
    }
    tree.Write("dev/ttyS1", "");
    Type(tree, "ttyS1", "0\n");
    fs::create_symlink(held.Device(), tree / "dev/ttyUSB0");
    // A node the user may not open (root may open anything).
    tree.Write("dev/ttyACM0", "");
    fs::permissions(tree / "dev/ttyACM0", fs::perms::none);
    const int denied = ::geteuid() == 0 ? 0 : EACCES;
    fs::create_symlink("../../ttyUSB0", tree / "dev/serial/by-id/usb-Maker_Adapter-if00-port0");
    fs::create_symlink(tree / "dev/ttyUSB9", tree / "dev/serial/by-id/usb-Gone-if00-port0");
    // Not serial devices, or not COM names.
    for (const char* other : {"dev/ttyS", "dev/ttySx", "dev/tty0", "dev/ttyUSB", "ports/COM0",
                              "ports/COM03", "ports/notes", "ports/com2"}) {
        tree.Write(other, "");
    }
    // COM1 leads nowhere, and shadows ttyS0; COM3 shadows ttyS2.
    fs::create_symlink(tree / "dev/gone", tree / "ports/COM1");
    fs::create_symlink(held.Device(), tree / "ports/COM3");
    fs::create_symlink(free.Device(), tree / "ports/COM10");

    const PortRoots roots{tree / "dev", tree / "sys", tree / "ports"};
    std::vector<std::string> lines;
    for (const FoundPort& port : ListPorts(roots)) {
        lines.push_back(Line(port, tree.path()));
    }
    const std::string freeDevice = free.Device().string();
    const std::string heldDevice = held.Device().string();
    const std::string user = std::to_string(holder.Pid());
    EXPECT_THAT(lines,
                ElementsAreArray({
                    "COM1 /ports/COM1 -> nothing user none errno " + std::to_string(ENOENT),
                    "COM3 /ports/COM3 -> " + heldDevice + " user " + user + " errno 0",
                    "COM10 /ports/COM10 -> " + freeDevice + " user none errno 0",
                    " /dev/ttyS0 -> " + freeDevice + " user none errno 0",
                    " /dev/ttyS2 -> " + freeDevice + " user none errno 0",
                    "COM11 /dev/ttyS10 -> " + freeDevice + " user none errno 0",
                    " /dev/ttyUSB0 -> " + heldDevice + " user " + user + " errno 0",
                    " /dev/ttyACM0 -> /dev/ttyACM0 user none errno " + std::to_string(denied),
                    " /dev/serial/by-id/usb-Gone-if00-port0 -> nothing user none errno " +
                        std::to_string(ENOENT),
                    " /dev/serial/by-id/usb-Maker_Adapter-if00-port0 -> " + heldDevice + " user " +
                        user + " errno 0",
                }));
}

// Whether an entry is a port to open is found without opening it: only a character device of
// the kernel's terminals is one; a file, a FIFO, a directory, another device and the user's own
// terminal are not, each with its reason.
TEST(PortList, OnlyATerminalDeviceIsAPort) {
    nr::testing::TempDir tree;
    const Pty pty;
    fs::create_directories(tree / "ports/COM8"); // a directory under a COM name
    fs::create_directories(tree / "things/folder");
    tree.Write("things/file", "");
    ASSERT_EQ(::mkfifo((tree / "things/fifo").c_str(), 0600), 0);
    // /dev/null (1:3) stands for a terminal device when sys says that it is one of the class.
    fs::create_directories(tree / "sys/dev/char/1:3");
    fs::create_directories(tree / "sys/class/tty");
    fs::create_symlink("../../../class/tty", tree / "sys/dev/char/1:3/subsystem");
    const std::pair<const char*, fs::path> links[] = {
        {"COM1", pty.Device()},
        {"COM2", "/dev/null"},
        {"COM3", "/dev/zero"},
        {"COM4", tree / "things/file"},
        {"COM5", tree / "things/folder"},
        {"COM6", tree / "things/fifo"},
        {"COM7", "/dev/tty"},
        {"COM9", "/dev/ptmx"},
    };
    for (const auto& [name, target] : links) {
        fs::create_symlink(target, tree / "ports" / name);
    }
    const auto kind = [](PortKind k) {
        switch (k) {
        case PortKind::kSerial:
            return "port";
        case PortKind::kNotASerialPort:
            return "not a port";
        case PortKind::kDirectory:
            return "directory";
        case PortKind::kOwnTerminal:
            return "own terminal";
        }
        return "?";
    };
    std::vector<std::string> found;
    for (const FoundPort& port : ListPorts({tree / "dev", tree / "sys", tree / "ports"})) {
        found.push_back(port.com + " " + kind(port.kind) + (port.MayOpen() ? " may open" : ""));
    }
    EXPECT_THAT(found, ElementsAreArray({
                           "COM1 port may open",
                           "COM2 port may open",
                           "COM3 not a port",
                           "COM4 not a port",
                           "COM5 directory",
                           "COM6 not a port",
                           "COM7 own terminal",
                           "COM8 directory",
                           "COM9 not a port",
                       }));
}

// A node keeps its identity while it lives; one made anew under the same name has another.
TEST(PortList, ANodeMadeAnewUnderItsNameIsAnotherNode) {
    EXPECT_FALSE(IdentityOf("/dev/no-such-node"));
    fs::path device;
    std::optional<NodeIdentity> first;
    {
        const Pty pty;
        device = pty.Device();
        first = IdentityOf(device);
        ASSERT_TRUE(first);
        EXPECT_EQ(IdentityOf(device), first);
        // A node's change time is its making, to the kernel's tick; an update lasts longer.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The number comes free again; another process may take it first.
    std::vector<std::unique_ptr<Pty>> made;
    for (int i = 0; i < 32; ++i) {
        made.push_back(std::make_unique<Pty>());
        if (made.back()->Device() == device) {
            const std::optional<NodeIdentity> again = IdentityOf(device);
            ASSERT_TRUE(again);
            EXPECT_NE(*again, *first);
            return;
        }
    }
    GTEST_SKIP() << device << " was taken by another process";
}

TEST(PortList, NoComLinksAndNoDevicesListNothing) {
    nr::testing::TempDir tree;
    EXPECT_TRUE(ListPorts({tree / "dev", tree / "sys", std::nullopt}).empty());
    EXPECT_TRUE(ListPorts({tree / "dev", tree / "sys", tree / "no-such-folder"}).empty());
}

} // namespace
} // namespace nr::platform
