#include "platform/com_names.h"

#include <algorithm>
#include <charconv>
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

int ComNumber(std::string_view name) {
    constexpr std::string_view kPrefix = "COM";
    if (!name.starts_with(kPrefix)) {
        return 0;
    }
    const std::string_view digits = name.substr(kPrefix.size());
    const auto isDigit = [](char c) {
        return c >= '0' && c <= '9';
    };
    if (digits.empty() || digits.size() > 3 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), isDigit)) {
        return 0;
    }
    int number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return number <= 255 ? number : 0;
}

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
        if (std::filesystem::exists(std::filesystem::symlink_status(link, error))) {
            return link;
        }
    }
    return std::filesystem::path("/dev/ttyS" + std::to_string(number - 1));
}

} // namespace nr::platform
