#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nr::base {

// One flat JSON object on one line, built field by field in the order added, without spaces:
// the form of the update record, of the command's event stream and of the simulator's
// transcript. Whatever the texts hold, the line is valid JSON: quote and backslash are escaped,
// CR, LF and tab as \r, \n and \t, every other control character and DEL as \u00XX.
class JsonLine {
public:
    // text is UTF-8; a byte that is not part of a valid UTF-8 sequence becomes U+FFFD.
    JsonLine& Add(std::string_view key, std::string_view text);
    JsonLine& Add(std::string_view key, const char* text) {
        return Add(key, std::string_view(text));
    }
    // Bytes that need not be text (what crossed a line): each byte is the code point of its
    // value, written as \u00XX above ASCII, so that BytesOf gives them back byte for byte.
    JsonLine& AddBytes(std::string_view key, std::string_view bytes);
    JsonLine& Add(std::string_view key, std::int64_t number);
    JsonLine& Add(std::string_view key, int number) { return Add(key, std::int64_t{number}); }
    // A number with a fixed count of decimals (a time in seconds to the microsecond), never in
    // exponent form; JSON has no infinities or NaN, so a number that is not finite is null.
    // There is no other writer of a fraction: a whole number goes as one.
    JsonLine& AddFixed(std::string_view key, double number, int decimals);
    JsonLine& Add(std::string_view key, bool value);
    // A moment as ISO 8601 UTC to the millisecond, "2026-12-15T16:09:29.042Z": the one form of a
    // time in these lines.
    JsonLine& AddTime(std::string_view key, std::chrono::system_clock::time_point time);
    // The fields of another line after these.
    JsonLine& Append(const JsonLine& other);

    // The object followed by a newline.
    std::string Text() const;

private:
    void AddKey(std::string_view key);

    std::string fields_;
};

// A line read back: field name to value. Strings are unescaped to UTF-8; numbers, booleans and
// null are kept as written.
using JsonFields = std::map<std::string, std::string>;

// Reads one line as JsonLine writes it: one object of strings, numbers, booleans and null, with
// no space between them. Nothing when the line is anything else: cut short, followed by more,
// nested, or not JSON. A key given twice keeps its last value.
std::optional<JsonFields> ReadJsonLine(std::string_view line);

// The bytes that AddBytes wrote into text as it reads back: each code point as one byte.
// Nothing when text holds a code point beyond U+00FF or is not valid UTF-8.
std::optional<std::string> BytesOf(std::string_view text);

} // namespace nr::base
