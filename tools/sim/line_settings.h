#pragma once

#include "platform/line_format.h"

#include <chrono>
#include <string_view>

namespace nr::sim {

using platform::Parity;

// How characters are framed on the line: rate and character format. Over a pseudo-terminal
// the kernel forces 8 data bits without parity (a tool that asks for other sizes or parity gets
// EINVAL from tcsetattr), so there only the rate and the stop bits can differ from the device's.
using LineSettings = platform::LineFormat;

// How long one character occupies the line, never zero: a line without a rate (hung up) counts
// as one bit a second, so that pacing it holds the bytes back instead of dividing by zero.
std::chrono::nanoseconds FrameTime(const LineSettings& settings);

std::string_view ParityName(Parity parity);

// The settings that the other end of the pseudo-terminal (the tool) has set, read from the
// master side so that any rate, standard or not, reads as its number. Reading never changes
// them. Throws std::system_error when the descriptor has no terminal settings.
LineSettings ReadLineSettings(int masterFd);

} // namespace nr::sim
