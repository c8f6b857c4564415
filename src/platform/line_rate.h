#pragma once

#include <array>
#include <cstdint>

namespace nr::platform {

// The line rate of a terminal in bits per second, any rate, standard or not (termios2), and the
// whole of its settings kept for later. These live apart from the rest of the termios code
// because the kernel's termios2 header and the C library's <termios.h> cannot be included
// together.

// Like every helper of this layer, each returns 0 when it succeeded, else the errno value that
// explains why not.

// Reads the output rate into rate.
[[nodiscard]] int ReadLineRate(int fd, std::uint32_t& rate);
// Sets both directions to rate. A rate with a classic code (B9600, B115200, ...) is set with
// that code, so that programs and drivers that read the line with plain tcgetattr see it; any
// other rate is set through BOTHER.
[[nodiscard]] int WriteLineRate(int fd, std::uint32_t rate);

// Every setting of a terminal, its rate included, as read at one moment.
struct LineSnapshot {
    alignas(std::uint32_t) std::array<unsigned char, 44> bytes{};
};
// Reads every setting into snapshot.
[[nodiscard]] int TakeLineSnapshot(int fd, LineSnapshot& snapshot);
// Puts the settings back at once.
[[nodiscard]] int RestoreLineSnapshot(int fd, const LineSnapshot& snapshot);

} // namespace nr::platform
