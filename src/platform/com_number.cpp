#include "platform/com_number.h"

#include <algorithm>
#include <charconv>

namespace nr::platform {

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

} // namespace nr::platform
