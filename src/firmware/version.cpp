#include "firmware/version.h"

#include "base/number.h"

#include <algorithm>
#include <cstddef>

namespace nr::firmware {
namespace {

constexpr std::size_t kStampLength = 12;
constexpr std::size_t kFieldLength = 2;
constexpr unsigned char kNoRevision = 0x20;

// Like substr, but empty instead of throwing when pos lies past the end.
std::string_view Part(std::string_view text, std::size_t pos, std::size_t count) {
    return text.substr(std::min(pos, text.size()), count);
}

// The character that field `number` (1 to 6) of the stamp stands for: the low 8 bits of its
// value.
char FieldChar(std::string_view stamp, int number) {
    const auto first = static_cast<std::size_t>(number - 1) * kFieldLength;
    return static_cast<char>(HexToInt(Part(stamp, first, kFieldLength)) & 0xFF);
}

} // namespace

std::int32_t HexToInt(std::string_view text) {
    // Unsigned, so that the wrap past 32 bits is defined.
    std::uint32_t result = 0;
    std::uint32_t weight = 1;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        const std::optional<int> digit = base::DigitValue(*it);
        if (!digit) {
            continue;
        }
        result += static_cast<std::uint32_t>(*digit) * weight;
        weight *= 16;
    }
    return static_cast<std::int32_t>(result);
}

std::optional<std::string> FindStampedVersion(const LineStore& image) {
    const std::optional<LinePlace> marker = image.Find(kVersionMarker);
    // The marked line must have another line after it; a marker on the last line gives no version.
    if (!marker || marker->line + 1 == image.Count()) {
        return std::nullopt;
    }
    const std::string_view stamp =
        Part(image.Line(marker->line), marker->column + kVersionMarker.size(), kStampLength);

    std::string version{FieldChar(stamp, 2), '.', FieldChar(stamp, 3), FieldChar(stamp, 4)};
    const char revision = FieldChar(stamp, 5);
    if (static_cast<unsigned char>(revision) != kNoRevision) {
        version += {'.', revision, FieldChar(stamp, 6)};
    }
    return version;
}

std::string PlainVersion(std::string_view shown) {
    constexpr std::string_view kVer = "Ver";
    if (const std::size_t ver = shown.rfind(kVer); ver != std::string_view::npos) {
        shown.remove_prefix(ver + kVer.size());
    }
    const auto isSpace = [](unsigned char c) {
        return c == ' ';
    };
    const auto ends = [](unsigned char c) {
        return c <= ' ' || c == 0x7F;
    };
    const auto begin = std::find_if_not(shown.begin(), shown.end(), isSpace);
    return {begin, std::find_if(begin, shown.end(), ends)};
}

} // namespace nr::firmware
