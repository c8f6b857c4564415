#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QCryptographicHash;

namespace nr::firmware {

// SHA-256 over a stream of bytes, fed in pieces of any size (QtCore's implementation, kept out of
// this header so that its callers need no Qt).
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void Update(std::string_view bytes);
    // The digest of everything fed so far; the object must not be fed again afterwards.
    Digest Finish();

    // Lowercase hexadecimal text of a digest.
    static std::string Hex(const Digest& digest);
    // The hexadecimal digest of one piece of bytes.
    static std::string HexOf(std::string_view bytes);

private:
    std::unique_ptr<QCryptographicHash> hash_;
};

} // namespace nr::firmware
