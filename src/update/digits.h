#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reading numbers from the port and speed boxes. Texts are 8-bit byte strings (Shift-JIS or
// UTF-8 alike: neither uses the bytes of "0" to "9" inside a multi-byte character).
namespace nr::update {

// The decimal digits of text, in order: looks at no more than the first 255 characters and
// stops early at a NUL or a CR. "COM 12" gives "12"; "自動検出" gives "".
std::string DigitsOf(std::string_view text);

// text read as an integer, or fallback when it does not convert. It converts when, after any
// leading spaces (ASCII 0x20 only), it is either an optional "+" or "-" and one or more decimal
// digits with a value in -2147483647..2147483647, or "$" and one or more hexadecimal digits of
// either case whose value fits in 32 bits, with nothing after the digits. A hexadecimal value
// is taken as a 32-bit pattern: "$FFFFFFFF" gives -1.
std::int32_t ReadInteger(std::string_view text, std::int32_t fallback);

// The port number for the port box's text: the low 8 bits of its digits read as an integer,
// 1 when there are no digits or they do not fit. "COM 3" gives 3, "COM" gives 1, "COM 300" 44.
std::uint8_t PortNumberOf(std::string_view portText);

// The rate chosen in the speed box, or std::nullopt for the automatic search: the search runs
// when the whole text reads as 0 or does not convert ("自動検出", "", "19200bps", "9600 ");
// otherwise the rate is the value of the text's digits, 1 when they do not fit.
std::optional<std::int32_t> FixedSpeedOf(std::string_view speedText);

} // namespace nr::update
