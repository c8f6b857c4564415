/*
 * Decodes the one UTF-8 sequence at the front of a text: the lead byte gives the length and the
 * top bits, each continuation byte adds six more, and the value is judged once it is whole.
 */
#include "base/utf8.h"

namespace nr::base {

Utf8Sequence DecodeUtf8(std::string_view text) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    if (text.empty()) {
        return {};
    }
    const auto lead = byte(0);
    Utf8Sequence sequence;
    if (lead < 0x80) {
        return {1, lead};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 could start nothing but overlong forms, so beginning at C2 spares length 2 the
        // check below.
        sequence = {2, lead & 0x1Fu};
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        sequence = {3, lead & 0x0Fu};
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        sequence = {4, lead & 0x07u};
    } else {
        return {};
    }
    if (text.size() < sequence.length) {
        return {};
    }
    for (std::size_t i = 1; i < sequence.length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {};
        }
        sequence.code = (sequence.code << 6) | (byte(i) & 0x3F);
    }
    const char32_t code = sequence.code;
    // E0 80 80 passes the loop with code 0, is below 0x800 and so is refused.
    const bool overlong =
        (sequence.length == 3 && code < 0x800) || (sequence.length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? Utf8Sequence{} : sequence;
}

} // namespace nr::base
