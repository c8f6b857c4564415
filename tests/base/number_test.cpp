// The one reader of a whole string as a number, and the one digit value.
#include "base/number.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

namespace nr::base {
namespace {

TEST(WholeNumber, ReadsOnlyTheWholeTextAsOneNumberThatFits) {
    struct Case {
        // A std::string rather than a C string, so that the last row keeps its NUL: a reader that
        // stopped there would accept the text as 1.
        std::string text;
        std::optional<int> asInt;
        std::optional<unsigned> asUnsigned;
    };
    // With 32-bit types, 2147483648 is one past the largest int yet fits unsigned, and 4294967296
    // is one past the largest unsigned, so neither type takes it.
    const Case cases[] = {
        {"0", 0, 0u},
        {"42", 42, 42u},
        {"007", 7, 7u},
        {"-7", -7, std::nullopt}, // a sign only for a signed type
        {"2147483647", 2147483647, 2147483647u},
        {"2147483648", std::nullopt, 2147483648u},
        {"4294967296", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"80abc", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {std::string("1\0", 2), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WholeNumber<int>(c.text), c.asInt) << testing::PrintToString(c.text);
        EXPECT_EQ(WholeNumber<unsigned>(c.text), c.asUnsigned) << testing::PrintToString(c.text);
    }
}

TEST(WholeNumber, ReadsHexadecimalAndFractionsWhereAsked) {
    EXPECT_EQ(WholeNumber<std::uint32_t>("FFFFFFFF", 16), 0xFFFFFFFFu);
    EXPECT_EQ(WholeNumber<std::uint32_t>("00ff", 16), 0xFFu);
    // Nine digits, 2 to the power of 32: one more than the FFFFFFFF that fits above.
    EXPECT_EQ(WholeNumber<std::uint32_t>("100000000", 16), std::nullopt);
    // The f alone would read as 15; the g after it voids the whole text.
    EXPECT_EQ(WholeNumber<std::uint32_t>("fg", 16), std::nullopt);
    EXPECT_EQ(WholeNumber<double>("5760.5"), 5760.5);
    EXPECT_EQ(WholeNumber<double>("-2.5e3"), -2500.0);
    EXPECT_EQ(WholeNumber<double>("null"), std::nullopt);
    EXPECT_EQ(WholeNumber<double>("1.5s"), std::nullopt);
}

TEST(DigitValue, GivesEachHexadecimalDigitOfEitherCaseItsValue) {
    const std::string digits = "0123456789abcdef";
    for (int value = 0; value < 16; ++value) {
        const char digit = digits[static_cast<std::size_t>(value)];
        EXPECT_EQ(DigitValue(digit), value) << digit;
        // toupper leaves 0 to 9 as they are, so only a to f are tested in a second form here.
        EXPECT_EQ(DigitValue(static_cast<char>(std::toupper(digit))), value) << digit;
    }
    // The first six are the ASCII neighbours of the three digit ranges: / and : around 0-9, @ and
    // G around A-F, ` and g around a-f, where a range check off by one would show.
    for (const char other : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\xA3'}) {
        EXPECT_EQ(DigitValue(other), std::nullopt) << static_cast<int>(other);
    }
}

} // namespace
} // namespace nr::base
