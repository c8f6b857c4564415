/*
 * Runs tables of texts through four functions that turn a setting's text into a number. DigitsOf
 * picks the decimal digits out of a text, ReadInteger converts a text as a whole or gives a
 * fallback, and the port and speed functions show how those two ways of reading are expected to
 * combine. The loops use EXPECT_EQ, so a wrong row does not hide the rows after it, and the
 * streamed text tells which row failed.
 */
#include "update/digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nr::update {
namespace {

using namespace std::string_literals;

struct DigitsCase {
    std::string text;
    std::string digits;
};

TEST(DigitsOf, KeepsDecimalDigitsUpToNulOrCrWithinTheFirst255Characters) {
    // The literal with the NUL is written in two pieces because "\034" in one piece would be a
    // single octal escape. The s suffix keeps what follows the NUL in the string. With 254 letters
    // in front, the "1" is character 255 and counts, while "23" lies beyond it.
    const DigitsCase cases[] = {
        {"", ""},
        {"COM 1", "1"},
        {"COM 12", "12"},
        {"57600", "57600"},
        {"a1b2c3", "123"},
        {"-$1F", "1"},
        {"自動検出", ""},                         // UTF-8
        {"\x8E\xA9\x93\xAE\x8C\x9F\x8F\x6F", ""}, // the same in Shift-JIS
        {"12\r34", "12"},
        {"12\0"s
         "34",
         "12"},
        {"\r12", ""},
        // Character 255 is the last one looked at.
        {std::string(254, 'x') + "123", "1"},
        {std::string(255, 'x') + "123", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DigitsOf(c.text), c.digits) << "text: " << c.text;
    }
}

struct ReadIntegerCase {
    std::string text;
    std::int32_t value;
};

TEST(ReadInteger, ConvertsDecimalAndHexOrGivesTheFallback) {
    // No row expects 77 as a converted value, so a fallback cannot pass for a conversion.
    constexpr std::int32_t fallback = 77;
    // Hex is taken as a 32-bit pattern, so $FFFFFFFF is -1. Leading zeros do not count towards its
    // size, but $100000000 needs a 33rd bit and falls back. The decimal range is symmetric:
    // -2147483648 falls back although an int32 could hold it.
    const ReadIntegerCase cases[] = {
        {"0", 0},
        {"9600", 9600},
        {" 9600", 9600},
        {"   -12", -12},
        {"+5", 5},
        {"-5", -5},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483647", -2147483647},
        {"$ff", 255},
        {"$Ff", 255},
        {"$7FFFFFFF", 2147483647},
        {"$80000000", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"$00000000FF", 255},
        // Does not convert.
        {"", fallback},
        {"   ", fallback},
        {"9600 ", fallback},
        {"19200bps", fallback},
        {"2147483648", fallback},
        {"-2147483648", fallback},
        {"99999999999999999999", fallback},
        {"$100000000", fallback},
        {"$", fallback},
        {"$g", fallback},
        {"-", fallback},
        {"+", fallback},
        {"-$10", fallback},
        {"0x10", fallback},
        {"1 2", fallback},
        {"\t5", fallback}, // only the space character is skipped
        {"自動検出", fallback},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadInteger(c.text, fallback), c.value) << "text: \"" << c.text << '"';
    }
}

struct PortCase {
    std::string text;
    int port;
};

TEST(PortNumberOf, TakesTheLow8BitsOfTheDigitsWith1AsFallback) {
    // 300 is 256 + 44 and gives 44; 256 gives 0, not the fallback. 99999999999 does not fit 32
    // bits, so it gives 1. In "COM-2" the minus is no digit and drops out.
    const PortCase cases[] = {
        {"COM 3", 3},     {"COM1", 1},    {"", 1},         {"COM", 1},
        {"COM 255", 255}, {"COM 256", 0}, {"COM 300", 44}, {"COM 99999999999", 1},
        {"COM 1\r9", 1},  {"COM-2", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortNumberOf(c.text), c.port) << "text: " << c.text;
    }
}

struct SpeedCase {
    std::string text;
    std::optional<std::int32_t> rate; // std::nullopt: automatic search
};

TEST(FixedSpeedOf, SearchesWhenTheWholeTextIsZeroOrDoesNotConvert) {
    // "$2580" is 9600 as a whole, which is not zero, so the speed is fixed; its digits then read
    // as decimal 2580. "$FFFFFFFF" is not zero either but has no decimal digits, which leaves a
    // rate of 1.
    const SpeedCase cases[] = {
        {"自動検出", std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"000", std::nullopt},
        {"19200bps", std::nullopt},
        {"9600 ", std::nullopt},
        {"99999999999", std::nullopt},
        {"9600", 9600},
        {" 9600", 9600},
        {"57600", 57600},
        {"+38400", 38400},
        // The whole text only decides whether to search; the rate comes from its digits.
        {"-9600", 9600},
        {"$2580", 2580},
        {"$FFFFFFFF", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FixedSpeedOf(c.text), c.rate) << "text: \"" << c.text << '"';
    }
}

} // namespace
} // namespace nr::update
