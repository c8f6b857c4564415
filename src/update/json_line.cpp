/*
 * Builds a JSON object as text: each Add writes a key through AddKey and then its value into one
 * growing string, and Text wraps that string in braces. Keys and texts both pass through
 * JsonString, which checks them one UTF-8 sequence at a time. Keys are not compared, so a key
 * added twice appears twice.
 */
#include "update/json_line.h"

#include <cmath>
#include <cstdio>

namespace nr::update {

namespace {

// The length of the valid UTF-8 sequence at the start of text, or 0 when it is not one
// (overlong forms, surrogates and values beyond U+10FFFF are not valid).
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    const auto lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop, which would otherwise read past the end of a truncated sequence.
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Two-byte overlong forms are already out, since leads 0xC0 and 0xC1 are refused above. E0 80
    // 80 passes the lead and continuation checks but decodes to 0, below 0x800, and is caught
    // here.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return overlong || surrogate || value > 0x10FFFF ? 0 : length;
}

} // namespace

std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    while (!text.empty()) {
        const auto length = Utf8SequenceLength(text);
        const char c = text.front();
        if (length == 0) {
            quoted += "\xEF\xBF\xBD"; // U+FFFD
            // Only one byte is dropped, so reading resumes at the next possible lead: E3 81
            // followed by "A" gives two U+FFFD and then "A".
            text.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return quoted + '"';
}

void JsonLine::AddKey(std::string_view key) {
    if (!fields_.empty()) {
        fields_ += ',';
    }
    fields_ += JsonString(key);
    fields_ += ':';
}

JsonLine& JsonLine::Add(std::string_view key, std::string_view text) {
    AddKey(key);
    fields_ += JsonString(text);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, std::int64_t number) {
    AddKey(key);
    fields_ += std::to_string(number);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, double number) {
    AddKey(key);
    // JSON has no infinities or NaN: a figure that is not finite is null.
    if (!std::isfinite(number)) {
        fields_ += "null";
        return *this;
    }
    char text[32];
    // Six significant digits: 1234567.0 is written as 1.23457e+06, which is still a JSON number.
    std::snprintf(text, sizeof text, "%.6g", number);
    fields_ += text;
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
    AddKey(key);
    fields_ += value ? "true" : "false";
    return *this;
}

std::string JsonLine::Text() const {
    return "{" + fields_ + "}\n";
}

} // namespace nr::update
