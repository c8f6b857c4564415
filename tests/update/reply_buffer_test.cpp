/*
 * Checks how AppendReceived joins a new chunk to the text kept so far while bounding its length.
 * Old text is dropped from the front, by the chunk's size, once both together would pass 250
 * characters; a second limit of 255 then cuts what is left of the old text. A chunk is never
 * shortened for length, only at a zero byte.
 */
#include "update/reply_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace nr::update {
namespace {

using namespace std::string_literals;

// count printable characters starting at `first` and cycling, so that neighbouring characters
// differ and a drop that is off by one shows in the result.
std::string Text(std::size_t count, char first = '!') {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) {
        // The 94 characters run from '!' to '~' and wrap. Starting at 'a' (offset 64), k = 29
        // gives '~' and k = 30 gives '!' again.
        text += static_cast<char>('!' + (first - '!' + k) % 94);
    }
    return text;
}

struct AppendCase {
    const char* name;
    std::string buffer;
    std::string chunk;
    std::string expected;
};

TEST(AppendReceived, KeepsTheBufferBounded) {
    const std::string b230 = Text(230), b231 = Text(231), b240 = Text(240), b250 = Text(250);
    const std::string b260 = Text(260), b300 = Text(300);
    const std::string c20 = Text(20, 'a'), c251 = Text(251, 'a'), c256 = Text(256, 'a');
    const std::string c300 = Text(300, 'a');
    // 230 + 20 is exactly 250, so nothing is dropped; 231 + 20 is 251, so 20 go. For 260 + 251,
    // dropping 251 leaves 9 characters, but only 255 - 251 = 4 of them fit.
    const AppendCase cases[] = {
        {"empty buffer", "", "ABC", "ABC"},
        {"230 + 20 is appended", b230, c20, b230 + c20},
        {"231 + 20 drops 20", b231, c20, b231.substr(20) + c20},
        {"240 + 20 stays 240", b240, c20, b240.substr(20) + c20},
        {"300-byte chunk replaces the buffer", b250, c300, c300},
        {"chunk longer than the buffer", Text(10), c300, c300},
        {"256-byte chunk keeps nothing of 300", b300, c256, c256},
        {"251-byte chunk keeps 4", b260, c251, b260.substr(251, 4) + c251},
        {"20 after 300 gives 255", b300, c20, b300.substr(20, 235) + c20},
        {"zero byte ends the text", "xy", "AB\0CD"s, "xyAB"},
        {"chunk starting with zero adds nothing", "xy", "\0abc"s, "xy"},
        // The drop counts the bytes read, not the text before the zero.
        {"zero chunk still drops", b240, std::string(20, '\0'), b240.substr(20)},
        {"short read zero-filled", b240, "OK" + std::string(18, '\0'), b240.substr(20) + "OK"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppendReceived(c.buffer, c.chunk), c.expected) << c.name;
    }
}

TEST(AppendReceived, LongChunkThenShortChunkKeepsCharacters21To255OfTheLongOne) {
    const std::string first = Text(300);
    const std::string second = Text(20, 'a');
    std::string buffer = AppendReceived(Text(100, 'A'), first);
    ASSERT_EQ(buffer, first);
    // The 300 characters stay whole until this append: 20 are dropped from the front, and 255 - 20
    // = 235 of the remaining 280 are kept.
    buffer = AppendReceived(std::move(buffer), second);
    EXPECT_EQ(buffer.size(), 255u);
    EXPECT_EQ(buffer, first.substr(20, 235) + second);
}

TEST(AppendReceived, SteadyStreamNeverPassesTheSoftLimitAndKeepsTheNewestText) {
    std::string buffer;
    std::string everything;
    for (int k = 0; k < 50; ++k) {
        // Fourteen chunks make 238 characters; a fifteenth would make 255, so from then on each
        // append drops 17 and adds 17.
        const std::string chunk = Text(17, static_cast<char>('!' + k));
        buffer = AppendReceived(std::move(buffer), chunk);
        everything += chunk;
        ASSERT_LE(buffer.size(), 250u) << "after chunk " << k;
        // Comparing with the tail of everything sent shows that no gap arises in the middle.
        ASSERT_EQ(buffer, everything.substr(everything.size() - buffer.size())) << k;
    }
}

} // namespace
} // namespace nr::update
