#pragma once

#include <chrono>
#include <string_view>

namespace nr::sim {

enum class Parity { kNone, kOdd, kEven, kMark, kSpace };

// How characters are framed on the line: rate and character format. Over a pseudo-terminal
// the kernel forces 8 data bits without parity (a tool that asks for other sizes or parity gets
// EINVAL from tcsetattr), so there only the rate and the stop bits can differ from the device's.
struct LineSettings {
    unsigned rate = 9600;
    int data_bits = 8;
    Parity parity = Parity::kNone;
    int stop_bits = 1;

    bool operator==(const LineSettings&) const = default;

    // Start bit, data bits, parity bit and stop bits of one character.
    int FrameBits() const;
    // How long one character occupies the line.
    std::chrono::nanoseconds FrameTime() const;
};

std::string_view ParityName(Parity parity);

// The settings that the other end of the pseudo-terminal (the tool) has set, read from the
// master side with TCGETS2 so that any rate, standard or not, reads as its number. Reading
// never changes them. Throws std::system_error when the descriptor has no terminal settings.
LineSettings ReadLineSettings(int master_fd);

} // namespace nr::sim
