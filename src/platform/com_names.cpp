/*
 * Turns a port name into a device path without opening the device. An absolute path passes through
 * unchanged; a COM name is looked up in the user's folder of links first, then mapped to a ttyS
 * node.
 */
#include "platform/com_names.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace nr::platform {
namespace {

std::optional<std::filesystem::path> ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        return std::filesystem::path(xdg);
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".config";
    }
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> ComLinkFolder() {
    if (const auto home = ConfigHome()) {
        return *home / "nr-fwupdate" / "ports";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> ResolvePortName(std::string_view name) {
    if (name.starts_with('/')) {
        return std::filesystem::path(name);
    }
    const int number = ComNumber(name);
    if (number == 0) {
        return std::nullopt;
    }
    if (const auto folder = ComLinkFolder()) {
        auto link = *folder / name;
        std::error_code error;
        // The error_code overload keeps a failed lookup from throwing, and a missing entry falls
        // through to the ttyS name.
        if (std::filesystem::exists(std::filesystem::symlink_status(link, error))) {
            return link;
        }
    }
    // COM3 gives /dev/ttyS2. The number is at least 1 here, so the subtraction cannot go below 0.
    return std::filesystem::path("/dev/ttyS" + std::to_string(number - 1));
}

} // namespace nr::platform
