#pragma once

#include <chrono>
#include <cstdint>

namespace nr::platform {

// How characters are framed on a line, as a terminal's settings describe it. The decoding lives
// on the side of the kernel's termios2 header (see line_rate.h), so that the rate is read as
// its number whatever it is; callers on the C library's <termios.h> side pass their c_cflag,
// which tcgetattr hands over unchanged.

enum class Parity : std::uint8_t { kNone, kOdd, kEven, kMark, kSpace };

struct LineFormat {
    std::uint32_t rate = 0; // bits per second
    unsigned dataBits = 8;  // 5..8
    Parity parity = Parity::kNone;
    unsigned stopBits = 1; // 1 or 2

    bool operator==(const LineFormat&) const = default;
};

// The data bits, parity and stop bits that the control flags (c_cflag) of a terminal give, at
// rate.
LineFormat DecodeLineFormat(std::uint32_t cflag, std::uint32_t rate);

// Reads the format of a terminal, its output rate included, at one moment: 0, or the errno value
// when the descriptor has no terminal settings. Reading never changes them.
[[nodiscard]] int ReadLineFormat(int fd, LineFormat& format);

// How long one character occupies the line: the start bit, the data bits, the parity bit and
// the stop bits at its rate. Zero when the format has no rate.
std::chrono::nanoseconds CharacterTime(const LineFormat& format);

} // namespace nr::platform
