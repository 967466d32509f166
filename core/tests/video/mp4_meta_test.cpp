/*
 * Tests the MP4 reader from the box walk up to the facts taken from a whole file. Small byte
 * strings built by hand check how child_boxes reads sizes, and files built from an Mp4Spec check
 * the facts and the refusals of read_mp4_facts. Most of these go through facts_of, which reads
 * from memory; the last tests use paths, to cover missing files, pipes, folders and a camera
 * recording. Tables pair each input with the values, or the error kind and message, that it must
 * give.
 */
#include "video/mp4_meta.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "support/bounded_wait.hpp"
#include "support/library_builder.hpp"
#include "support/mp4_builder.hpp"
#include "support/real_fixtures.hpp"

namespace {

using namespace velmora;
using namespace velmora::test_support;
using mp4_meta::MemorySource;
using mp4_meta::Mp4MetaErrorKind;

mp4_meta::Result<mp4_meta::Mp4Facts> facts_of(const Bytes& bytes) {
    MemorySource src(bytes);
    return mp4_meta::read_mp4_facts(src);
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Mp4Walk, ZeroSizeRunsToTheEndAndAShortTailIsIgnored) {
    // A 32-bit size of 0 means the box reaches the end of the range, so the reported size is
    // worked out from there: 4 bytes of size, 4 of type and 20 of zeros give 28.
    const Bytes bytes = concat({box("ftyp", text_bytes("mp41")), BeWriter().u32(0).text("mdat").zeros(20).take()});
    MemorySource src(bytes);
    auto boxes = mp4_meta::child_boxes(src, 0, bytes.size());
    ASSERT_TRUE(boxes) << boxes.error().text();
    ASSERT_EQ(boxes->size(), 2u);
    EXPECT_EQ((*boxes)[1].size, 28u);

    // The 7 bytes after ftyp are fewer than the 8 of a box header. The walk must stop before
    // reading their size of 9, which would otherwise be refused as running past the end.
    const Bytes tail = concat({box("ftyp", text_bytes("mp41")), Bytes{0, 0, 0, 9, 'x', 'y', 'z'}});
    MemorySource src2(tail);
    auto boxes2 = mp4_meta::child_boxes(src2, 0, tail.size());
    ASSERT_TRUE(boxes2);
    EXPECT_EQ(boxes2->size(), 1u);
}

TEST(Mp4Walk, LargeSizeFormHasASixteenByteHeader) {
    const Bytes payload = text_bytes("abcd");
    // The large form stores 1 in the 32-bit size and puts the real size in 64 bits after the type,
    // giving 4 + 4 + 8 = 16 header bytes. Reading the payload from byte 8 would return the size
    // field as data.
    const Bytes bytes = box("free", payload, true);
    MemorySource src(bytes);
    auto boxes = mp4_meta::child_boxes(src, 0, bytes.size());
    ASSERT_TRUE(boxes);
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ((*boxes)[0].header_length, 16u);
    auto read = mp4_meta::read_box_payload(src, (*boxes)[0]);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, payload);
}

struct WalkRefusal {
    const char* name;
    Bytes bytes;
    const char* message;
};

class Mp4WalkRefusals : public ::testing::TestWithParam<WalkRefusal> {};

TEST_P(Mp4WalkRefusals, RefuseWithTheFixedMessage) {
    const auto& c = GetParam();
    MemorySource src(c.bytes);
    auto boxes = mp4_meta::child_boxes(src, 0, c.bytes.size());
    ASSERT_FALSE(boxes);
    EXPECT_EQ(boxes.error().kind, Mp4MetaErrorKind::NotMp4);
    EXPECT_EQ(boxes.error().message, c.message);
}

