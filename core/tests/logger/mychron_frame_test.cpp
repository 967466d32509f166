/*
 * Checks the wire format of a frame and the decoder that cuts a byte stream into frames. A frame
 * is a 12-byte header with tag and payload length, the payload, and an 8-byte footer that repeats
 * the tag and holds the checksum. Bytes go in through push, which returns the frames completed by
 * that call and keeps an unfinished rest for the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logger/mychron_client.hpp"
#include "logger/mychron_frame.hpp"

namespace velmora::mychron_frame {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(MychronFrame, EncodesTheHandshakeAndTheOffsetZeroFrame) {
    // The length 8 takes four bytes, low byte first. The checksum is 6 + 8 = 14, stored as 0E 00.
    EXPECT_EQ(Frame::encode(FrameTag::Stcp, hex({0, 0, 0, 0, 6, 8, 0, 0})),
              hex({0x3C, 0x68, 0x53, 0x54, 0x43, 0x50, 0x08, 0, 0, 0, 0, 0x3E, 0, 0, 0, 0, 6, 8, 0, 0, 0x3C, 0x53, 0x54,
                   0x43, 0x50, 0x0E, 0x00, 0x3E}));
    EXPECT_EQ(Frame::encode_u32(FrameTag::Stcp, 0),
              hex({0x3C, 0x68, 0x53, 0x54, 0x43, 0x50, 0x04, 0, 0, 0, 0, 0x3E, 0, 0, 0, 0, 0x3C, 0x53, 0x54, 0x43, 0x50,
                   0, 0, 0x3E}));
    EXPECT_EQ(Frame::encode_u64(FrameTag::Stnc, 1).size(), 28u);
}

TEST(MychronFrame, EmptyPayloadRoundTrips) {
    const Bytes wire = Frame::encode(FrameTag::Stnc, {});
    ASSERT_EQ(wire.size(), 20u);
    EXPECT_EQ(wire[17], 0);
    EXPECT_EQ(wire[18], 0);
    FrameDecoder d(100);
    auto frames = d.push(wire);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ((*frames)[0], (Frame{FrameTag::Stnc, {}}));
}

TEST(MychronFrame, DecodesOneBytePerPushExactlyOnceAndSeveralFramesInOrder) {
    const Bytes a = Frame::encode(FrameTag::Stcp, hex({1, 2, 3}));
    FrameDecoder d(100);
    // Stops before the last byte, so the 23-byte frame takes 22 pushes that return nothing; the
    // push after the loop completes it.
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        auto none = d.push(std::span(a.data() + i, 1));
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty()) << "byte " << i;
    }
    auto last = d.push(std::span(a.data() + a.size() - 1, 1));
    ASSERT_TRUE(last);
    ASSERT_EQ(last->size(), 1u);
    EXPECT_EQ(d.buffered(), 0u);

    Bytes three;
    for (int i = 0; i < 3; ++i) {
        const Bytes f = Frame::encode(i == 1 ? FrameTag::Stnc : FrameTag::Stcp, hex({i}));
        three.insert(three.end(), f.begin(), f.end());
    }
    three.push_back(0x3C);  // the start of a fourth
    // The same decoder carries on after the first frame. Three frames of 21 bytes use 63 of the 64
    // pushed, leaving one buffered.
    auto got = d.push(three);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ((*got)[static_cast<std::size_t>(i)].payload, hex({i}));
    EXPECT_EQ((*got)[1].tag, FrameTag::Stnc);
    EXPECT_EQ(d.buffered(), 1u);
}

struct BadFrame {
    const char* name;
    Bytes bytes;
    std::size_t max_payload;
    std::string text;
};

// Changes its own copy, so kGood stays as it is and calls can be nested to alter several bytes.
Bytes with(Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
}

// The payload fills 12 to 311 and the footer starts at 312, which puts the checksum at 317 and
// 318. Storing 0x2AD4 gives a valid frame.
Bytes ff_payload_frame(std::uint16_t stored) {
    Bytes b = Frame::encode(FrameTag::Stcp, Bytes(300, 0xFF));
    b[12 + 300 + 5] = static_cast<std::uint8_t>(stored & 0xFF);
    b[12 + 300 + 6] = static_cast<std::uint8_t>(stored >> 8);
    return b;
}

// Builds only the header, so a length over the limit has to be refused before any payload arrives.
Bytes header_announcing(std::uint32_t n) {
    return hex({0x3C, 0x68, 'S', 'T', 'C', 'P', static_cast<int>(n & 0xFF), static_cast<int>((n >> 8) & 0xFF),
                static_cast<int>((n >> 16) & 0xFF), static_cast<int>(n >> 24), 0, 0x3E});
}

class MychronFrameErrors : public ::testing::TestWithParam<BadFrame> {};

TEST_P(MychronFrameErrors, AnswersTheFirstFailingCheck) {
    const auto& c = GetParam();
    FrameDecoder d(c.max_payload);
    auto got = d.push(c.bytes);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.text);
    // The bad frame stays: every later push answers the same.
    auto again = d.push(Bytes{0});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), got.error());
}

// 23 bytes: header 0 to 11, payload 12 to 14, footer 15 to 22 with its tag at 16 to 19. The
// indexes in the cases below rest on this layout.
const Bytes kGood = Frame::encode(FrameTag::Stcp, Bytes{1, 2, 3});

// 0xFFFFFFFF plus 20 bytes of header and footer would wrap to 19 in 32 bits, so the limit must
// hold for the length itself. STNC in the footer is a known tag but not the header's. In the
// checksum text, "expected" is the value stored in the frame and "got" is the computed sum.
INSTANTIATE_TEST_SUITE_P(
    Cases, MychronFrameErrors,
    ::testing::Values(
        BadFrame{"wrong_start", hex({0x3C, 'x', 'S', 'T', 'C', 'P', 0, 0, 0, 0, 0, 0x3E}), 100,
                 "invalid AiM frame header"},
        BadFrame{"byte_ten_not_zero", with(kGood, 10, 1), 100, "invalid AiM frame header"},
        BadFrame{"unknown_tag", with(with(with(with(kGood, 2, 'X'), 3, 'X'), 4, 'X'), 5, 'X'), 100,
                 "unsupported AiM frame tag: [88, 88, 88, 88]"},
        BadFrame{"too_large_before_payload", header_announcing(1048577), 1048576,
                 "AiM frame payload is too large: 1048577 bytes"},
        BadFrame{"largest_length_refused_without_wrapping", header_announcing(0xFFFFFFFFu), 16777216,
                 "AiM frame payload is too large: 4294967295 bytes"},
        BadFrame{"bad_footer_start", with(kGood, 15, 0), 100, "invalid AiM frame footer"},
        BadFrame{"bad_footer_end", with(kGood, 22, 0), 100, "invalid AiM frame footer"},
        BadFrame{"footer_tag_stnc", with(with(kGood, 18, 'N'), 19, 'C'), 100,
                 "AiM frame footer tag does not match header tag"},
        BadFrame{"checksum", ff_payload_frame(0x2AD5), 1000, "AiM frame checksum mismatch: expected 0x2ad5, got 0x2ad4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MychronFrame, ElevenHeaderBytesWaitForMore) {
    FrameDecoder d(100);
    // Only the closing byte of the header is absent; too little data means waiting, not an error.
    const Bytes header(kGood.begin(), kGood.begin() + 11);
    auto got = d.push(header);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
}

TEST(MychronFrame, ChecksumOfThreeHundredFfBytes) {
    // 300 * 255 = 76500, or 0x12AD4, of which the low 16 bits are kept.
    EXPECT_EQ(checksum(Bytes(300, 0xFF)), 0x2AD4);
    FrameDecoder d(1000);
    auto ok = d.push(ff_payload_frame(0x2AD4));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 1u);
}

TEST(MychronFrame, ReaderLimits) {
    using mychron_client::TcpFrameReader;
    EXPECT_EQ(TcpFrameReader::make().decoder.max_payload(), 16777216u);
    EXPECT_EQ(TcpFrameReader::with_max_payload(1048576).decoder.max_payload(), 1048576u);
    // A limit above 16777216 is cut down to it, while the smaller one above is kept.
    EXPECT_EQ(TcpFrameReader::with_max_payload(100000000).decoder.max_payload(), 16777216u);
    EXPECT_EQ(TcpFrameReader::make().ignored_frames, 0u);
}

TEST(MychronFrame, ErrorTextsNotReportedByTheDecoder) {
    // push waits on a partial frame and keeps extra bytes as the start of the next, so these two
    // errors are built by hand.
    EXPECT_EQ((FrameCodecError{.kind = FrameCodecError::Kind::Incomplete, .count = 5}).text(),
              "incomplete AiM frame: 5 bytes available");
    EXPECT_EQ((FrameCodecError{.kind = FrameCodecError::Kind::TrailingBytes, .count = 2}).text(),
              "trailing bytes after AiM frame: 2");
}

}  // namespace
}  // namespace velmora::mychron_frame
