/*
 * Extracts the number from a COM name, giving 0 for a name that does not fit.
 */
#include "platform/com_number.h"

#include "base/number.h"

namespace nr::platform {

int ComNumber(std::string_view name) {
    constexpr std::string_view kPrefix = "COM";
    if (!name.starts_with(kPrefix)) {
        return 0;
    }
    const std::string_view digits = name.substr(kPrefix.size());
    const std::optional<unsigned> number = base::WholeNumber<unsigned>(digits);
    // COM07 fails by its leading zero and COM256 by its value.
    if (!number || digits.size() > 3 || digits.front() == '0' || *number > 255) {
        return 0;
    }
    return static_cast<int>(*number);
}

} // namespace nr::platform
