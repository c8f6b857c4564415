#include "base/json_line.h"

#include "base/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace nr::base {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

void AppendUtf8(std::string& out, char32_t code) {
    const auto add = [&](unsigned value) {
        out.push_back(static_cast<char>(value));
    };
    if (code < 0x80) {
        add(code);
    } else if (code < 0x800) {
        add(0xC0 | (code >> 6));
        add(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        add(0xE0 | (code >> 12));
        add(0x80 | ((code >> 6) & 0x3F));
        add(0x80 | (code & 0x3F));
    } else {
        add(0xF0 | (code >> 18));
        add(0x80 | ((code >> 12) & 0x3F));
        add(0x80 | ((code >> 6) & 0x3F));
        add(0x80 | (code & 0x3F));
    }
}

void AppendCodeEscape(std::string& out, unsigned code) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out += escape;
}

// One ASCII character inside a JSON string.
void AppendAscii(std::string& out, char c) {
    switch (c) {
    case '"':
    case '\\':
        out += '\\';
        out += c;
        return;
    case '\r':
        out += "\\r";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            AppendCodeEscape(out, static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
}

std::string QuotedText(std::string_view text) {
    std::string quoted = "\"";
    while (!text.empty()) {
        const Utf8Sequence sequence = DecodeUtf8(text);
        if (sequence.length == 0) {
            quoted += kReplacement;
            text.remove_prefix(1);
            continue;
        }
        if (sequence.length == 1) {
            AppendAscii(quoted, text.front());
        } else {
            quoted += text.substr(0, sequence.length);
        }
        text.remove_prefix(sequence.length);
    }
    return quoted + '"';
}

std::string QuotedBytes(std::string_view bytes) {
    std::string quoted = "\"";
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80) {
            AppendAscii(quoted, c);
        } else {
            AppendCodeEscape(quoted, static_cast<unsigned char>(c));
        }
    }
    return quoted + '"';
}

// JSON's number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, the whole of text.
bool IsJsonNumber(std::string_view text) {
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        return at - start;
    };
    const auto take = [&](std::string_view any) {
        if (at < text.size() && any.find(text[at]) != std::string_view::npos) {
            ++at;
            return true;
        }
        return false;
    };
    take("-");
    const std::size_t whole = at;
    if (digits() == 0 || (text[whole] == '0' && at - whole > 1)) {
        return false;
    }
    if (take(".") && digits() == 0) {
        return false;
    }
    if (take("eE")) {
        take("+-");
        if (digits() == 0) {
            return false;
        }
    }
    return at == text.size();
}

// Reads one flat object, as JsonLine writes it, from the start of a line to its end.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<JsonFields> Object() {
        JsonFields fields;
        if (!Take('{')) {
            return std::nullopt;
        }
        if (!Peek('}')) {
            do {
                std::optional<std::string> key = String();
                if (!key || !Take(':')) {
                    return std::nullopt;
                }
                std::optional<std::string> value = Peek('"') ? String() : Bare();
                if (!value) {
                    return std::nullopt;
                }
                fields[std::move(*key)] = std::move(*value);
            } while (Take(','));
        }
        return Take('}') && at_ == text_.size() ? std::optional(std::move(fields)) : std::nullopt;
    }

private:
    bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
    bool Take(char c) {
        if (!Peek(c)) {
            return false;
        }
        ++at_;
        return true;
    }

    // A number, a boolean or null: what stands up to the next comma or brace.
    std::optional<std::string> Bare() {
        const std::size_t end = std::min(text_.find_first_of(",}", at_), text_.size());
        const std::string_view value = text_.substr(at_, end - at_);
        if (value != "true" && value != "false" && value != "null" && !IsJsonNumber(value)) {
            return std::nullopt;
        }
        at_ = end;
        return std::string(value);
    }

    std::optional<std::string> String() {
        if (!Take('"')) {
            return std::nullopt;
        }
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return std::nullopt; // JSON escapes every control character in a string
            }
            if (c != '\\') {
                out += c;
            } else if (!Escape(out)) {
                return std::nullopt;
            }
        }
        return std::nullopt; // no closing quote
    }

    bool Escape(std::string& out) {
        if (at_ == text_.size()) {
            return false;
        }
        const char c = text_[at_++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            return CodePoint(out);
        default:
            return false;
        }
    }

    std::optional<char32_t> Hex4() {
        unsigned code = 0;
        const char* digits = text_.data() + at_;
        const char* end = text_.data() + std::min(text_.size(), at_ + 4);
        const auto [stop, error] = std::from_chars(digits, end, code, 16);
        if (error != std::errc() || stop != digits + 4) {
            return std::nullopt;
        }
        at_ += 4;
        return code;
    }

    // \uXXXX, a surrogate pair as one code point; a lone surrogate is refused.
    bool CodePoint(std::string& out) {
        std::optional<char32_t> code = Hex4();
        if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) {
            return false;
        }
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!Take('\\') || !Take('u')) {
                return false;
            }
            const std::optional<char32_t> low = Hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                return false;
            }
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        AppendUtf8(out, *code);
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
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
    fields_ += QuotedBytes(bytes);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, std::int64_t number) {
    AddKey(key);
    fields_ += std::to_string(number);
    return *this;
}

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
    fields_ += value ? "true" : "false";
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
    return Reader(line).Object();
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
