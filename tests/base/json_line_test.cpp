// One JSON object per line: what the writer makes of any text or bytes, and what the reader takes
// back or refuses.
#include "base/json_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace nr::base {
namespace {

using namespace std::string_literals;

// The line without its newline, as a reader of lines gets it.
std::string Bare(const JsonLine& line) {
    std::string text = line.Text();
    EXPECT_EQ(text.back(), '\n');
    text.pop_back();
    return text;
}

struct TextCase {
    std::string text;
    std::string json;     // the value as written
    std::string readBack; // what the reader gives back
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.text);
}

class WrittenText : public testing::TestWithParam<TextCase> {};

TEST_P(WrittenText, IsValidJsonAndReadsBack) {
    const std::string line = Bare(JsonLine().Add("k", GetParam().text));
    EXPECT_EQ(line, "{\"k\":" + GetParam().json + "}");
    EXPECT_EQ(ReadJsonLine(line), (JsonFields{{"k", GetParam().readBack}}));
}

const std::string kFffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, WrittenText,
    testing::Values(TextCase{"", R"("")", ""}, TextCase{"COM3", R"("COM3")", "COM3"},
                    TextCase{"a\"b\\c/", R"("a\"b\\c/")", "a\"b\\c/"},
                    TextCase{"\r\n\t", R"("\r\n\t")", "\r\n\t"},
                    TextCase{"\0\x01\x1F\x7F"s, R"("\u0000\u0001\u001f\u007f")", "\0\x01\x1F\x7F"s},
                    // Backspace and form feed in the \u form, a backslash before b or f escaped.
                    TextCase{"\b\f\\b\\f", R"("\u0008\u000c\\b\\f")", "\b\f\\b\\f"},
                    TextCase{"\xE6\x8E\xA5\xE7\xB6\x9A", "\"\xE6\x8E\xA5\xE7\xB6\x9A\"",
                             "\xE6\x8E\xA5\xE7\xB6\x9A"}, // 接続
                    TextCase{"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
                    // Shift-JIS bytes, a lone continuation byte, an overlong "/", a surrogate, a
                    // sequence cut short at the end: each byte that is no UTF-8 becomes U+FFFD.
                    TextCase{"\x90\xDA", '"' + kFffd + kFffd + '"', kFffd + kFffd},
                    TextCase{"a\x80z", "\"a" + kFffd + "z\"", "a" + kFffd + "z"},
                    TextCase{"\xC0\xAF", '"' + kFffd + kFffd + '"', kFffd + kFffd},
                    TextCase{"\xED\xA0\x80", '"' + kFffd + kFffd + kFffd + '"',
                             kFffd + kFffd + kFffd},
                    TextCase{"1.0\xE6\x8E", "\"1.0" + kFffd + kFffd + '"', "1.0" + kFffd + kFffd}));

struct BytesCase {
    std::string bytes;
    std::string json;
};

void PrintTo(const BytesCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.bytes);
}

class WrittenBytes : public testing::TestWithParam<BytesCase> {};

