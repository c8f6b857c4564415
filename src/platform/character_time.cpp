// The time a character takes on a line: plain arithmetic, apart from the termios side of
// line_format.cpp, so that every system has it.

#include "platform/line_format.h"

#include <cstdint>

namespace nr::platform {

std::chrono::nanoseconds CharacterTime(const LineFormat& format) {
    if (format.rate == 0) {
        return std::chrono::nanoseconds(0);
    }
    const std::int64_t parityBits = format.parity == Parity::kNone ? 0 : 1;
    const std::int64_t bits = 1 + format.dataBits + parityBits + format.stopBits;
    return std::chrono::nanoseconds(bits * 1'000'000'000 / format.rate);
}

} // namespace nr::platform
