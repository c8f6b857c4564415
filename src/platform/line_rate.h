#pragma once

#include <cstdint>

namespace nr::platform {

// The line rate of a terminal in bits per second, any rate, standard or not (termios2). These
// live apart from the rest of the termios code because the kernel's termios2 header and the C
// library's <termios.h> cannot be included together.

// The output rate, or 0 with errno set when it cannot be read.
std::uint32_t ReadLineRate(int fd);
// Sets both directions to rate; false with errno set when the terminal refuses.
bool WriteLineRate(int fd, std::uint32_t rate);

} // namespace nr::platform