// Zero is refused in the 64-bit size, although it is valid in the 32-bit one. 15 is one less than
// the 16-byte header and 7 one less than the 8-byte header; 9 is one more than the 8 bytes
// present. The size with all bits set would wrap around if it were added to an offset without an
// overflow check.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4WalkRefusals,
    ::testing::Values(
        WalkRefusal{"large_size_zero", BeWriter().u32(1).text("free").u64(0).take(), "box size is zero"},
        WalkRefusal{"large_size_below_header", BeWriter().u32(1).text("free").u64(15).take(),
                    "a box runs past the end of the file"},
        WalkRefusal{"large_size_past_end", BeWriter().u32(1).text("free").u64(~0ULL).take(),
                    "a box runs past the end of the file"},
        WalkRefusal{"size_below_header", BeWriter().u32(7).text("free").take(), "a box runs past the end of the file"},
        WalkRefusal{"size_past_end", BeWriter().u32(9).text("free").take(), "a box runs past the end of the file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mp4Facts, ReadsTheFactsOfAChapterFile) {
    Mp4Spec spec;
    spec.mvhd_version = 1;
    spec.creation_time = 3786912000;  // 2024-01-01 in seconds since 1904
    spec.timescale = 600;
    spec.duration = 600 * 60;
    // Only the first 16 bytes make up the serial, as 32 lower-case hex digits; the trailing 1, 2,
    // 3, 4 must not show up in it.
    spec.came = Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 1, 2, 3, 4};
    // The firmware text ends at the first zero byte, so the x behind it is dropped, and the spaces
    // around it are trimmed.
    spec.firm = concat({text_bytes("  HD7.01.01.90.00 "), Bytes{0, 0, 'x'}});
    // 1800 frames of 3000 ticks are 5400000 ticks, which is 60 s at 90000 per second and so 30
    // frames per second. The movie header has its own scale: 36000 / 600 is also 60 s.
    spec.video_stts = {{1800, 3000}};
    spec.video_timescale = 90000;
    spec.video_duration = 90000 * 60;
    // With the audio track first, a reader that took the first track it met would find no picture
    // size or video codec.
    spec.audio_before_video = true;
    spec.tkhd_version = 1;
    auto facts = facts_of(build_mp4(spec));
    ASSERT_TRUE(facts) << facts.error().text();
    EXPECT_EQ(facts->codec, "hvc1");
    EXPECT_EQ(facts->firmware, "HD7.01.01.90.00");
    EXPECT_EQ(facts->camera_serial, "00112233445566778899aabbccddeeff");
    ASSERT_TRUE(facts->created_at);
    // MP4 times count from 1904 and these seconds from 1970, so 2082844800 is subtracted:
    // 3786912000 - 2082844800 = 1704067200.
    EXPECT_EQ(facts->created_at->seconds, 1704067200);
    EXPECT_DOUBLE_EQ(facts->duration_s, 60.0);
    EXPECT_EQ(facts->frame_count, 1800u);
    EXPECT_DOUBLE_EQ(facts->frame_rate, 30.0);
    EXPECT_EQ(facts->width, 1920u);
    EXPECT_EQ(facts->height, 1080u);
}

struct FactCase {
    const char* name;
    std::function<void(Mp4Spec&)> change;
    std::function<void(const mp4_meta::Mp4Facts&)> check;
};

class Mp4FactCases : public ::testing::TestWithParam<FactCase> {};

TEST_P(Mp4FactCases, Read) {
    // Each case starts from the default spec and changes only what it is about, so the rest of the
    // file stays readable.
    Mp4Spec spec;
    GetParam().change(spec);
    auto facts = facts_of(build_mp4(spec));
    ASSERT_TRUE(facts) << facts.error().text();
    GetParam().check(*facts);
}

