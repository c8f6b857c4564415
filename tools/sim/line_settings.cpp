// termios2 lives in the kernel's header, which clashes with the C library's <termios.h>: this
// file must not include it.
#include "sim/line_settings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <system_error>

namespace nr::sim {
namespace {

int DataBits(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

Parity ParityOf(tcflag_t cflag) {
    if ((cflag & PARENB) == 0) {
        return Parity::kNone;
    }
    const bool odd = (cflag & PARODD) != 0;
    if ((cflag & CMSPAR) != 0) {
        return odd ? Parity::kMark : Parity::kSpace;
    }
    return odd ? Parity::kOdd : Parity::kEven;
}

} // namespace

int LineSettings::FrameBits() const {
    return 1 + data_bits + (parity == Parity::kNone ? 0 : 1) + stop_bits;
}

std::chrono::nanoseconds LineSettings::FrameTime() const {
    constexpr long long kNanosPerSecond = 1'000'000'000;
    return std::chrono::nanoseconds(FrameBits() * kNanosPerSecond / (rate == 0 ? 1 : rate));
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
    case Parity::kNone:
        break;
    }
    return "none";
}

LineSettings ReadLineSettings(int master_fd) {
    struct termios2 settings {};
    if (::ioctl(master_fd, TCGETS2, &settings) != 0) {
        throw std::system_error(errno, std::generic_category(), "reading the line settings");
    }
    // The tool sets one rate for both directions; what it sends travels at its output rate.
    return LineSettings{
        .rate = settings.c_ospeed,
        .data_bits = DataBits(settings.c_cflag),
        .parity = ParityOf(settings.c_cflag),
        .stop_bits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1,
    };
}

} // namespace nr::sim
