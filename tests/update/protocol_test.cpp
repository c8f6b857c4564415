/*
 * Pins the exact bytes sent: a version request ends in CR LF, while the update request and image
 * lines end in CR alone.
 */
#include "update/protocol.h"

#include <gtest/gtest.h>

namespace nr::update {
namespace {

TEST(Protocol, RequestsCarryThePasswordBetweenStarAndCommand) {
    EXPECT_EQ(VersionRequest("secret"), "*secret#VER\r\n");
    EXPECT_EQ(UpdateRequest("secret"), "*secret#UPDATE\r");
    EXPECT_EQ(VersionRequest(""), "*#VER\r\n");
    // Shift-JIS half-width katakana bytes go on the line unchanged.
    EXPECT_EQ(VersionRequest("\xB1\xB2"), "*\xB1\xB2#VER\r\n");
}

TEST(Protocol, ImageLinesEndInCrAloneAndTheEndMarkIsALoneCr) {
    EXPECT_EQ(ImageLine("S00600004844521B"), "S00600004844521B\r");
    // An empty image line is the same single byte as the end mark.
    EXPECT_EQ(ImageLine(""), "\r");
    EXPECT_EQ(kEndMark, "\r");
}

} // namespace
} // namespace nr::update
