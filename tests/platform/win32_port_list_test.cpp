// The list of ports on Windows, under Wine: tests/platform/win32_ports_peer.py has registered
// COM100, COM21 and COM9 in that order in the Wine configuration, each linked to a pseudo-terminal,
// and started a prefix of its own, whose serial driver puts them in the SERIALCOMM key. Wine
// enumerates no port through SetupAPI, so only the key names them here.

#include "platform/found_port.h"
#include "platform/serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nr::platform {
namespace {

// The ports that the peer registered; the machine's own (/dev/ttyS*) may be listed beside them.
bool IsOurs(const FoundPort& port) {
    return port.com == "COM9" || port.com == "COM21" || port.com == "COM100";
}

TEST(Win32PortList, ListsTheRegisteredPortsByNumberEachItsOwnDevice) {
    const std::vector<FoundPort> ports = ListSystemPorts();
    std::vector<std::string> ours;
    for (const FoundPort& port : ports) {
        if (IsOurs(port)) {
            ours.push_back(port.com);
        }
    }
    // By number: neither in the order they were registered, nor in the key's, nor by text.
    EXPECT_EQ(ours, (std::vector<std::string>{"COM9", "COM21", "COM100"}));

    const auto com21 =
        std::find_if(ports.begin(), ports.end(), [](const auto& p) { return p.com == "COM21"; });
    ASSERT_NE(com21, ports.end());
    EXPECT_EQ(com21->path.string(), "\\\\.\\COM21");
    EXPECT_EQ(com21->device, com21->path);
    EXPECT_TRUE(com21->MayOpen());
    EXPECT_FALSE(com21->user);
    EXPECT_EQ(com21->description, "");
    EXPECT_FALSE(com21->usb);
}

TEST(Win32PortList, EachListedNameOpensAsAPort) {
    const auto platform = MakeWin32Platform();
    for (const FoundPort& port : ListSystemPorts()) {
        if (!IsOurs(port)) {
            continue; // the machine's own ports may be anything, or held by another program
        }
        const OpenResult opened = platform->Open(port.com);
        ASSERT_NE(opened.handle, kInvalidHandle) << port.com << ": " << opened.failure.error;
        EXPECT_TRUE(platform->Close(opened.handle, {}).Ok()) << port.com;
    }
}

} // namespace
} // namespace nr::platform
