/*
 * Finds the USB vendor and product ids inside a device id string: UsbIdIn searches the text once
 * per key and answers only when both are there.
 */
#include "platform/found_port.h"

#include <cctype>
#include <charconv>

namespace nr::platform {
namespace {

// The four hex digits after key in id (compared without case), or nothing.
std::optional<std::uint16_t> HexAfter(std::string_view id, std::string_view key) {
    // Adding on the left keeps the unsigned sizes from wrapping: an id too short for key and
    // digits gives no pass.
    for (std::size_t at = 0; at + key.size() + 4 <= id.size(); ++at) {
        bool match = true;
        for (std::size_t i = 0; i < key.size() && match; ++i) {
            // Only id is upper-cased, so key must come in capitals.
            match = std::toupper(static_cast<unsigned char>(id[at + i])) == key[i];
        }
        if (!match) {
            continue;
        }
        const char* digits = id.data() + at + key.size();
        std::uint16_t value = 0;
        const auto [end, error] = std::from_chars(digits, digits + 4, value, 16);
        // "VID_12G4" stops the parse after two digits, and the search goes on.
        if (error == std::errc() && end == digits + 4) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<UsbId> UsbIdIn(std::string_view deviceId) {
    const std::optional<std::uint16_t> vendor = HexAfter(deviceId, "VID_");
    const std::optional<std::uint16_t> product = HexAfter(deviceId, "PID_");
    if (!vendor || !product) {
        return std::nullopt;
    }
    return UsbId{*vendor, *product};
}

} // namespace nr::platform
