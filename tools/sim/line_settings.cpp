/*
 * Supplies the timing, naming and reading of line settings. A failed read comes back as an error
 * number and is thrown as an exception here.
 */
#include "sim/line_settings.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace nr::sim {

std::chrono::nanoseconds FrameTime(const LineSettings& settings) {
    // Only this copy has its rate raised: 0 becomes 1, while 9600 stays 9600.
    LineSettings paced = settings;
    paced.rate = std::max(paced.rate, std::uint32_t{1});
    return platform::CharacterTime(paced);
}

std::string_view ParityName(Parity parity) {
    switch (parity) {
    case Parity::kOdd:
        return "odd";
    case Parity::kEven:
        return "even";
    case Parity::kMark:
        return "mark";
    case Parity::kSpace:
        return "space";
    // Leaves the switch, so a value outside the enumerators also gives "none".
    case Parity::kNone:
        break;
    }
    return "none";
}

LineSettings ReadLineSettings(int masterFd) {
    LineSettings settings;
    if (const int error = platform::ReadLineFormat(masterFd, settings); error != 0) {
        throw std::system_error(error, std::generic_category(), "reading the line settings");
    }
    return settings;
}

} // namespace nr::sim
