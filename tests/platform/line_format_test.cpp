// The decoding of a terminal's character format, which the serial layer and the simulator share.
// It is built against the kernel's termios2 header while callers pass flags that the C library
// read: the cases spell their flags with the C library's names, so that both agree.

#include "platform/line_format.h"
#include "platform/line_rate.h"

#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

namespace nr::platform {
namespace {

using std::chrono::nanoseconds;

// Every helper answers with the errno value of what refused it, and touches nothing else: a
// descriptor without terminal settings, and one that is not open.
TEST(LineHelpers, ReturnTheErrnoValueOfARefusal) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    struct Helper {
        const char* name;
        std::function<int(int)> call;
    };
    const std::vector<Helper> helpers = {
        {"ReadLineFormat",
         [](int fd) {
             LineFormat format;
             return ReadLineFormat(fd, format);
         }},
        {"ReadLineRate",
         [](int fd) {
             std::uint32_t rate = 1234;
             const int error = ReadLineRate(fd, rate);
             EXPECT_EQ(rate, 1234u) << "a refused read leaves the rate alone";
             return error;
         }},
        {"WriteLineRate",
         [](int fd) {
             return WriteLineRate(fd, 9600);
         }},
        {"TakeLineSnapshot",
         [](int fd) {
             LineSnapshot snapshot;
             return TakeLineSnapshot(fd, snapshot);
         }},
        {"RestoreLineSnapshot",
         [](int fd) {
             return RestoreLineSnapshot(fd, LineSnapshot());
         }},
    };
    for (const Helper& helper : helpers) {
        SCOPED_TRACE(helper.name);
        errno = 0;
        EXPECT_EQ(helper.call(ends[0]), ENOTTY);
        EXPECT_EQ(helper.call(-1), EBADF);
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(LineFormat, ControlFlagsGiveTheCharacterFormat) {
    struct Case {
        const char* name;
        tcflag_t cflag;
        LineFormat format;
    };
    const std::vector<Case> cases = {
        {"8N1", CS8 | CREAD | CLOCAL, {.rate = 9600}},
        {"5 bits", CS5, {.rate = 9600, .dataBits = 5}},
        {"6 bits", CS6, {.rate = 9600, .dataBits = 6}},
        {"7 odd", CS7 | PARENB | PARODD, {.rate = 9600, .dataBits = 7, .parity = Parity::kOdd}},
        {"even", CS8 | PARENB, {.rate = 9600, .parity = Parity::kEven}},
        {"mark", CS8 | PARENB | PARODD | CMSPAR, {.rate = 9600, .parity = Parity::kMark}},
        {"space", CS8 | PARENB | CMSPAR, {.rate = 9600, .parity = Parity::kSpace}},
        {"parity flags without PARENB", CS8 | PARODD | CMSPAR, {.rate = 9600}},
        {"2 stop", CS8 | CSTOPB, {.rate = 9600, .stopBits = 2}},
        {"rate taken as given", CS8 | CRTSCTS, {.rate = 250'000}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeLineFormat(c.cflag, c.format.rate), c.format) << c.name;
    }
}

TEST(LineFormat, ACharacterTakesItsBitsAtTheRate) {
    const std::vector<std::pair<LineFormat, nanoseconds>> cases = {
        {{.rate = 9600}, nanoseconds(1'041'666)},
        {{.rate = 9600, .dataBits = 6, .parity = Parity::kMark, .stopBits = 2},
         nanoseconds(1'041'666)},
        {{.rate = 250'000, .dataBits = 7, .parity = Parity::kEven}, nanoseconds(40'000)},
        {{.rate = 0}, nanoseconds(0)},
    };
    for (const auto& [format, time] : cases) {
        EXPECT_EQ(CharacterTime(format), time) << format.rate << " " << format.dataBits;
    }
}

} // namespace
} // namespace nr::platform
