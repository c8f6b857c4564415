// The port listing as a person and a script read it: every name that the system gave shows
// escaped and takes one line, the JSON keeps a path's bytes so that they open it again, and only
// a terminal device that the user may open is said to open.

#include "cli/port_listing.h"
#include "cli/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace nr::cli {
namespace {

using platform::FoundPort;
using platform::PortKind;

// What PrintPorts writes, one string a line.
std::vector<std::string> Printed(const std::vector<FoundPort>& ports, bool json) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    PrintPorts(ports, json, out);
    std::fclose(out);
    const std::string all(text, size);
    std::free(text);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(all.substr(start, end - start));
    }
    EXPECT_EQ(start, all.size()) << "the listing ends with a whole line";
    return lines;
}

FoundPort Port(std::string com, std::string path, std::optional<std::string> device,
               PortKind kind = PortKind::kSerial, int accessError = 0) {
    FoundPort port;
    port.com = std::move(com);
    port.path = std::move(path);
    if (device) {
        port.device = std::move(*device);
    }
    port.kind = kind;
    port.accessError = accessError;
    return port;
}

TEST(PortListing, EveryNameShowsEscapedOnItsOwnLine) {
    FoundPort forged = Port("COM5", "/home/u/.config/nr-fwupdate/ports/COM5",
                            "/tmp/x\nCOM9 fake: free, may be opened -> /dev/ttyS0");
    forged.user = platform::LineUser{42, "mini\x1b[2Jcom"};
    const std::vector<FoundPort> ports = {
        forged,
        Port("", "/dev/serial/by-id/usb-\x1b]0;PWNED\a\x1b[2J-esc", "/dev/ttyUSB0"),
        Port("", "/dev/serial/by-id/bad-\xff\xfe\\x1b", std::nullopt, PortKind::kNotASerialPort,
             ENOENT),
    };
    EXPECT_THAT(Printed(ports, false),
                ::testing::ElementsAre(
                    "COM5 /home/u/.config/nr-fwupdate/ports/COM5 -> /tmp/x\\x0aCOM9 fake: free, "
                    "may be opened -> /dev/ttyS0: in use by mini\\x1b[2Jcom (PID 42), may be "
                    "opened",
                    "/dev/serial/by-id/usb-\\x1b]0;PWNED\\x07\\x1b[2J-esc -> /dev/ttyUSB0: free, "
                    "may be opened",
                    "/dev/serial/by-id/bad-\\xff\\xfe\\\\x1b: leads nowhere (No such file or "
                    "directory)"));

    // The JSON path is text; path_bytes gives back its bytes, each as the code point of its
    // value, whatever they are.
    const std::vector<std::string> json = Printed(ports, true);
    ASSERT_EQ(json.size(), ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::optional<EventFields> object = base::ReadJsonLine(json[i]);
        ASSERT_TRUE(object) << json[i];
        EXPECT_EQ(base::BytesOf(object->at("path_bytes")), ports[i].path.native()) << json[i];
    }
}

TEST(PortListing, OnlyATerminalTheUserMayOpenMayBeOpened) {
    struct Case {
        PortKind kind;
        int accessError;
        const char* says;
        const char* error;
    };
    const Case cases[] = {
        {PortKind::kSerial, 0, "free, may be opened", ""},
        {PortKind::kSerial, EACCES, "free, may not be opened (Permission denied)",
         "Permission denied"},
        {PortKind::kNotASerialPort, 0, "free, may not be opened (not a serial port)",
         "not a serial port"},
        {PortKind::kDirectory, 0, "free, may not be opened (a directory)", "a directory"},
        {PortKind::kOwnTerminal, 0, "free, may not be opened (your own terminal)",
         "your own terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const std::vector<FoundPort> ports = {
            Port("COM2", "/c/COM2", "/dev/x", c.kind, c.accessError)};
        EXPECT_THAT(Printed(ports, false),
                    ::testing::ElementsAre(std::string("COM2 /c/COM2 -> /dev/x: ") + c.says));
        const std::optional<EventFields> object = base::ReadJsonLine(Printed(ports, true).at(0));
        ASSERT_TRUE(object);
        EXPECT_EQ(object->at("may_open"), *c.error == '\0' ? "true" : "false");
        EXPECT_EQ(object->at("error"), c.error);
    }
}

} // namespace
} // namespace nr::cli
