/*
 * Checks how the timed metadata samples of an MP4 file are read: their bytes, start times and
 * durations. Each synthetic test starts from an Mp4Spec, often changes one of its sample tables,
 * builds the file in memory and reads it through samples_of. One table of cases lists damage that
 * is tolerated and gives fewer samples or zero times, the other damage that makes the whole read
 * fail with an exact message. A last test reads a real camera file.
 */
#include "video/gpmd_samples.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/mp4_builder.hpp"
#include "support/real_fixtures.hpp"

namespace {

using namespace velmora;
using namespace velmora::test_support;
using mp4_meta::MemorySource;

Bytes sample_bytes(std::size_t n, std::uint8_t fill) { return Bytes(n, fill); }

// The sizes differ and each sample has its own fill byte, so data taken from a wrong offset or
// with a wrong length does not compare equal. At 1000 ticks per second the samples start at 0,
// 1.001 and 2.002 s.
Mp4Spec three_samples() {
    Mp4Spec s;
    s.meta = true;
    s.samples = {{sample_bytes(100, 1), 1001}, {sample_bytes(50, 2), 1001}, {sample_bytes(10, 3), 500}};
    return s;
}

// The limit caps the sum of all sample sizes. Its default of 1048576 bytes is far above the 160
// bytes of three_samples, so it plays no part unless a test passes its own.
mp4_meta::Result<std::vector<mp4_meta::GpmdSample>> samples_of(const Mp4Spec& spec, std::uint64_t limit = 1 << 20) {
    const Bytes bytes = build_mp4(spec);
    MemorySource src(bytes);
    return mp4_meta::read_gpmd_samples(src, limit);
}

// Makes the payload of a sample table box: four zero bytes, then each word as a big-endian 32-bit
// number. For stts, {1, 2, 1001} reads as one entry that gives two samples 1001 ticks each.
Bytes table(std::initializer_list<std::uint32_t> words) {
    BeWriter w;
    w.u32(0);  // version and flags
    for (const auto v : words) w.u32(v);
    return w.take();
}

TEST(GpmdSamples, ReadsEverySampleWithItsTime) {
    auto samples = samples_of(three_samples());
    ASSERT_TRUE(samples) << samples.error().text();
    ASSERT_EQ(samples->size(), 3u);
    EXPECT_EQ((*samples)[0].data, sample_bytes(100, 1));
    EXPECT_EQ((*samples)[2].data, sample_bytes(10, 3));
    EXPECT_DOUBLE_EQ((*samples)[1].time_s, 1.001);
    EXPECT_DOUBLE_EQ((*samples)[2].time_s, 2002.0 / 1000.0);
    EXPECT_DOUBLE_EQ((*samples)[2].duration_s, 0.5);
}

// change edits a fresh copy of three_samples before the file is built. check returns void because
// the ASSERT macros in it leave the function with a plain return.
struct SampleCase {
    const char* name;
    std::function<void(Mp4Spec&)> change;
    std::function<void(const std::vector<mp4_meta::GpmdSample>&)> check;
};

class GpmdSampleCases : public ::testing::TestWithParam<SampleCase> {};

TEST_P(GpmdSampleCases, Read) {
    Mp4Spec spec = three_samples();
    GetParam().change(spec);
    auto samples = samples_of(spec);
    ASSERT_TRUE(samples) << samples.error().text();
    GetParam().check(*samples);
}

// Assigning an optional that holds bytes replaces a box's payload, while an empty optional leaves
// the box out. A missing or unusable stts costs only the times, but without a usable stsz there
// are no samples at all: three sizes announced and two present gives none, not two.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpmdSampleCases,
    ::testing::Values(
        SampleCase{"no_metadata_track", [](Mp4Spec& s) { s.meta = false; },
                   [](const auto& v) { EXPECT_TRUE(v.empty()); }},
        SampleCase{"meta_track_of_another_format", [](Mp4Spec& s) { s.meta_format = "fdsc"; },
                   [](const auto& v) { EXPECT_TRUE(v.empty()); }},
        SampleCase{"meta_timescale_zero_is_passed_over", [](Mp4Spec& s) { s.meta_timescale = 0; },
                   [](const auto& v) { EXPECT_TRUE(v.empty()); }},
        SampleCase{"one_run_of_one_sample_per_chunk",
                   [](Mp4Spec& s) { s.meta_stsc = std::optional<Bytes>(table({1, 1, 1, 1})); },
                   [](const auto& v) { ASSERT_EQ(v.size(), 3u); EXPECT_EQ(v[1].data, sample_bytes(50, 2)); }},
        SampleCase{"runs_of_two_then_one_contiguous_within_a_chunk",
                   [](Mp4Spec& s) {
                       s.samples = {{sample_bytes(8, 1)}, {sample_bytes(8, 2)}, {sample_bytes(8, 3)},
                                    {sample_bytes(8, 4)}, {sample_bytes(8, 5)}, {sample_bytes(8, 6)}};
                       // The builder writes samples back to back; chunks at samples 0, 2, 4 and 5.
                       s.samples_per_chunk = 1;
                       // Two entries of first chunk, samples per chunk and description: chunks 1
                       // and 2 hold two samples each, and from chunk 3 on there is one.
                       s.meta_stsc = std::optional<Bytes>(table({2, 1, 2, 1, 3, 1, 1}));
                       const std::uint32_t first = 20 + 8;  // after "ftyp" and the "mdat" header
                       // These are offsets 28, 44, 60 and 68. Samples 1 and 3 have no offset of
                       // their own and are found by adding the 8 bytes of the sample before, at 36
                       // and 52.
                       s.meta_stco = std::optional<Bytes>(table({4, first, first + 16, first + 32, first + 40}));
                   },
                   [](const auto& v) {
                       ASSERT_EQ(v.size(), 6u);
                       for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(v[i].data, sample_bytes(8, static_cast<std::uint8_t>(i + 1))) << i;
                   }},
        SampleCase{"stts_shorter_than_stsz",
                   [](Mp4Spec& s) { s.meta_stts = std::optional<Bytes>(table({1, 2, 1001})); },
                   [](const auto& v) {
                       // The table covers two samples of 1001 ticks. The third starts where they
                       // end, at 2.002 s, and gets no duration.
                       ASSERT_EQ(v.size(), 3u);
                       EXPECT_DOUBLE_EQ(v[2].time_s, 2.002);
                       EXPECT_EQ(v[2].duration_s, 0.0);
                   }},
        SampleCase{"missing_stts_gives_zero_times", [](Mp4Spec& s) { s.meta_stts = std::optional<Bytes>(); },
                   [](const auto& v) {
                       ASSERT_EQ(v.size(), 3u);
                       EXPECT_EQ(v[2].time_s, 0.0);
                       EXPECT_EQ(v[2].duration_s, 0.0);
                   }},
        SampleCase{"stts_announcing_too_many_samples_is_an_empty_table",
                   [](Mp4Spec& s) { s.meta_stts = std::optional<Bytes>(table({2, 4194304, 1, 1, 1})); },
                   [](const auto& v) { ASSERT_EQ(v.size(), 3u); EXPECT_EQ(v[1].time_s, 0.0); }},
        SampleCase{"missing_stsz_gives_no_samples", [](Mp4Spec& s) { s.meta_stsz = std::optional<Bytes>(); },
                   [](const auto& v) { EXPECT_TRUE(v.empty()); }},
        SampleCase{"stsz_running_past_its_payload_gives_no_samples",
                   [](Mp4Spec& s) { s.meta_stsz = std::optional<Bytes>(table({0, 3, 100, 50})); },
                   [](const auto& v) { EXPECT_TRUE(v.empty()); }},
        SampleCase{"fixed_sample_size",
                   [](Mp4Spec& s) {
                       s.samples = {{sample_bytes(10, 1)}, {sample_bytes(10, 2)}};
                       // A non-zero first word is the size of all samples, so the count of 2
                       // follows and no list of sizes is needed.
                       s.meta_stsz = std::optional<Bytes>(table({10, 2}));
                   },
                   [](const auto& v) { ASSERT_EQ(v.size(), 2u); EXPECT_EQ(v[1].data, sample_bytes(10, 2)); }},
        SampleCase{"co64_is_taken_over_stco",
                   [](Mp4Spec& s) {
                       s.co64 = true;
                       // Were these zero offsets used, the first sample would be read from the
                       // start of the file and not match its fill byte.
                       s.extra_stco = table({3, 0, 0, 0});
                   },
                   [](const auto& v) { ASSERT_EQ(v.size(), 3u); EXPECT_EQ(v[0].data, sample_bytes(100, 1)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is compared in full, so a row also shows which check refused the file, not just that
// one did.
struct SampleRefusal {
    const char* name;
    std::function<void(Mp4Spec&)> change;
    std::uint64_t limit;
    const char* message;
};

class GpmdSampleRefusals : public ::testing::TestWithParam<SampleRefusal> {};

TEST_P(GpmdSampleRefusals, Refuse) {
    Mp4Spec spec = three_samples();
    GetParam().change(spec);
    auto samples = samples_of(spec, GetParam().limit);
    ASSERT_FALSE(samples);
    EXPECT_EQ(samples.error().kind, mp4_meta::Mp4MetaErrorKind::NotMp4);
    EXPECT_EQ(samples.error().message, GetParam().message);
}

// The chunk map must start at chunk 1, rise strictly and give each chunk at least one sample. In
// sample_too_large the size is 2^24 + 1 and the limit is the largest 64-bit value, so the total
// limit cannot be what refuses it. In payload_limit two samples of 100 bytes exceed 199 by one.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpmdSampleRefusals,
    ::testing::Values(
        SampleRefusal{"stsc_starting_at_chunk_2", [](Mp4Spec& s) { s.meta_stsc = std::optional<Bytes>(table({1, 2, 1, 1})); },
                      1 << 20, "malformed stsc table"},
        SampleRefusal{"stsc_with_zero_samples_per_chunk",
                      [](Mp4Spec& s) { s.meta_stsc = std::optional<Bytes>(table({1, 1, 0, 1})); }, 1 << 20,
                      "malformed stsc table"},
        SampleRefusal{"stsc_not_increasing",
                      [](Mp4Spec& s) { s.meta_stsc = std::optional<Bytes>(table({2, 1, 1, 1, 1, 1, 1})); }, 1 << 20,
                      "malformed stsc table"},
        SampleRefusal{"chunks_run_out", [](Mp4Spec& s) { s.meta_stco = std::optional<Bytes>(table({1, 28})); }, 1 << 20,
                      "stsc table does not cover every metadata sample"},
        SampleRefusal{"no_chunk_map", [](Mp4Spec& s) { s.meta_stsc = std::optional<Bytes>(); }, 1 << 20,
                      "stsc table does not cover every metadata sample"},
        SampleRefusal{"broken_co64_does_not_fall_back",
                      [](Mp4Spec& s) {
                          s.co64 = true;
                          // The box announces three offsets and holds none.
                          s.meta_stco = std::optional<Bytes>(table({3}));
                          // These offsets would be right: 28, 28 + 100 and 128 + 50. The read
                          // still fails, so a broken co64 is not replaced by a good stco.
                          s.extra_stco = table({3, 28, 128, 178});
                      },
                      1 << 20, "stsc table does not cover every metadata sample"},
        SampleRefusal{"offset_overflow",
                      [](Mp4Spec& s) {
                          s.co64 = true;
                          s.samples_per_chunk = 3;
                          s.meta_stsc = std::optional<Bytes>(table({1, 1, 3, 1}));
                          // One 64-bit offset written as two words, 16 below 2^64. Adding the 100
                          // bytes of the first sample would wrap around to a small offset.
                          s.meta_stco = std::optional<Bytes>(table({1, 0xFFFFFFFF, 0xFFFFFFF0}));
                      },
                      1 << 20, "sample offset overflow"},
        SampleRefusal{"sample_too_large", [](Mp4Spec& s) { s.meta_stsz = std::optional<Bytes>(table({16777217, 3})); },
                      ~0ULL, "a metadata sample is too large"},
        SampleRefusal{"sample_past_the_end",
                      [](Mp4Spec& s) { s.meta_stsz = std::optional<Bytes>(table({0, 3, 100, 50, 1000000})); }, ~0ULL,
                      "a metadata sample runs past the end of the file"},
        SampleRefusal{"payload_limit", [](Mp4Spec& s) { s.samples = {{sample_bytes(100, 1)}, {sample_bytes(100, 2)}}; },
                      199, "metadata samples exceed the total payload limit"}),
    [](const auto& info) { return std::string(info.param.name); });

// Counterpart of the payload_limit row: the same 200 bytes pass when the limit is exactly 200.
TEST(GpmdSamples, PayloadLimitIsInclusive) {
    Mp4Spec spec;
    spec.meta = true;
    spec.samples = {{sample_bytes(100, 1)}, {sample_bytes(100, 2)}};
    auto samples = samples_of(spec, 200);
    ASSERT_TRUE(samples) << samples.error().text();
    EXPECT_EQ(samples->size(), 2u);
}

TEST(GpmdSamples, RealCameraFile) {
    VELMORA_NEED_REAL_FIXTURE("gopro/karma.mp4");
    const std::filesystem::path path = velmora::test_support::real_fixture("gopro/karma.mp4");
    auto samples = mp4_meta::read_gpmd_samples(path, 1 << 24);
    ASSERT_TRUE(samples) << samples.error().text();
    // 13 samples of 1001 ticks at 1000 per second, the first 7768 bytes long.
    ASSERT_EQ(samples->size(), 13u);
    EXPECT_EQ((*samples)[0].data.size(), 7768u);
    // Twelve samples come before the last one: 12 × 1.001 s.
    EXPECT_DOUBLE_EQ((*samples)[12].time_s, 12.012);
    EXPECT_DOUBLE_EQ((*samples)[12].duration_s, 1.001);
    std::uint64_t total = 0;
    for (const auto& s : *samples) total += s.data.size();
    EXPECT_EQ(total, 96440u);
}

}  // namespace
