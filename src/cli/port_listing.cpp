#include "cli/port_listing.h"

#include "base/json_line.h"
#include "cli/report.h"

#include <cstring>
#include <string>

namespace nr::cli {
namespace {

std::string UserText(const platform::LineUser& user) {
    const std::string pid = "PID " + std::to_string(user.pid);
    return user.name.empty() ? pid : user.name + " (" + pid + ")";
}

// "COM3 /home/u/.config/nr-fwupdate/ports/COM3 -> /dev/ttyUSB0: in use by minicom (PID 812),
// may be opened"
std::string TextLine(const platform::FoundPort& port) {
    std::string line = port.com.empty() ? "" : port.com + " ";
    line += port.path.string();
    if (!port.device) {
        return line + ": leads nowhere (" + std::strerror(port.accessError) + ")\n";
    }
    if (*port.device != port.path) {
        line += " -> " + port.device->string();
    }
    line += port.user ? ": in use by " + UserText(*port.user) : ": free";
    line += port.accessError == 0
                ? ", may be opened"
                : ", may not be opened (" + std::string(std::strerror(port.accessError)) + ")";
    return line + "\n";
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
        std::fputs("no serial port found\n", out);
    }
    std::fflush(out);
}

} // namespace nr::cli
