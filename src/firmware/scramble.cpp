#include "firmware/scramble.h"

#include <array>
#include <cstdint>

#include "firmware/line_store.h"

namespace nr::firmware {
namespace {

// The scrambling key of .sv images: the offset added to the byte at 1-based column c is
// kKey[(c - 1) % kKey.size()]. Changing it makes every existing .sv image unreadable.
constexpr std::array<std::uint8_t, 7> kKey = {5, 12, 3, 9, 14, 1, 7};

// Adds (direction +1) or subtracts (direction -1) the key, modulo 256, column by column.
std::string ApplyKey(std::string_view text, int direction) {
    std::string result(text);
    for (std::size_t i = 0; i < result.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(result[i]);
        result[i] =
            static_cast<char>(static_cast<std::uint8_t>(byte + direction * kKey[i % kKey.size()]));
    }
    return result;
}

} // namespace

std::string ScrambleLine(std::string_view plain) {
    return ApplyKey(plain, +1);
}

std::string DescrambleLine(std::string_view scrambled) {
    return ApplyKey(scrambled, -1);
}

void AnTextConv(LineStore& store) {
    for (std::size_t i = 0; i < store.Count(); ++i) {
        store.SetLine(i, DescrambleLine(store.Line(i)));
    }
}

} // namespace nr::firmware
