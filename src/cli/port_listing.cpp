#include "cli/port_listing.h"

#include "base/json_line.h"
#include "cli/language.h"
#include "cli/report.h"

#include <cstring>
#include <string>

namespace nr::cli {
namespace {

std::string UserText(const platform::LineUser& user) {
    return user.name.empty() ? Tr("cli", "PID %1").Arg(user.pid)
                             : Tr("cli", "%1 (PID %2)").Arg(user.name).Arg(user.pid);
}

// "COM3 /home/u/.config/nr-fwupdate/ports/COM3 -> /dev/ttyUSB0: in use by minicom (PID 812),
// may be opened"
std::string TextLine(const platform::FoundPort& port) {
    std::string line = port.com.empty() ? "" : port.com + " ";
    line += port.path.string();
    if (!port.device) {
        return Tr("cli", "%1: leads nowhere (%2)")
                   .Arg(line)
                   .Arg(std::strerror(port.accessError))
                   .Text() +
               "\n";
    }
    if (*port.device != port.path) {
        line += " -> " + port.device->string();
    }
    const std::string user =
        port.user ? Tr("cli", "in use by %1").Arg(UserText(*port.user)) : Tr("cli", "free");
    const std::string access =
        port.accessError == 0
            ? Tr("cli", "may be opened")
            : Tr("cli", "may not be opened (%1)").Arg(std::strerror(port.accessError));
    return Tr("cli", "%1: %2, %3").Arg(line).Arg(user).Arg(access).Text() + "\n";
}

std::string JsonObject(const platform::FoundPort& port) {
    return base::JsonLine()
        .Add("schema", kEventSchema)
        .Add("com", port.com)
        .Add("path", port.path.string())
        .Add("device", port.device ? port.device->string() : "")
        .Add("in_use", port.user.has_value())
        .Add("user", port.user ? port.user->name : "")
        .Add("user_pid", port.user ? static_cast<std::int64_t>(port.user->pid) : 0)
        .Add("may_open", port.device && port.accessError == 0)
        .Add("error", port.accessError == 0 ? "" : std::strerror(port.accessError))
        .Text();
}

} // namespace

void PrintPorts(const std::vector<platform::FoundPort>& ports, bool json, std::FILE* out) {
    for (const platform::FoundPort& port : ports) {
        std::fputs((json ? JsonObject(port) : TextLine(port)).c_str(), out);
    }
    if (ports.empty() && !json) {
        std::fputs((Tr("cli", "no serial port found").Text() + "\n").c_str(), out);
    }
    std::fflush(out);
}

} // namespace nr::cli
