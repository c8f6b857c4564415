// What of an upload has reached the line: never more than the driver has let go, nor than the
// line can have carried at its rate since the first byte.

#include "update/line_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace nr::update {
namespace {

using namespace std::chrono_literals;
using Clock = LineProgress::Clock;

// 9600 bit/s, 10 bits a character: 960 characters a second (a whole number of nanoseconds each,
// as the platform gives it).
constexpr std::chrono::nanoseconds kCharacter = 1041666ns;

struct Write {
    std::chrono::milliseconds at;
    std::int64_t count;
};

TEST(LineProgress, CountsWhatTheQueueAndTheLineHaveLetGo) {
    struct Case {
        const char* name;
        std::vector<Write> writes;
        std::chrono::milliseconds at;
        std::int64_t queued; // what the driver says it holds
        std::int64_t onLine;
        int writesOnLine;
    };
    const Case cases[] = {
        // A pseudo-terminal takes 1,000 bytes at once and says it holds none.
        {"taken at once", {{0ms, 1000}}, 50ms, 0, 48, 0},
        {"nothing yet", {{0ms, 1000}}, 0ms, 0, 0, 0},
        {"all carried", {{0ms, 1000}}, 1100ms, 0, 1000, 1},
        // A serial driver's queue that holds more than the line's time says (a held line).
        {"queue holds more", {{0ms, 1000}}, 900ms, 500, 500, 0},
        {"queue holds less", {{0ms, 1000}}, 900ms, 10, 864, 0},
        // An idle line carries nothing meanwhile: the second write starts afresh.
        {"idle between", {{0ms, 100}, {1000ms, 100}}, 1050ms, 0, 148, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clock::time_point start{};
        LineProgress progress(2000, kCharacter);
        for (const Write& write : c.writes) {
            progress.Wrote(write.count, start + write.at);
        }
        const Clock::time_point now = start + c.at;
        const std::int64_t onLine = progress.OnLine(now, c.queued);
        EXPECT_EQ(onLine, c.onLine);
        EXPECT_EQ(progress.WritesOnLine(onLine), c.writesOnLine);
        // The rate never exceeds the line's; the time left is the line's for the rest.
        EXPECT_LE(progress.BytesPerSecond(onLine, now), 1e9 / kCharacter.count());
        EXPECT_EQ(progress.TimeLeft(onLine), kCharacter * (2000 - onLine));
    }
}

// The rate of a finished upload is that of its time on the line, not of the wait after it.
TEST(LineProgress, TheRateStopsWithTheLastByte) {
    LineProgress progress(960, kCharacter);
    progress.Wrote(960, Clock::time_point{});
    const Clock::time_point later = Clock::time_point{} + 5s;
    EXPECT_NEAR(progress.BytesPerSecond(progress.OnLine(later, 0), later), 960.0, 0.01);
}

TEST(LineProgress, AllHasArrivedWhenTheDeviceSaysSo) {
    LineProgress progress(1000, kCharacter);
    progress.Wrote(1000, Clock::time_point{});
    EXPECT_LT(progress.OnLine(Clock::time_point{}, 0), 1000);
    progress.Arrived();
    EXPECT_EQ(progress.OnLine(Clock::time_point{}, 0), 1000);
    EXPECT_EQ(progress.TimeLeft(1000), 0ns);
}

} // namespace
} // namespace nr::update
