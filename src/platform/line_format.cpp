// termios2 lives in the kernel's header, which clashes with the C library's <termios.h>: this
// file must not include it.
#include "platform/line_format.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace nr::platform {
namespace {

unsigned DataBitsOf(std::uint32_t cflag) {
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

Parity ParityOf(std::uint32_t cflag) {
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

LineFormat DecodeLineFormat(std::uint32_t cflag, std::uint32_t rate) {
    return LineFormat{
        .rate = rate,
        .dataBits = DataBitsOf(cflag),
        .parity = ParityOf(cflag),
        .stopBits = (cflag & CSTOPB) != 0 ? 2u : 1u,
    };
}

int ReadLineFormat(int fd, LineFormat& format) {
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return errno;
    }
    // One rate serves both directions; what the terminal sends travels at its output rate.
    format = DecodeLineFormat(settings.c_cflag, settings.c_ospeed);
    return 0;
}

} // namespace nr::platform
