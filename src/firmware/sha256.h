#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nr::firmware {

// SHA-256 (FIPS 180-4) over a stream of bytes, fed in pieces of any size.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;
    using State = std::array<std::uint32_t, 8>;
    // Compresses count 64-byte blocks into the state.
    using Compressor = void (*)(State& state, const std::uint8_t* blocks, std::size_t count);

    // kBest uses the processor's SHA extensions where it has them (x86-64), and the plain rounds
    // otherwise; kPortable always the plain rounds. Both give the same digests.
    enum class Engine { kBest, kPortable };

    explicit Sha256(Engine engine = Engine::kBest);
    void Update(std::string_view bytes);
    // The digest of everything fed so far; the object must not be fed again afterwards.
    Digest Finish();

    // Lowercase hexadecimal text of a digest.
    static std::string Hex(const Digest& digest);
    // The hexadecimal digest of one piece of bytes.
    static std::string HexOf(std::string_view bytes);

private:
    State state_;
    Compressor compress_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t blockUsed_ = 0;
    std::uint64_t totalBytes_ = 0;
};

} // namespace nr::firmware
