#include "base/json_line.h"

#include "base/utf8.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <utility>

namespace nr::base {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The text as valid UTF-8: each byte that is not part of a valid sequence becomes U+FFFD on its
// own (the library would replace a cut sequence with one U+FFFD, and the stored lines have one
// per byte).
std::string ValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    while (!text.empty()) {
        const Utf8Sequence sequence = DecodeUtf8(text);
        if (sequence.length == 0) {
            valid += kReplacement;
            text.remove_prefix(1);
        } else {
            valid += text.substr(0, sequence.length);
            text.remove_prefix(sequence.length);
        }
    }
    return valid;
}

// Each byte as the code point of its value, in UTF-8.
std::string Latin1ToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// A JSON string of valid UTF-8 as the library writes it, with every code point above ASCII as
// \u00XX when asciiOnly. The library writes backspace and form feed as \b and \f and leaves DEL
// as it is; the lines have always had \u0008, \u000c and \u007f, which stored records and
// transcripts hold, so those three are rewritten.
std::string Quoted(std::string utf8, bool asciiOnly) {
    const std::string written = Json(std::move(utf8)).dump(-1, ' ', asciiOnly);
    std::string quoted;
    quoted.reserve(written.size());
    for (std::size_t at = 0; at < written.size(); ++at) {
        const char c = written[at];
        if (c == '\x7F') {
            quoted += "\\u007f";
        } else if (c != '\\') {
            quoted += c;
        } else if (const char escaped = written[++at]; escaped == 'b') {
            quoted += "\\u0008";
        } else if (escaped == 'f') {
            quoted += "\\u000c";
        } else {
            quoted += c;
            quoted += escaped;
        }
    }
    return quoted;
}

std::string QuotedText(std::string_view text) {
    return Quoted(ValidUtf8(text), false);
}

// The lines have no whitespace between their tokens, which the library's parser would skip.
bool HasSpaceOutsideStrings(std::string_view line) {
    bool inString = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (inString) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            return true;
        }
    }
    return false;
}

// Takes the library parser's events for one object of scalars and refuses anything else: a value
// outside an object, a nested object, an array.
class FlatObject final : public Json::json_sax_t {
public:
    JsonFields fields;

    bool null() override { return Value("null"); }
    bool boolean(bool value) override { return Value(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return Value(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return Value(std::to_string(value)); }
    // A fraction or an exponent is kept as written ("-2.5e3"), not as the double it reads as.
    bool number_float(number_float_t /*value*/, const string_t& written) override {
        return Value(written);
    }
    bool string(string_t& text) override { return Value(std::move(text)); }
    bool binary(binary_t& /*bytes*/) override { return false; }
    bool start_object(std::size_t /*elements*/) override { return !std::exchange(opened_, true); }
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t /*elements*/) override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*error*/) override {
        return false;
    }

private:
    bool Value(std::string value) {
        if (!opened_) {
            return false;
        }
        fields[key_] = std::move(value);
        return true;
    }

    bool opened_ = false;
    std::string key_;
};

} // namespace

void JsonLine::AddKey(std::string_view key) {
    if (!fields_.empty()) {
        fields_ += ',';
    }
    fields_ += QuotedText(key);
    fields_ += ':';
}

JsonLine& JsonLine::Add(std::string_view key, std::string_view text) {
    AddKey(key);
    fields_ += QuotedText(text);
    return *this;
}

JsonLine& JsonLine::AddBytes(std::string_view key, std::string_view bytes) {
    AddKey(key);
    fields_ += Quoted(Latin1ToUtf8(bytes), true);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, std::int64_t number) {
    AddKey(key);
    fields_ += Json(number).dump();
    return *this;
}

// The library writes a double in its shortest exact form; these lines give a fixed count of
// decimals, so the fraction is written here.
JsonLine& JsonLine::AddFixed(std::string_view key, double number, int decimals) {
    AddKey(key);
    if (!std::isfinite(number)) {
        fields_ += "null";
        return *this;
    }
    const int length = std::snprintf(nullptr, 0, "%.*f", decimals, number);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, number);
    fields_ += text;
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
    AddKey(key);
    fields_ += Json(value).dump();
    return *this;
}

JsonLine& JsonLine::AddTime(std::string_view key, std::chrono::system_clock::time_point time) {
    // The calendar of <chrono> rather than gmtime_r(), which Windows lacks.
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(time);
    const auto day = std::chrono::floor<std::chrono::days>(milliseconds);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(milliseconds - day);
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int{date.year()},
        unsigned{date.month()}, unsigned{date.day()}, static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
        static_cast<int>(clock.subseconds().count()));
    return Add(key, std::string_view(text));
}

JsonLine& JsonLine::Append(const JsonLine& other) {
    if (!fields_.empty() && !other.fields_.empty()) {
        fields_ += ',';
    }
    fields_ += other.fields_;
    return *this;
}

std::string JsonLine::Text() const {
    return "{" + fields_ + "}\n";
}

std::optional<JsonFields> ReadJsonLine(std::string_view line) {
    if (HasSpaceOutsideStrings(line)) {
        return std::nullopt;
    }
    FlatObject object;
    if (!Json::sax_parse(line.begin(), line.end(), &object)) {
        return std::nullopt;
    }
    return std::move(object.fields);
}

std::optional<std::string> BytesOf(std::string_view text) {
    std::string bytes;
    while (!text.empty()) {
        const Utf8Sequence sequence = DecodeUtf8(text);
        if (sequence.length == 0 || sequence.code > 0xFF) {
            return std::nullopt;
        }
        bytes += static_cast<char>(sequence.code);
        text.remove_prefix(sequence.length);
    }
    return bytes;
}

} // namespace nr::base
