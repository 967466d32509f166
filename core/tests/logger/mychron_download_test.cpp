/*
 * Checks the steps of fetching one file from the logger, without a connection. Set-up and request
 * frames are compared by their bytes or checksums. For the reply, is_file_data_payload decides
 * whether a payload is the chunk that continues the file, append_file_data joins a chunk to the
 * bytes held so far, and check_xrz_to_xrk tests the finished file. Both chunk functions read a
 * four-byte offset in front of the data, which the chunk helper builds.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "logger/mychron_download.hpp"
#include "support/logger_files.hpp"
#include "support/zlib_builder.hpp"

namespace velmora::mychron_client {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The offset goes first, low byte first: 1000 becomes E8 03 00 00.
Bytes chunk(std::uint32_t offset, Bytes data) {
    Bytes out = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                 static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24)};
    // Byte by byte: g++ 12 misreads a range insert into this four-byte vector.
    for (std::uint8_t b : data) out.push_back(b);
    return out;
}

// A frame ends with the checksum, low byte first, and one closing byte, so in a 28-byte frame it
// sits at 25 and 26.
std::uint16_t stored_checksum(const Bytes& frame) {
    return static_cast<std::uint16_t>(frame[frame.size() - 3] | (frame[frame.size() - 2] << 8));
}

TEST(MychronDownload, SetUpSteps) {
    const auto steps = download_setup_steps();
    ASSERT_EQ(steps.size(), 6u);
    const std::vector<std::size_t> answers = {3, 3, 2, 2, 3, 3};
    const std::vector<std::uint16_t> sums = {0x0006, 0x0056, 0x0450, 0x0450, 0x0005, 0x000B};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(steps[i].answers, answers[i]) << i;
        // ASSERT stops the test before frames[0] is read from an empty list. Steps 2 and 3 have
        // one frame; the others add a second that carries a 32-bit zero.
        ASSERT_EQ(steps[i].frames.size(), i == 2 || i == 3 ? 1u : 2u) << i;
        EXPECT_EQ(stored_checksum(steps[i].frames[0]), sums[i]) << i;
        if (steps[i].frames.size() == 2) {
            EXPECT_EQ(steps[i].frames[1], mychron_frame::Frame::encode_u32(mychron_frame::FrameTag::Stcp, 0));
        }
    }
    EXPECT_EQ(steps[2].frames[0], steps[3].frames[0]);
}

TEST(MychronDownload, FileAndOffsetRequests) {
    auto frame = file_request_frame("1:/mem/a.xrz");
    ASSERT_TRUE(frame);
    // 12 header bytes, a 64-byte block and 8 footer bytes.
    ASSERT_EQ(frame->size(), 84u);
    const Bytes block(frame->begin() + 12, frame->begin() + 76);
    EXPECT_EQ(Bytes(block.begin() + 8, block.begin() + 12), (Bytes{0x02, 0x00, 0x04, 0x00}));
    EXPECT_EQ(block[24], 0x01);
    EXPECT_EQ(std::string(block.begin() + 32, block.begin() + 44), "1:/mem/a.xrz");
    EXPECT_EQ(block[44], 0);
    // The checksum is the sum of the block's bytes: the path gives 1019, and 2, 4 and 1 bring it
    // to 1026, or 0x0402. This also proves that the rest of the block is zero.
    EXPECT_EQ(stored_checksum(*frame), 0x0402);
    // The path field is the last 32 bytes of the block. A path of 32 fills it with no zero at the
    // end, and one of 33 is refused, not cut.
    const std::string full(32, 'p');
    auto exact = file_request_frame(full);
    ASSERT_TRUE(exact);
    EXPECT_EQ(std::string(exact->begin() + 44, exact->begin() + 76), full);
    EXPECT_EQ(file_request_frame(full + "p").error().text(),
              "MyChron file path is too long for STNC request: " + full + "p");

    EXPECT_EQ(*offset_request_frame(0), (Bytes{0x3C, 0x68, 'S', 'T', 'C', 'P', 8, 0, 0, 0, 0, 0x3E, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0x3C, 'S', 'T', 'C', 'P', 0, 0, 0x3E}));
    auto at4096 = offset_request_frame(4096);
    EXPECT_EQ(Bytes(at4096->begin() + 12, at4096->begin() + 20), (Bytes{0, 0x10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(stored_checksum(*at4096), 0x0010);
    // The payload is eight bytes long, yet values stop at 4294967295, the most a four-byte chunk
    // offset can hold.
    EXPECT_TRUE(offset_request_frame(4294967295u));
    EXPECT_EQ(offset_request_frame(4294967296u).error().text(), "invalid MyChron expected file size: 4294967296");
}

struct ChunkCase {
    const char* name;
    Bytes payload;
    std::uint64_t received;
    std::uint64_t expected;
    std::optional<bool> wanted;  // none: an error
};

class MychronDownloadChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(MychronDownloadChunks, RecognisesTheNextChunk) {
    const auto& c = GetParam();
    auto got = is_file_data_payload(c.payload, c.received, c.expected);
    if (!c.wanted) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), "MyChron file data is outside expected file length: offset 1000, len 501, expected 1500");
        return;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *c.wanted);
}

// A chunk at offset 0 must open with a zlib header: the low four bits of the first byte are 8, and
// the two bytes as a big-endian number divide by 31. 0x789C is 31 * 996, 0x789D is one more, and
// 0x7918 is 31 * 1000 but its low bits are 9. Later chunks need no header, so 1, 2, 3 passes. A
// wrong offset is just false, while data ending at 1501 of 1500 is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, MychronDownloadChunks,
    ::testing::Values(ChunkCase{"zlib_start", chunk(0, {0x78, 0x9C, 1}), 0, 100, true},
                      ChunkCase{"not_a_multiple_of_31", chunk(0, {0x78, 0x9D, 1}), 0, 100, false},
                      ChunkCase{"cmf_only", chunk(0, {0x78}), 0, 100, false},
                      ChunkCase{"not_deflate", chunk(0, {0x79, 0x18, 1}), 0, 100, false},
                      ChunkCase{"short", Bytes{0, 0, 0, 0}, 0, 100, false},
                      ChunkCase{"other_offset", chunk(5, {0x78, 0x9C}), 0, 100, false},
                      ChunkCase{"older_chunk", chunk(500, {1, 2, 3}), 1000, 1500, false},
                      ChunkCase{"next_chunk", chunk(1000, {1, 2, 3}), 1000, 1500, true},
                      ChunkCase{"past_expected", chunk(1000, Bytes(501, 7)), 1000, 1500, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MychronDownload, JoinsChunks) {
    Bytes held(1000);
    std::iota(held.begin(), held.end(), 0);
    auto file = held;
    ASSERT_TRUE(append_file_data(file, chunk(1000, {1, 2}), 2000));
    EXPECT_EQ(file.size(), 1002u);
    file = held;
    // With 1000 bytes held, a chunk at 1200 would leave a hole, so it is refused.
    EXPECT_EQ(append_file_data(file, chunk(1200, {1}), 2000).error().text(),
              "missing MyChron file data bytes from 1000 through 1200");
    // Ten bytes that repeat 990 to 999, then ten new ones: only the new ones are added, giving
    // 1010.
    Bytes overlap(held.begin() + 990, held.end());
    overlap.insert(overlap.end(), 10, 0xAA);
    ASSERT_TRUE(append_file_data(file, chunk(990, overlap), 2000));
    EXPECT_EQ(file.size(), 1010u);
    EXPECT_EQ(file.back(), 0xAA);
    file = held;
    Bytes differs = overlap;
    // Index 2 of a chunk at 990 is file offset 992. The size check below shows that nothing is
    // appended when the overlap conflicts.
    differs[2] ^= 0xFF;
    EXPECT_EQ(append_file_data(file, chunk(990, differs), 2000).error().text(),
              "conflicting MyChron file data at byte offset 992");
    EXPECT_EQ(file.size(), 1000u);
    EXPECT_EQ(append_file_data(file, Bytes{0, 0, 0, 0}, 2000).error().text(),
              "invalid MyChron file data payload: 4 bytes");
    ASSERT_TRUE(append_file_data(file, chunk(10, Bytes(held.begin() + 10, held.begin() + 20)), 2000));
    EXPECT_EQ(file, held);  // wholly inside and equal: nothing changes
    EXPECT_EQ(append_file_data(file, chunk(1000, Bytes(1001, 1)), 2000).error().text(),
              "MyChron file data is outside expected file length: offset 1000, len 1001, expected 2000");
}

TEST(MychronDownload, WholeFileCheck) {
    const auto xrk = test_support::synthetic_xrk({});
    EXPECT_TRUE(check_xrz_to_xrk(test_support::zlib_compress(xrk)));
    const std::string other = "<hXYZ and more";
    EXPECT_EQ(check_xrz_to_xrk(test_support::zlib_compress(std::span(reinterpret_cast<const std::uint8_t*>(other.data()),
                                                                      other.size())))
                  .error()
                  .text(),
              "inflated MyChron .xrk does not start with <hCNF");
    // Shorter than the five-byte start it is compared with, so the length matters as well as the
    // content.
    const Bytes three = {'<', 'h', 'C'};
    EXPECT_EQ(check_xrz_to_xrk(test_support::zlib_compress(three)).error().text(),
              "inflated MyChron .xrk does not start with <hCNF");
    const Bytes junk = {1, 2, 3, 4, 5, 6};
    auto bad = check_xrz_to_xrk(junk);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("invalid MyChron .xrz zlib stream: ")) << bad.error().text();
    EXPECT_EQ(bad.error().text(), "invalid MyChron .xrz zlib stream: xrz stream is not valid zlib");
}

}  // namespace
}  // namespace velmora::mychron_client
