/*
 * Computes SHA-256 digests through Qt's QCryptographicHash and writes them as hexadecimal text,
 * with HexOf running the whole sequence for one piece of bytes.
 */
#include "firmware/sha256.h"

#include <QCryptographicHash>

#include <algorithm>

namespace nr::firmware {

Sha256::Sha256() : hash_(std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete
// QCryptographicHash to delete it. A moved-from object holds no hash and must not be fed.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
    hash_->addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

Sha256::Digest Sha256::Finish() {
    const QByteArray result = hash_->result();
    Digest digest;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(result.constData()), digest.size(),
                digest.begin());
    return digest;
}

std::string Sha256::Hex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        // The high half goes first: 0xa3 becomes "a3".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

std::string Sha256::HexOf(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return Hex(hash.Finish());
}

} // namespace nr::firmware
