#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "firmware/line_store.h"

namespace nr::firmware {

// The first line that holds the marker carries the version stamp in the 12 characters after it.
inline constexpr std::string_view kVersionMarker = "008001085673";
// What the window shows in front of a version, e.g. "NR-6174 Ver  1.02".
inline constexpr std::string_view kVersionPrefix = "NR-6174 Ver  ";

// The value of the hexadecimal digits of text, read from the last to the first; any other
// character is skipped. No overflow check: the result wraps in 32 bits.
std::int32_t HexToInt(std::string_view text);

// The version stamped in the image, without the prefix: "1.02", or "2.01.0A" with a revision.
// Each of the six two-character fields after the marker gives one character (the low 8 bits of
// its value); fields cut short by the end of the line read from what remains, an empty one as 0,
// and such characters of code 0 stay in the text. std::nullopt when no line holds the marker, or
// when the first line that holds it is the last line.
std::optional<std::string> FindStampedVersion(const LineStore& image);

// The version number in a version text as it is shown, so that the device's and the image's
// can be compared: the text after its last "Ver" (the whole text when it has none), without the
// spaces before it, up to the first space or control character. "NR-6174 Ver  1.02" and
// "Ver 1.02" both give "1.02".
std::string PlainVersion(std::string_view shown);

} // namespace nr::firmware
