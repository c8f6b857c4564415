#include "platform/line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace nr::platform {

std::uint32_t ReadLineRate(int fd) {
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return 0;
    }
    return settings.c_ospeed;
}

bool WriteLineRate(int fd, std::uint32_t rate) {
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return false;
    }
    // BOTHER takes the rate from c_ospeed; with the input rate bits cleared, input follows output.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER;
    settings.c_ospeed = rate;
    settings.c_ispeed = rate;
    return ::ioctl(fd, TCSETS2, &settings) == 0;
}

} // namespace nr::platform
