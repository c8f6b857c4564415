/*
 * Checks the two layers that write a line of JSON: JsonString quotes and escapes one string, and
 * JsonLine chains Add calls into an object that Text returns with its newline. The string cases
 * are a parameterized suite, so each row runs and fails as a test of its own.
 */
#include "update/json_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace nr::update {
namespace {

struct StringCase {
    std::string text;
    std::string json;
};

class JsonStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, IsValidJsonForAnyBytes) {
    EXPECT_EQ(JsonString(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    testing::Values(StringCase{"", R"("")"}, StringCase{"COM3", R"("COM3")"},
                    StringCase{"a\"b\\c", R"("a\"b\\c")"},
                    StringCase{std::string("\r\n\t\0\x1F", 5),
                               R"("\u000d\u000a\u0009\u0000\u001f")"},
                    StringCase{"\xE6\x8E\xA5\xE7\xB6\x9A", "\"\xE6\x8E\xA5\xE7\xB6\x9A\""}, // 接続
                    StringCase{"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
                    // Shift-JIS bytes, a lone continuation byte, an overlong "/", a surrogate,
                    // a sequence cut short at the end.
                    StringCase{"\x90\xDA", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                    StringCase{"a\x80z", "\"a\xEF\xBF\xBDz\""},
                    StringCase{"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                    StringCase{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
                    StringCase{"1.0\xE6\x8E", "\"1.0\xEF\xBF\xBD\xEF\xBF\xBD\""}));

TEST(JsonLine, FieldsKeepTheirOrderAndTypesAndEndTheLine) {
    // 5'000'000'000 does not fit 32 bits, so a narrowing Add would show here. JSON has no
    // infinity, which is why null is expected for it.
    const auto text = JsonLine()
                          .Add("event", "progress")
                          .Add("percent", 42)
                          .Add("bytes", std::int64_t{5'000'000'000})
                          .Add("rate", 5760.5)
                          .Add("last", false)
                          .Add("never", std::numeric_limits<double>::infinity())
                          .Text();
    EXPECT_EQ(text, "{\"event\":\"progress\",\"percent\":42,\"bytes\":5000000000,\"rate\":5760.5,"
                    "\"last\":false,\"never\":null}\n");
    // An object without fields still ends its line.
    EXPECT_EQ(JsonLine().Text(), "{}\n");
}

} // namespace
} // namespace nr::update
