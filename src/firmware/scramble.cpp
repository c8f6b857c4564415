#include "firmware/scramble.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "firmware/line_store.h"

namespace nr::firmware {
namespace {

// The scrambling key of .sv images: the offset added to the byte at 1-based column c is
// kKey[(c - 1) % kKey.size()]. Changing it makes every existing .sv image unreadable.
constexpr std::array<std::uint8_t, 7> kKey = {5, 12, 3, 9, 14, 1, 7};

// Lines are keyed sixteen bytes at a time: GCC and Clang turn arithmetic on this type into one
// vector instruction where the target has one, and into plain byte arithmetic elsewhere.
using Block = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kBlockSize = sizeof(Block);

Block LoadBlock(const void* bytes) {
    Block block;
    std::memcpy(&block, bytes, kBlockSize);
    return block;
}

void StoreBlock(void* bytes, Block block) {
    std::memcpy(bytes, &block, kBlockSize);
}

// The sixteen offsets from column `phase` on: the key's offsets (direction +1) or their negatives
// modulo 256 (direction -1).
template <int direction, std::size_t... column>
constexpr Block OffsetsFrom(std::size_t phase, std::index_sequence<column...>) {
    return Block{static_cast<std::uint8_t>(direction * kKey[(phase + column) % kKey.size()])...};
}

// A block's offsets by the phase of its first column in the key. Whole blocks rather than a byte
// table: the compiler loads each as one vector constant.
template <int direction>
constexpr auto kBlockOffsets = [] {
    std::array<Block, kKey.size()> blocks{};
    for (std::size_t phase = 0; phase < blocks.size(); ++phase) {
        blocks[phase] = OffsetsFrom<direction>(phase, std::make_index_sequence<kBlockSize>());
    }
    return blocks;
}();

// Inline, so that descrambling an image is one loop over its lines rather than a call per line.
template <int direction> inline void ApplyKey(std::span<char> line) {
    constexpr auto& kOffsets = kBlockOffsets<direction>;
    char* const bytes = line.data();
    const std::size_t size = line.size();
    if (size < kBlockSize) {
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) + kOffsets[0][i]);
        }
        return;
    }
    // The last 16 bytes are keyed first, from the bytes as they are, and stored last: the
    // blocks before them may overlap them and have stored the same values there by then.
    const std::size_t tailAt = size - kBlockSize;
    const Block tail = LoadBlock(bytes + tailAt) + kOffsets[tailAt % kKey.size()];
    for (std::size_t at = 0, phase = 0; at < tailAt; at += kBlockSize) {
        StoreBlock(bytes + at, LoadBlock(bytes + at) + kOffsets[phase]);
        phase += kBlockSize % kKey.size();
        if (phase >= kKey.size()) {
            phase -= kKey.size();
        }
    }
    StoreBlock(bytes + tailAt, tail);
}

} // namespace

std::string ScrambleLine(std::string_view plain) {
    std::string scrambled(plain);
    ApplyKey<+1>(scrambled);
    return scrambled;
}

std::string DescrambleLine(std::string_view scrambled) {
    std::string plain(scrambled);
    ApplyKey<-1>(plain);
    return plain;
}

void AnTextConv(LineStore& store) {
    store.ChangeEachLine([](std::span<char> line) { ApplyKey<-1>(line); });
}

} // namespace nr::firmware
