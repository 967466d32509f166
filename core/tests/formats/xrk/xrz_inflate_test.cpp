/*
 * Feeds zlib streams built in memory to the inflater and checks both what comes out and how bad
 * input is refused. inflate_xrz returns the whole content or an XrzInflateError, whose text is
 * compared word for word. inflate_xrz_into returns the inflated size and leaves the opening bytes
 * in the caller's vector.
 */
#include <gtest/gtest.h>

#include "support/xrk_builder.hpp"
#include "support/zlib_builder.hpp"
#include "formats/xrk/xrz_inflate.hpp"

namespace velmora::xrz_inflate {
namespace {

using test_support::ByteVec;
using Kind = XrzInflateError::Kind;

TEST(XrzInflate, RoundTripsAnXrkFile) {
    ByteVec xrk = test_support::XrkBuilder().text("TMD", "2024-05-06").bytes();
    auto r = inflate_xrz(test_support::zlib_compress(xrk));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, xrk);
    std::vector<std::uint8_t> prefix;
    // The returned size counts the whole content, while the vector ends up with only the first
    // five bytes.
    EXPECT_EQ(inflate_xrz_into(test_support::zlib_compress(xrk), prefix), xrk.size());
    EXPECT_EQ(prefix, test_support::bytes_of("<hCNF"));
}

TEST(XrzInflate, Refusals) {
    ByteVec xrk = test_support::XrkBuilder().text("TMD", "2024-05-06").bytes();
    ByteVec stream = test_support::zlib_compress(xrk);
    ByteVec trailing = stream;
    trailing.push_back(0);
    // A zlib stream ends with a 4-byte Adler-32 checksum, so dropping 6 bytes also removes the end
    // of the deflate data.
    ByteVec cut(stream.begin(), stream.end() - 6);
    ByteVec corrupt = stream;
    // Byte 5 lies behind the 2-byte zlib header, so the header still reads correctly and the
    // damage is met later.
    corrupt[5] ^= 0xFF;
    struct Case {
        const char* name;
        ByteVec input;
        const char* text;
    };
    const Case cases[] = {
        {"empty", {}, "xrz stream ends before its end"},
        {"one byte after the stream", trailing, "xrz stream is followed by 1 more bytes"},
        {"cut short", cut, "xrz stream ends before its end"},
        {"raw deflate without the zlib header", test_support::raw_deflate(xrk), "xrz stream is not valid zlib"},
        {"plain XRK bytes", xrk, "xrz stream is not valid zlib"},
        {"corrupt data", corrupt, "xrz stream is not valid zlib"},
    };
    for (const auto& c : cases) {
        auto r = inflate_xrz(c.input);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
}

TEST(XrzInflate, TrailingBytesCountEverythingAfterTheStream) {
    ByteVec stream = test_support::zlib_compress(ByteVec(100, 7));
    stream.resize(stream.size() + 200'000, 0xAB);  // spans several input slices
    auto r = inflate_xrz(stream);
    // For TrailingBytes the size field is the number of bytes left over, here all 200,000 that
    // were appended.
    EXPECT_EQ(r.error(), (XrzInflateError{Kind::TrailingBytes, 200'000, 0, {}}));
}

TEST(XrzInflate, LimitIsInclusive) {
    ByteVec stream = test_support::zlib_zeros(300'000);
    EXPECT_EQ(inflate_xrz(stream, 300'000)->size(), 300'000u);
    auto over = inflate_xrz(stream, 299'999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, Kind::TooLarge);
    // Only a lower bound is fixed for the reported size, so the expected text below is built from
    // the reported value.
    EXPECT_GT(over.error().size, 299'999u);
    EXPECT_EQ(over.error().text(), "inflated size " + std::to_string(over.error().size) + " exceeds 299999 byte limit");
}

TEST(XrzInflate, TheRealLimitIs200MiB) {
    // The boundary itself is shown at a small limit above; inflating 200 MiB here would only slow the suite.
    EXPECT_EQ(kInflateLimit, 209'715'200u);
    std::vector<std::uint8_t> prefix;
    EXPECT_EQ(inflate_xrz_into(test_support::zlib_zeros(1'000'000), prefix), 1'000'000u);
}

TEST(XrzInflate, ShortStreamsKeepAShortPrefix) {
    // The vector starts filled to show that old content is replaced, not appended to.
    std::vector<std::uint8_t> prefix{1, 2, 3};
    EXPECT_EQ(inflate_xrz_into(test_support::zlib_compress(test_support::bytes_of("<hC")), prefix), 3u);
    EXPECT_EQ(prefix, test_support::bytes_of("<hC"));
}

TEST(XrzInflate, IoErrorText) {
    EXPECT_EQ((XrzInflateError{Kind::Io, 0, 0, "disk gone"}).text(), "io error during inflation: disk gone");
}

}  // namespace
}  // namespace velmora::xrz_inflate
