/*
 * Checks Sha256 against known digests through both of its ways in: HexOf for a whole message, and
 * Update calls closed by Finish, whose result Hex turns into text. The tests vary the message
 * length, the size of the pieces fed and the reuse of one hash object by assignment.
 */
#include "firmware/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace nr::firmware {
namespace {

struct Vector {
    // The digest is written as 64 lowercase hex digits, and the comparison is exact.
    std::string message;
    std::string digest;
};

// Published test vectors, and lengths around the 55/56/64-byte padding boundaries.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    {std::string(1'000'000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, MatchesKnownDigests) {
    for (const Vector& vector : kVectors) {
        SCOPED_TRACE("message of " + std::to_string(vector.message.size()) + " bytes");
        EXPECT_EQ(Sha256::HexOf(vector.message), vector.digest);
        Sha256 hash;
        hash.Update(vector.message);
        EXPECT_EQ(Sha256::Hex(hash.Finish()), vector.digest);
    }
}

// The message is 768 bytes, each byte value three times, so it spans several 64-byte blocks.
TEST(Sha256, GivesTheSameDigestWhateverThePiecesAndBytesAbove0x7F) {
    std::string message;
    for (int round = 0; round < 3; ++round) {
        for (int byte = 0; byte < 256; ++byte) {
            message += static_cast<char>(byte);
        }
    }
    const std::string expected = "f3a25aa93aa2fbba28d79260535bbd6a5eb0fc1c24a8b0f04e12b484c1dfe363";
    for (const std::size_t piece : {1u, 3u, 63u, 64u, 65u, 129u, 1000u}) {
        Sha256 hash;
        // An empty piece must leave the digest unchanged.
        hash.Update("");
        for (std::size_t at = 0; at < message.size(); at += piece) {
            // substr cuts the last piece to what is left; with a piece of 1000 the whole message
            // goes in at once.
            hash.Update(std::string_view(message).substr(at, piece));
        }
        EXPECT_EQ(Sha256::Hex(hash.Finish()), expected) << "pieces of " << piece;
    }
}

// The simulator starts each image's hash afresh by assigning a new one to the old.
TEST(Sha256, AHashAssignedAfreshForgetsWhatTheOldOneWasFed) {
    Sha256 hash;
    hash.Update("abc");
    // The checks here pick vectors by index, 1 for "abc" and 0 for the empty message, so the order
    // of kVectors matters.
    EXPECT_EQ(Sha256::Hex(hash.Finish()), kVectors[1].digest);
    hash = Sha256();
    EXPECT_EQ(Sha256::Hex(hash.Finish()), kVectors[0].digest);
    hash = Sha256();
    hash.Update("ab");
    hash.Update("c");
    EXPECT_EQ(Sha256::Hex(hash.Finish()), kVectors[1].digest);
}

} // namespace
} // namespace nr::firmware
