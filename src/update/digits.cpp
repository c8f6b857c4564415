/*
 * Two strict readers, one for signed decimal and one for hexadecimal, sit under ReadInteger, which
 * picks between them and turns a failure into the caller's fallback. The port and speed functions
 * reduce loose text to its digits and read those. No state is kept and no error is reported.
 */
#include "update/digits.h"

#include "base/number.h"

#include <bit>
#include <limits>

namespace nr::update {

namespace {

constexpr std::size_t kDigitsScanLimit = 255;

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// "+" or "-" (optional) and decimal digits, within -2147483647..2147483647.
std::optional<std::int32_t> ReadDecimal(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // The magnitude is read unsigned and held to the int32 maximum, so negating it cannot
    // overflow; "-2147483648" therefore gives nothing.
    const std::optional<std::uint32_t> value = base::WholeNumber<std::uint32_t>(text);
    if (!value || *value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    const auto magnitude = static_cast<std::int32_t>(*value);
    return negative ? -magnitude : magnitude;
}

// Hexadecimal digits after the "$", as a 32-bit pattern.
std::optional<std::int32_t> ReadHex(std::string_view digits) {
    const std::optional<std::uint32_t> value = base::WholeNumber<std::uint32_t>(digits, 16);
    if (!value) {
        return std::nullopt;
    }
    // Keeps the bits, so "$80000000" gives -2147483648, which ReadDecimal refuses.
    return std::bit_cast<std::int32_t>(*value);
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
    // The mask wraps instead of refusing: "COM 256" gives 0.
    return static_cast<std::uint8_t>(ReadInteger(DigitsOf(portText), 1) & 0xFF);
}

std::optional<std::int32_t> FixedSpeedOf(std::string_view speedText) {
    // The whole text decides between search and fixed rate, the digits alone give the rate:
    // "-9600" gives 9600.
    if (ReadInteger(speedText, 0) == 0) {
        return std::nullopt;
    }
    return ReadInteger(DigitsOf(speedText), 1);
}

} // namespace nr::update
