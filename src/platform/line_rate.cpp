/*
 * Reads and writes terminal settings through the kernel's termios2 ioctls, which carry the rate as
 * a plain number beside its coded bits. WriteLineRate changes the rate within the current
 * settings, while the snapshot pair copies the whole structure to and from plain bytes, so that
 * callers need no kernel header.
 */
#include "platform/line_rate.h"

#include "platform/line_format.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace nr::platform {
namespace {

// The snapshot functions copy sizeof(termios2) bytes; a platform where the structure has another
// size fails to compile here.
static_assert(sizeof(termios2) == sizeof(LineSnapshot::bytes));

// The rates that have a classic code of their own.
constexpr std::pair<std::uint32_t, tcflag_t> kClassicRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t RateCode(std::uint32_t rate) {
    for (const auto& [classic, code] : kClassicRates) {
        if (classic == rate) {
            return code;
        }
    }
    return BOTHER; // the rate is taken from c_ospeed
}

} // namespace

int ReadLineRate(int fd, std::uint32_t& rate) {
    LineFormat format;
    if (const int error = ReadLineFormat(fd, format); error != 0) {
        return error;
    }
    rate = format.rate;
    return 0;
}

int WriteLineRate(int fd, std::uint32_t rate) {
    struct termios2 settings {};
    // Reading first keeps the framing and flow flags as they are.
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return errno;
    }
    // With the input rate bits cleared, input follows output.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    // 9600 gets B9600, while 250000 has no row in the table and gets BOTHER, with the number
    // itself in c_ospeed.
    settings.c_cflag |= RateCode(rate);
    settings.c_ospeed = rate;
    settings.c_ispeed = rate;
    return ::ioctl(fd, TCSETS2, &settings) == 0 ? 0 : errno;
}

int TakeLineSnapshot(int fd, LineSnapshot& snapshot) {
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return errno;
    }
    std::memcpy(snapshot.bytes.data(), &settings, sizeof settings);
    return 0;
}

int RestoreLineSnapshot(int fd, const LineSnapshot& snapshot) {
    struct termios2 settings {};
    std::memcpy(&settings, snapshot.bytes.data(), sizeof settings);
    // TCSETS2 does not wait for queued output, so bytes still unsent go out under the restored
    // settings. The snapshot must have been filled by TakeLineSnapshot: a fresh one is all zeros
    // and would overwrite every setting with 0.
    return ::ioctl(fd, TCSETS2, &settings) == 0 ? 0 : errno;
}

} // namespace nr::platform