// Odd optional values lose just their own fact, while the file is still read. A zero media
// duration or timescale gives a frame rate of 0 instead of a division by zero. Frame counts add up
// the first number of each stts pair: 10 + 20 + 0 = 30. The byte 0xff is not valid UTF-8 and
// becomes U+FFFD, three bytes long; the expected literal is split before D because D is a hex
// digit and would be taken into the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4FactCases,
    ::testing::Values(
        FactCase{"creation_time_zero_gives_none", [](Mp4Spec& s) { s.creation_time = 0; },
                 [](const auto& f) { EXPECT_FALSE(f.created_at); }},
        FactCase{"creation_time_beyond_year_9999_gives_none",
                 [](Mp4Spec& s) {
                     // Version 1 stores the times in 64 bits. The 32-bit field of version 0 could
                     // not hold this value.
                     s.mvhd_version = 1;
                     s.creation_time = ~0ULL;
                 },
                 [](const auto& f) { EXPECT_FALSE(f.created_at); }},
        FactCase{"creation_before_1970", [](Mp4Spec& s) { s.creation_time = 86400; },
                 [](const auto& f) {
                     ASSERT_TRUE(f.created_at);
                     // One day after the start of 1904 lies before 1970, so the seconds are
                     // negative and must not wrap to a large unsigned number.
                     EXPECT_EQ(f.created_at->seconds, 86400 - 2082844800LL);
                 }},
        FactCase{"came_of_15_bytes_leaves_the_serial_absent", [](Mp4Spec& s) { s.came = Bytes(15, 1); },
                 [](const auto& f) { EXPECT_FALSE(f.camera_serial); }},
        FactCase{"firm_of_zeros_only_gives_none", [](Mp4Spec& s) { s.firm = Bytes(8, 0); },
                 [](const auto& f) { EXPECT_FALSE(f.firmware); }},
        FactCase{"firm_of_white_space_gives_none", [](Mp4Spec& s) { s.firm = text_bytes(" \t\n"); },
                 [](const auto& f) { EXPECT_FALSE(f.firmware); }},
        FactCase{"firm_with_invalid_utf8_is_replaced", [](Mp4Spec& s) { s.firm = Bytes{'H', 0xff, 'D'}; },
                 [](const auto& f) { EXPECT_EQ(f.firmware, "H\xEF\xBF\xBD" "D"); }},
        FactCase{"mdhd_duration_zero_gives_frame_rate_zero", [](Mp4Spec& s) { s.video_duration = 0; },
                 [](const auto& f) { EXPECT_EQ(f.frame_rate, 0.0); }},
        FactCase{"mdhd_timescale_zero_gives_frame_rate_zero", [](Mp4Spec& s) { s.video_timescale = 0; },
                 [](const auto& f) { EXPECT_EQ(f.frame_rate, 0.0); }},
        FactCase{"stts_entries_are_summed", [](Mp4Spec& s) { s.video_stts = {{10, 1}, {20, 2}, {0, 3}}; },
                 [](const auto& f) { EXPECT_EQ(f.frame_count, 30u); }},
        FactCase{"no_stts_entries_give_zero_frames", [](Mp4Spec& s) { s.video_stts = {}; },
                 [](const auto& f) { EXPECT_EQ(f.frame_count, 0u); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct FactRefusal {
    const char* name;
    // A function rather than the bytes themselves, so that each file is built when its own test
    // runs.
    std::function<Bytes()> bytes;
    Mp4MetaErrorKind kind;
    const char* message;
};

class Mp4FactRefusals : public ::testing::TestWithParam<FactRefusal> {};

TEST_P(Mp4FactRefusals, Refuse) {
    const auto& c = GetParam();
    auto facts = facts_of(c.bytes());
    ASSERT_FALSE(facts);
    EXPECT_EQ(facts.error().kind, c.kind);
    EXPECT_EQ(facts.error().message, c.message);
}

Bytes with(std::function<void(Mp4Spec&)> change) {
    Mp4Spec s;
    change(s);
    return build_mp4(s);
}

Bytes moov_of(std::initializer_list<Bytes> children) { return box("moov", children); }

// A version 0 header with timescale 1000 and duration 1000, thus one second. Hand-built files need
// it to get past the mvhd checks and reach the track error they are meant to show.
Bytes mvhd_ok() { return box("mvhd", full(0, BeWriter().u32(0).u32(0).u32(1000).u32(1000).zeros(80).take())); }

// The short payloads miss their minimum by one byte: after version and flags, a version 1 mvhd
// needs 28 bytes up to its duration, and a version 0 tkhd needs 80 up to its height. The
// hand-built tracks add one valid box at a time, so each gets one check further. The stts case
// announces two entries but holds only one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4FactRefusals,
    ::testing::Values(
        FactRefusal{"no_moov", [] { return box("ftyp", text_bytes("mp41")); }, Mp4MetaErrorKind::NotMp4, "no moov box"},
        FactRefusal{"no_mvhd", [] { return moov_of({box("free", Bytes{})}); }, Mp4MetaErrorKind::NotMp4, "no mvhd box"},
        FactRefusal{"mvhd_empty", [] { return moov_of({box("mvhd", Bytes{})}); }, Mp4MetaErrorKind::NotMp4,
                    "mvhd too short"},
        FactRefusal{"mvhd_v1_short", [] { return moov_of({box("mvhd", full(1, Bytes(27, 0)))}); },
                    Mp4MetaErrorKind::NotMp4, "mvhd too short"},
        FactRefusal{"mvhd_timescale_zero", [] { return with([](Mp4Spec& s) { s.timescale = 0; }); },
                    Mp4MetaErrorKind::NotMp4, "mvhd timescale is zero"},
        FactRefusal{"audio_only", [] { return with([](Mp4Spec& s) {
                                           s.video = false;
                                           s.audio_before_video = true;
                                       }); },
                    Mp4MetaErrorKind::NoVideoTrack, ""},
        FactRefusal{"no_tkhd",
                    [] {
                        // The handler type "vide" marks the track as video. Without it the file
                        // would be refused for having no video track, before the missing tkhd
                        // mattered.
                        return moov_of({mvhd_ok(), box("trak", {box("mdia", {box("hdlr", full(0, BeWriter().u32(0).text("vide").take()))})})});
                    },
                    Mp4MetaErrorKind::NotMp4, "no tkhd box"},
        FactRefusal{"tkhd_short",
                    [] {
                        return moov_of({mvhd_ok(), box("trak", {box("tkhd", full(0, Bytes(79, 0))),
                                                                box("mdia", {box("hdlr", full(0, BeWriter().u32(0).text("vide").take()))})})});
                    },
                    Mp4MetaErrorKind::NotMp4, "tkhd too short"},
        FactRefusal{"no_mdhd",
                    [] {
                        return moov_of({mvhd_ok(), box("trak", {box("tkhd", full(0, Bytes(80, 0))),
                                                                box("mdia", {box("hdlr", full(0, BeWriter().u32(0).text("vide").take()))})})});
                    },
                    Mp4MetaErrorKind::NotMp4, "no mdhd box"},
        FactRefusal{"no_minf",
                    [] {
                        return moov_of({mvhd_ok(), box("trak", {box("tkhd", full(0, Bytes(80, 0))),
                                                                box("mdia", {box("hdlr", full(0, BeWriter().u32(0).text("vide").take())),
                                                                             box("mdhd", full(0, Bytes(16, 0)))})})});
                    },
                    Mp4MetaErrorKind::NotMp4, "no minf box"},
        FactRefusal{"stts_announcing_an_entry_past_its_payload",
                    [] { return with([](Mp4Spec& s) { s.video_stts_raw = BeWriter().u32(0).u32(2).u32(1800).u32(3000).take(); }); },
                    Mp4MetaErrorKind::NotMp4, "stts too short"},
        FactRefusal{"truncated_file", [] {
                        // A valid file cut by 10 bytes: the last box still announces its full
                        // size, which now reaches past the end.
                        Bytes b = with([](Mp4Spec&) {});
                        b.resize(b.size() - 10);
                        return b;
                    },
                    Mp4MetaErrorKind::NotMp4, "a box runs past the end of the file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mp4Facts, DisplayTexts) {
    EXPECT_EQ(mp4_meta::Mp4MetaError::not_mp4("mvhd timescale is zero").text(), "not an MP4 file: mvhd timescale is zero");
    // The kind alone gives this text; the message is empty, as in the audio_only case.
    EXPECT_EQ((mp4_meta::Mp4MetaError{Mp4MetaErrorKind::NoVideoTrack, {}}.text()), "the file has no video track");
    auto missing = mp4_meta::read_mp4_facts("/nonexistent/velmora/GX010001.MP4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Mp4MetaErrorKind::Io);
    EXPECT_TRUE(missing.error().text().starts_with("could not read the file: ")) << missing.error().text();
}

// A pipe named like a chapter waits for a writer when it is opened plainly; it is refused
// without waiting, and so is a folder.
TEST(Mp4Facts, OnlyARegularFileIsRead) {
    TempDir dir;
    const std::filesystem::path pipe = dir / "GX010001.MP4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "GX020001.MP4");
    const struct {
        std::filesystem::path path;
        const char* text;
    } cases[] = {
        {pipe, "could not read the file: this is a pipe, not a regular file"},
        {dir / "GX020001.MP4", "could not read the file: this is a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        // Filled inside the callable. It stays empty if the read never finishes, and the check
        // after the wait then ends the test before the result is used.
        std::optional<mp4_meta::Result<mp4_meta::Mp4Facts>> read;
        // Opening a pipe for reading normally blocks until a writer appears. The second callable
        // is there to release such a reader, so that a blocked open shows up as a failure and does
        // not hang the whole run.
        EXPECT_TRUE(ends_by_itself([&] { read = mp4_meta::read_mp4_facts(c.path); },
                                   [&] { release_pipe_readers(c.path); }))
            << c.path << ": the open waited";
        ASSERT_TRUE(read);
        ASSERT_FALSE(*read) << c.path;
        EXPECT_EQ(read->error().kind, Mp4MetaErrorKind::Io);
        EXPECT_EQ(read->error().text(), c.text);
    }
}

TEST(Mp4Facts, RealCameraFile) {
    VELMORA_NEED_REAL_FIXTURE("gopro/karma.mp4");
    const std::filesystem::path path = velmora::test_support::real_fixture("gopro/karma.mp4");
    // Opened as a FileSource rather than by path, so that the number of bytes read can be asked
    // for at the end.
    auto file = mp4_meta::FileSource::open(path);
    ASSERT_TRUE(file);
    auto facts = mp4_meta::read_mp4_facts(*file);
    ASSERT_TRUE(facts) << facts.error().text();
    EXPECT_EQ(facts->codec, "avc1");
    EXPECT_EQ(facts->firmware, "HD5.02.02.00.00");
    // Sixteen zero bytes are still a serial, unlike a payload that is too short, which leaves it
    // absent.
    EXPECT_EQ(facts->camera_serial, std::string(32, '0'));
    ASSERT_TRUE(facts->created_at);
    EXPECT_EQ(facts->created_at->seconds, 1492457277);  // 2017-04-17T19:27:57Z
    EXPECT_DOUBLE_EQ(facts->duration_s, 1087086.0 / 90000.0);
    EXPECT_EQ(facts->frame_count, 362u);
    // The rate is frames over media duration: 362 / 12.0787 s, about 29.97, not rounded to a
    // nominal rate.
    EXPECT_DOUBLE_EQ(facts->frame_rate, 362.0 / (1087086.0 / 90000.0));
    EXPECT_EQ(facts->width, 854u);
    EXPECT_EQ(facts->height, 480u);
    // Headers and small payloads only: the 4 MB of media data stay unread.
    EXPECT_LT(file->bytes_read(), 4096u);
}

}  // namespace
