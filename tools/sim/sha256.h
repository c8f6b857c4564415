#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nr::sim {

// SHA-256 (FIPS 180-4) over a stream of bytes, fed in pieces of any size.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void Update(std::string_view bytes);
    // The digest of everything fed so far; the object must not be fed again afterwards.
    Digest Finish();

    // Lowercase hexadecimal text of a digest.
    static std::string Hex(const Digest& digest);
    // The hexadecimal digest of one piece of bytes.
    static std::string HexOf(std::string_view bytes);

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t blockUsed_ = 0;
    std::uint64_t totalBytes_ = 0;
};

} // namespace nr::sim
