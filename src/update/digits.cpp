#include "update/digits.h"

#include <limits>

namespace nr::update {

namespace {

constexpr std::size_t kDigitsScanLimit = 255;

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value of one hexadecimal digit, or -1 for any other character.
int HexDigitValue(char c) {
    if (IsDecimalDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "+" or "-" (optional) and decimal digits, within -2147483647..2147483647.
std::optional<std::int32_t> ReadDecimal(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (!IsDecimalDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// Hexadecimal digits after the "$", as a 32-bit pattern.
std::optional<std::int32_t> ReadHex(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0 || value > (std::numeric_limits<std::uint32_t>::max() >> 4)) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value); // modular since C++20
}

} // namespace

std::string DigitsOf(std::string_view text) {
    std::string digits;
    for (char c : text.substr(0, kDigitsScanLimit)) {
        if (c == '\0' || c == '\r') {
            break;
        }
        if (IsDecimalDigit(c)) {
            digits += c;
        }
    }
    return digits;
}

std::int32_t ReadInteger(std::string_view text, std::int32_t fallback) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return fallback;
    }
    text.remove_prefix(start);
    const auto value = text.starts_with('$') ? ReadHex(text.substr(1)) : ReadDecimal(text);
    return value.value_or(fallback);
}

std::uint8_t PortNumberOf(std::string_view portText) {
    return static_cast<std::uint8_t>(ReadInteger(DigitsOf(portText), 1) & 0xFF);
}

std::optional<std::int32_t> FixedSpeedOf(std::string_view speedText) {
    if (ReadInteger(speedText, 0) == 0) {
        return std::nullopt;
    }
    return ReadInteger(DigitsOf(speedText), 1);
}

} // namespace nr::update
