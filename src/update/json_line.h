#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nr::update {

// One JSON object on one line, built field by field in the order added: the form of the update
// record and of the command's event stream. Texts must be UTF-8; a byte that is not part of a
// valid UTF-8 sequence becomes U+FFFD, so the line is always valid JSON whatever a device sent.
class JsonLine {
public:
    JsonLine& Add(std::string_view key, std::string_view text);
    JsonLine& Add(std::string_view key, const char* text) {
        return Add(key, std::string_view(text));
    }
    JsonLine& Add(std::string_view key, std::int64_t number);
    JsonLine& Add(std::string_view key, int number) { return Add(key, std::int64_t{number}); }
    JsonLine& Add(std::string_view key, double number);
    JsonLine& Add(std::string_view key, bool value);

    // The object followed by a newline.
    std::string Text() const;

private:
    void AddKey(std::string_view key);

    std::string fields_;
};

// text as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

} // namespace nr::update
