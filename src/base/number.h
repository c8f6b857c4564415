#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace nr::base {

// The whole of text read as a number of type T in the given base, or nothing when any character
// is not part of the number, text is empty or the value does not fit in T. The form is
// std::from_chars's: no space, no "+", no "0x"; a "-" only for a signed type; a fraction or an
// exponent only for a floating type.
template <typename T> std::optional<T> WholeNumber(std::string_view text, int base = 10) {
    T value{};
    const char* end = text.data() + text.size();
    std::from_chars_result result{};
    if constexpr (std::is_floating_point_v<T>) {
        result = std::from_chars(text.data(), end, value);
    } else {
        result = std::from_chars(text.data(), end, value, base);
    }
    if (result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

// The value of a hexadecimal digit of either case (a decimal digit is one), or nothing for any
// other character.
constexpr std::optional<int> DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

} // namespace nr::base
