#pragma once

#include <cstddef>
#include <string_view>

namespace nr::base {

// The code point of the valid UTF-8 sequence at the start of text and its length in bytes;
// length 0 when it is not one (overlong forms, surrogates and values beyond U+10FFFF are not
// valid) or text is empty.
struct Utf8Sequence {
    std::size_t length = 0;
    char32_t code = 0;
};

Utf8Sequence DecodeUtf8(std::string_view text);

} // namespace nr::base
