/*
 * Checks the one-shot functions against known SHA-256 digests, and the incremental Hasher against
 * the one-shot functions. A Hasher is fed through update and read by finish or finish_hex, after
 * which the same object takes a new message.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/sha256.hpp"

namespace velmora::sha256 {
namespace {

TEST(Sha256, KnownDigests) {
    const struct {
        std::string_view input;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.input), c.hex) << c.input;
        Hasher h;
        h.update(c.input);
        EXPECT_EQ(h.finish_hex(), c.hex) << c.input;
    }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    std::vector<std::uint8_t> bytes(1'000'003);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    Hasher h;
    std::size_t pos = 0;
    // Piece sizes run 1, 4, 13, 40, 121 and so on, so the cuts fall at many places within the
    // 64-byte blocks of SHA-256; the last piece is clipped to what is left.
    for (std::size_t piece = 1; pos < bytes.size(); piece = piece * 3 + 1) {
        const std::size_t n = std::min(piece, bytes.size() - pos);
        h.update(std::span(bytes).subspan(pos, n));
        pos += n;
    }
    // An empty update must leave the digest as it was.
    h.update(std::span<const std::uint8_t>{});
    EXPECT_EQ(h.finish(), digest(bytes));
    // finish() starts over: the next message is hashed on its own.
    h.update(std::string_view("abc"));
    EXPECT_EQ(h.finish_hex(), hex(std::string_view("abc")));
}

}  // namespace
}  // namespace velmora::sha256
