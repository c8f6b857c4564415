#include "sim/noise.h"

#include <array>
#include <string_view>

namespace nr::sim {
namespace {

// A small linear congruential generator: noise only has to look irregular and be repeatable.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : state_(seed) {}
    std::uint32_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 16;
    }

private:
    std::uint32_t state_;
};

} // namespace

std::string LineGarbage(std::size_t count, std::uint32_t seed) {
    static constexpr std::array<unsigned char, 8> kCut = {0xff, 0xfe, 0xfc, 0xf8,
                                                          0xf0, 0xe0, 0xc0, 0x80};
    Lcg random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(kCut[random.Next() % kCut.size()]);
    }
    return bytes;
}

std::string NoiseText(std::size_t count) {
    static constexpr std::string_view kAlphabet = "0123456789abcdef .-_~#+=*";
    constexpr std::size_t kLineLength = 64; // 62 characters, then CR LF
    Lcg random(0x6174);
    std::string text(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t column = i % kLineLength;
        if (column == kLineLength - 2) {
            text[i] = '\r';
        } else if (column == kLineLength - 1) {
            text[i] = '\n';
        } else {
            text[i] = kAlphabet[random.Next() % kAlphabet.size()];
        }
    }
    return text;
}

std::string ChatterLine(std::size_t index, bool withNul) {
    static constexpr std::array<std::string_view, 3> kPlain = {"#sys tick 0001 ok", "~ link idle ~",
                                                               "[diag] temp 23C"};
    // The NUL bytes sit inside the text, as a device with a stray zero in its buffer sends them.
    static constexpr std::array<std::string_view, 3> kWithNul = {
        std::string_view("#sys\0tick 0001\0ok", 17), std::string_view("~ link\0idle ~", 13),
        std::string_view("[diag]\0temp 23C", 15)};
    const std::string_view text = (withNul ? kWithNul : kPlain)[index % kPlain.size()];
    return "\r\n" + std::string(text) + "\r\n";
}

} // namespace nr::sim
