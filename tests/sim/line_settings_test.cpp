#include "sim/line_settings.h"

#include <gtest/gtest.h>

namespace nr::sim {
namespace {

using std::chrono::nanoseconds;

// The pacer divides by the frame time: a tool that sets no rate must not make it zero.
TEST(LineSettings, FrameTimeIsTheCharacterTimeAndNeverZero) {
    EXPECT_EQ(FrameTime({.rate = 9600}), nanoseconds(1'041'666));
    EXPECT_EQ(FrameTime({.rate = 9600, .stopBits = 2}), nanoseconds(1'145'833));
    EXPECT_EQ(FrameTime({.rate = 0}), nanoseconds(10'000'000'000));
}

} // namespace
} // namespace nr::sim
