/*
 * Prints the serial ports found, as text for a person or as JSON for a program. PrintPorts picks
 * TextLine or JsonObject for each port; both rely on WhyNot for the reason a port may not be
 * opened. The text form escapes paths and user names with ForTerminal, while the JSON form passes
 * them on unescaped.
 */
#include "cli/port_listing.h"

#include "base/json_line.h"
#include "cli/language.h"
#include "cli/report.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace nr::cli {
namespace {

// A path as text, in UTF-8 on Windows; on POSIX its bytes as they are.
std::string PathText(const std::filesystem::path& path) {
    // u8string yields char8_t, which std::string does not take, hence the cast; the explicit size
    // makes a terminating null unnecessary.
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::string UserText(const platform::LineUser& user) {
    return user.name.empty() ? Tr("cli", "PID %1").Arg(user.pid)
                             : Tr("cli", "%1 (PID %2)").Arg(ForTerminal(user.name)).Arg(user.pid);
}

// Why the user may not open the port, or nothing when they may.
std::optional<std::string> WhyNot(const platform::FoundPort& port) {
    // The kind is judged before the access error: a directory is reported as such even when
    // opening it would also be refused.
    switch (port.kind) {
    case platform::PortKind::kSerial:
        break;
    case platform::PortKind::kNotASerialPort:
        return Tr("cli", "not a serial port").Text();
    case platform::PortKind::kDirectory:
        return Tr("cli", "a directory").Text();
    case platform::PortKind::kOwnTerminal:
        return Tr("cli", "your own terminal").Text();
    }
    // An errno value, where 0 means that access was not refused.
    if (port.accessError != 0) {
        return std::strerror(port.accessError);
    }
    return std::nullopt;
}

// "COM3 /home/u/.config/nr-fwupdate/ports/COM3 -> /dev/ttyUSB0: in use by minicom (PID 812),
// may be opened"; the names found escaped (ForTerminal), so that each takes its one line and
// none can move the cursor.
std::string TextLine(const platform::FoundPort& port) {
    std::string line = port.com.empty() ? "" : port.com + " ";
    line += ForTerminal(PathText(port.path));
    // Without a device accessError tells why the path leads nowhere. Returning here also keeps the
    // dereferences of port.device below valid.
    if (!port.device) {
        return Tr("cli", "%1: leads nowhere (%2)")
                   .Arg(line)
                   .Arg(std::strerror(port.accessError))
                   .Text() +
               "\n";
    }
    // The arrow appears only for a path that leads elsewhere, such as a link; a device listed by
    // its own path is named once.
    if (*port.device != port.path) {
        line += " -> " + ForTerminal(PathText(*port.device));
    }
    const std::string user =
        port.user ? Tr("cli", "in use by %1").Arg(UserText(*port.user)) : Tr("cli", "free");
    const std::optional<std::string> whyNot = WhyNot(port);
    const std::string access =
        whyNot ? Tr("cli", "may not be opened (%1)").Arg(*whyNot) : Tr("cli", "may be opened");
    return Tr("cli", "%1: %2, %3").Arg(line).Arg(user).Arg(access).Text() + "\n";
}

// The set of fields is the same for each port, so a reader need not test for missing ones: with no
// user, "user" is empty and "user_pid" is 0. The device is tested before WhyNot is asked, because
// a path that leads nowhere has its reason in accessError whatever its kind.
std::string JsonObject(const platform::FoundPort& port) {
    return base::JsonLine()
        .Add("schema", kEventSchema)
        .Add("com", port.com)
        .Add("path", PathText(port.path))
        .AddBytes("path_bytes", PathText(port.path))
        .Add("device", port.device ? PathText(*port.device) : "")
        .Add("in_use", port.user.has_value())
        .Add("user", port.user ? port.user->name : "")
        .Add("user_pid", port.user ? static_cast<std::int64_t>(port.user->pid) : 0)
        .Add("may_open", port.MayOpen())
        .Add("error", !port.device ? std::strerror(port.accessError) : WhyNot(port).value_or(""))
        .Text();
}

} // namespace

void PrintPorts(const std::vector<platform::FoundPort>& ports, bool json, std::FILE* out) {
    for (const platform::FoundPort& port : ports) {
        std::fputs((json ? JsonObject(port) : TextLine(port)).c_str(), out);
    }
    // With JSON an empty list prints nothing, so that a program reading the output meets no line
    // that is not an object.
    if (ports.empty() && !json) {
        std::fputs((Tr("cli", "no serial port found").Text() + "\n").c_str(), out);
    }
    std::fflush(out);
}

} // namespace nr::cli
