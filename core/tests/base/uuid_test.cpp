/*
 * Covers reading UUID text, the builders for versions 4, 7 and 8, and the version and variant
 * bits. Accepted text parses to bytes and prints back in one lowercase hyphenated form, which
 * canonical gives directly from text. The builders overwrite the version and variant bits of their
 * input, so expected values differ from the raw input in those places.
 */
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "base/uuid.hpp"

namespace velmora {
namespace {

constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ReadsTheFourFormsInEitherCase) {
    const char* forms[] = {
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e55044-10B1-426f-9247-Bb680e5fE0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "67E5504410B1426F9247BB680E5FE0C8",
    };
    for (const char* f : forms) {
        const auto u = uuid::parse(f);
        // Stops before the dereference below when a form is refused.
        ASSERT_TRUE(u) << f;
        EXPECT_EQ(u->to_string(), kId) << f;
        EXPECT_EQ(uuid::canonical(f), kId) << f;
    }
}

// The whole string must match, with no trimming and no partial reading. Length alone does not
// decide: the row with the plus sign has the right 36 characters, and a general number parser
// would accept that sign.
TEST(Uuid, RefusesEverythingElse) {
    const char* bad[] = {
        "",
        "67e55044-10b1-426f-9247-bb680e5fe0c",      // 35
        "67e55044-10b1-426f-9247-bb680e5fe0c80",    // 37
        "67e5504410b1426f9247bb680e5fe0c",          // 31 digits
        "67e5504410b1426f9247bb680e5fe0c8a",        // 33 digits
        "67e55044-10b1-426f-9247-bb680e5fe0cg",     // not hex
        "67e5504410b1-426f-9247-bb680e5fe0c8--",    // hyphens misplaced
        "67e55044-10b1426f-9247-bb680e5fe0c8-",
        "{67e5504410b1426f9247bb680e5fe0c8}",       // braces hold the hyphenated form only
        "{67e55044-10b1-426f-9247-bb680e5fe0c8",
        "{123e4567-e89b-12d3-a456-426614174000x",   // 38 characters without the closing brace
        "{67e55044-10b1-426f-9247-bb680e5fe0c8{",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8 ",
        "x67e55044-10b1-426f-9247-bb680e5fe0c8}",   // no opening brace
        "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
        "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
        "urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "uri:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        " 67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
        "+7e55044-10b1-426f-9247-bb680e5fe0c8",
        "0x7e5504410b1426f9247bb680e5fe0c8",
    };
    for (const char* b : bad) {
        EXPECT_FALSE(uuid::parse(b)) << b;
        EXPECT_EQ(uuid::canonical(b), std::nullopt) << b;
    }
}

TEST(Uuid, VersionEightFromSha256) {
    // The first 16 bytes of the digest are kept, then marked. The digest of abc starts ba7816bf
    // 8f01cfea 414140de: cfea becomes 8fea for version 8, and 4141 becomes 8141 because the top
    // two bits are set to 10.
    const auto u = uuid::v8_from_sha256(std::string_view("abc"));
    EXPECT_EQ(u.to_string(), "ba7816bf-8f01-8fea-8141-40de5dae2223");
    EXPECT_EQ(u.version(), 8);
    EXPECT_EQ(u.variant(), UuidVariant::Rfc);
    EXPECT_EQ(uuid::v8_from_sha256(std::string_view("a\nb")), uuid::v8_from_sha256(std::string_view("a\nb")));
    // The newline counts as content, so it must not be dropped before hashing.
    EXPECT_NE(uuid::v8_from_sha256(std::string_view("a\nb")), uuid::v8_from_sha256(std::string_view("ab")));
}

TEST(Uuid, VersionSevenLayout) {
    // The example of RFC 9562, appendix A.6.
    EXPECT_EQ(uuid::v7_from(0x017F22E279B0, 0xCC3, 0x18C4DC0C0C07398F).to_string(),
              "017f22e2-79b0-7cc3-98c4-dc0c0c07398f");
    // Bits beyond 12 and 62 are ignored; times below 0 and past 48 bits stop at the ends.
    EXPECT_EQ(uuid::v7_from(-5, 0xFFFF, ~std::uint64_t{0}).to_string(), "00000000-0000-7fff-bfff-ffffffffffff");
    // Keeping only the low 48 bits of 1 << 50 would give time 0 and sort a far future id first;
    // clamping keeps it last.
    EXPECT_EQ(uuid::v7_from(std::int64_t{1} << 50, 0, 0).to_string(), "ffffffff-ffff-7000-8000-000000000000");
    const auto a = uuid::v7(1'700'000'000'000);
    const auto b = uuid::v7(1'700'000'000'001);
    EXPECT_EQ(a.version(), 7);
    EXPECT_EQ(a.variant(), UuidVariant::Rfc);
    // The time fills the leading bytes, so one millisecond decides the order whatever the
    // remaining bits are. Text sorts the same way because hyphens sit at fixed places and
    // lowercase hex digits sort by value.
    EXPECT_LT(a, b);
    EXPECT_LT(a.to_string(), b.to_string());
}

TEST(Uuid, VersionFourIsRandom) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        const auto u = uuid::v4();
        EXPECT_EQ(u.version(), 4);
        EXPECT_EQ(u.variant(), UuidVariant::Rfc);
        // insert reports false for a duplicate, and with 122 random bits a repeat among 100 ids is
        // practically impossible. The set also exercises the hash of Uuid.
        EXPECT_TRUE(seen.insert(u).second);
    }
}

TEST(Uuid, Variants) {
    Uuid u;
    EXPECT_TRUE(u.is_nil());
    EXPECT_EQ(u.version(), 0);
    // The variant is read from the leading bits of byte 8: 0, 10, 110 or 111. The rows hold the
    // lowest and highest byte of each group, so a boundary off by one shows up.
    const struct {
        std::uint8_t byte8;
        UuidVariant variant;
    } cases[] = {{0x00, UuidVariant::Ncs},       {0x7f, UuidVariant::Ncs},    {0x80, UuidVariant::Rfc},
                 {0xbf, UuidVariant::Rfc},       {0xc0, UuidVariant::Microsoft}, {0xdf, UuidVariant::Microsoft},
                 {0xe0, UuidVariant::Future},    {0xff, UuidVariant::Future}};
    for (const auto& c : cases) {
        u.bytes[8] = c.byte8;
        EXPECT_EQ(u.variant(), c.variant) << int(c.byte8);
    }
    // Byte 8 is still 0xff from the last row, and one nonzero byte is enough to make the id not
    // nil.
    EXPECT_FALSE(u.is_nil());
}

}  // namespace
}  // namespace velmora