TEST_P(WrittenBytes, AreAsciiJsonAndReadBackByteForByte) {
    const std::string line = Bare(JsonLine().AddBytes("k", GetParam().bytes));
    EXPECT_EQ(line, "{\"k\":" + GetParam().json + "}");
    const std::optional<JsonFields> fields = ReadJsonLine(line);
    ASSERT_TRUE(fields);
    EXPECT_EQ(BytesOf(fields->at("k")), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrittenBytes,
    testing::Values(BytesCase{"", R"("")"}, BytesCase{"#VER\r", R"("#VER\r")"},
                    BytesCase{"\"\\\n\t", R"("\"\\\n\t")"},
                    BytesCase{"\0\x1B\x7F\x80\xFF"s, R"("\u0000\u001b\u007f\u0080\u00ff")"},
                    BytesCase{"\b\f\\b\\f", R"("\u0008\u000c\\b\\f")"},
                    // UTF-8 and Shift-JIS alike are bytes here.
                    BytesCase{"\xE6\x8E\xA5\x90\xDA", R"("\u00e6\u008e\u00a5\u0090\u00da")"}));

TEST(JsonLine, FieldsKeepTheirOrderAndTypesAndEndTheLine) {
    JsonLine tail;
    tail.Add("last", false).AddFixed("never", std::numeric_limits<double>::infinity(), 1);
    const auto text = JsonLine()
                          .Add("event", "progress")
                          .Add("percent", 42)
                          .Add("bytes", std::int64_t{5'000'000'000})
                          .Add("below", std::int64_t{-7})
                          .AddFixed("rate", 5760.5, 1)
                          .AddFixed("big", 1585070.25, 1)
                          .AddFixed("t", 0.5, 6)
                          .AddFixed("nan", std::numeric_limits<double>::quiet_NaN(), 6)
                          .Append(tail)
                          .Text();
    EXPECT_EQ(text, "{\"event\":\"progress\",\"percent\":42,\"bytes\":5000000000,\"below\":-7,"
                    "\"rate\":5760.5,\"big\":1585070.2,\"t\":0.500000,\"nan\":null,\"last\":false,"
                    "\"never\":null}\n");
    EXPECT_EQ(JsonLine().Text(), "{}\n");
    EXPECT_EQ(JsonLine().Append(tail).Text(), "{\"last\":false,\"never\":null}\n");
    EXPECT_EQ(JsonLine().Add("a", 1).Append(JsonLine()).Text(), "{\"a\":1}\n");
}

// A moment is written as UTC to the millisecond, cut (not rounded) below it.
TEST(JsonLine, TimeIsIsoUtcToTheMillisecond) {
    using namespace std::chrono_literals;
    using Time = std::chrono::system_clock::time_point;
    struct Case {
        Time time;
        const char* text;
    };
    const Case cases[] = {
        {Time(0ms), R"({"time":"1970-01-01T00:00:00.000Z"})"},
        {Time(1797350969042ms), R"({"time":"2026-12-15T16:09:29.042Z"})"},
        {Time(1709251199999ms + 999us), R"({"time":"2024-02-29T23:59:59.999Z"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonLine().AddTime("time", c.time).Text(), std::string(c.text) + "\n");
    }
}

TEST(ReadJsonLine, ReadsEveryKindOfValue) {
    struct Case {
        const char* line;
        JsonFields fields;
    };
    const std::vector<Case> cases = {
        {"{}", {}},
        {R"({"a":"x","b":0,"c":-2.5e3,"d":true,"e":false,"f":null,"g":1E+2,"h":0.125})",
         {{"a", "x"},
          {"b", "0"},
          {"c", "-2.5e3"},
          {"d", "true"},
          {"e", "false"},
          {"f", "null"},
          {"g", "1E+2"},
          {"h", "0.125"}}},
        {R"({"s":"\"\\\/\b\f\n\r\t"})", {{"s", "\"\\/\b\f\n\r\t"}}},
        {R"({"s":"\u00e9\u63a5\ud83d\ude00\u0000"})",
         {{"s", "\xC3\xA9\xE6\x8E\xA5\xF0\x9F\x98\x80\0"s}}},
        {R"({"a":1,"a":2})", {{"a", "2"}}},
        {R"({"":""})", {{"", ""}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadJsonLine(c.line), c.fields) << c.line;
    }
}

TEST(ReadJsonLine, RefusesWhatIsNotOneFlatObject) {
    const char* const lines[] = {
        "",
        "{",
        "}",
        "not an event",
        R"({"t":0.5,"event":"image")",          // cut short
        R"({"t":0.5,"event":"image"}trailing)", // more after the object
        "{\"t\":0.5}\n",                        // a newline is no part of the line
        R"({"event":"ima)",                     // a text cut short
        R"({"event":"a\"})",                    // its closing quote escaped
        R"({"event":"a\)",                      // cut short in an escape
        R"({"event":"\u00e)",                   // cut short in \u
        R"({"event":"\uzzzz"})",                // not hex
        R"({"event":"\u00zz"})",                // not all hex
        R"({"event":"\u12"})",                  // too few digits
        R"({"event":"\x41"})",                  // no such escape
        R"({"event":"\ud800"})",                // a lone high surrogate
        R"({"event":"\ud800\u0041"})",          // a high surrogate without its low one
        R"({"event":"\udc00"})",                // a lone low surrogate
        "{\"event\":\"a\nb\"}",                 // a control character unescaped
        R"({"t":})",                            // no value
        R"({"t"})",                             // no colon
        R"({t:1})",                             // a key without quotes
        R"({"a":1,})",                          // a comma and no field
        R"({,"a":1})",                          // a comma before the first field
        R"({"a":1 })",                          // a space
        R"({"a":{"b":1}})",                     // nested: an object
        R"({"a":{}})",                          //
        R"({"a":[1]})",                         // nested: an array
        R"({"a":fast})",                        // a bare word
        R"({"a":True})",                        //
        R"({"a":01})",                          // numbers as JSON has none
        R"({"a":1.})",                          //
        R"({"a":.5})",                          //
        R"({"a":-})",                           //
        R"({"a":1e})",                          //
        R"({"a":+1})",                          //
        R"({"a":0x10})",                        //
        R"({"a":"x"]})",                        //
        R"(["a"])",                             // not an object
    };
    for (const char* line : lines) {
        EXPECT_EQ(ReadJsonLine(line), std::nullopt) << line;
    }
}

TEST(BytesOf, GivesEachCodePointBelow256AsOneByte) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"#VER\r", "#VER\r"},
        {"\0\x7F"s, "\0\x7F"s},
        {"\xC2\x80\xC3\xBF", "\x80\xFF"}, // U+0080, U+00FF
        {"\xC4\x80", std::nullopt},       // U+0100
        {"\xE6\x8E\xA5", std::nullopt},   // 接
        {"\xFF", std::nullopt},           // no UTF-8
        {"\xC3", std::nullopt},           // cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BytesOf(c.text), c.bytes) << testing::PrintToString(c.text);
    }
}

} // namespace
} // namespace nr::base
