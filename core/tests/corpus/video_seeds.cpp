// Seeds of the video fuzz targets: chapter files as cameras write them and the odd shapes
// the readers meet (64-bit sizes, chunk runs, co64, broken tables, GPS9, frame skips).
#include <array>
#include <string>

#include "corpus/registry.hpp"
#include "support/mp4_builder.hpp"

namespace {

using namespace velmora::test_support;

Bytes telemetry_sample() {
    std::vector<std::array<std::int16_t, 3>> imu;
    // Twenty triples with a steady 981 in the middle: divided by the scale of 100 it reads 9.81.
    for (int i = 0; i < 20; ++i) imu.push_back({static_cast<std::int16_t>(i), 981, static_cast<std::int16_t>(-i)});
    // Divided by the scales below, the first fix is 45.1234567 and 7.1234567 degrees at 250 m.
    std::vector<std::array<std::int32_t, 5>> fixes{{451234567, 71234567, 250000, 12345, 0},
                                                  {451234600, 71234600, 250000, 12400, 0}};
    GpmfWriter accl, gyro, gps, skips;
    accl.text("STNM", "Accelerometer").scal16({100}).triples("ACCL", imu);
    gyro.scal16({1000}).triples("GYRO", imu);
    gps.u32("GPSF", 3).text("GPSU", "230512093015.250").u16("GPSP", 120).scal({10000000, 10000000, 1000, 1000, 100}).gps5(fixes);
    BeWriter mskp;
    mskp.i16(0).i16(1).i16(0).i16(2);
    // Four 16-bit values of two bytes each, so the data must be 8 bytes long.
    skips.entry("MSKP", 's', 2, 4, mskp.data());
    return gpmf_device({accl, gyro, gps, skips});
}

Bytes gps9_sample() {
    BeWriter p;
    // Seven 32-bit and two 16-bit values make the 32 bytes declared in the entry. The nine
    // divisors apply in order, so 34215250 over 1000 reads as 34215.25.
    p.i32(451234567).i32(71234567).i32(250000).i32(12345).i32(0).i32(8767).i32(34215250).u16(150).u16(3);
    GpmfWriter w;
    w.scal({10000000, 10000000, 1000, 1000, 100, 1, 1000, 100, 1});
    w.entry("GPS9", 'l', 32, 1, p.data());
    return gpmf_device({w});
}

Mp4Spec chapter() {
    Mp4Spec s;
    s.meta = true;
    s.came = Bytes(16, 0x5A);
    s.firm = Bytes{'H', 'D', '7', '.', '0', '1'};
    s.samples = {{telemetry_sample(), 1001}, {gps9_sample(), 1001}, {telemetry_sample(), 500}};
    return s;
}

BeWriter words(std::initializer_list<std::uint32_t> w) {
    BeWriter out;
    // A zero word stands for the version and flags that open these tables.
    out.u32(0);
    for (const auto v : w) out.u32(v);
    return out;
}

std::vector<velmora::fuzz_corpus::Seed> mp4_seeds() {
    // Each variant starts from a fresh chapter, so it differs only in the fields set on it.
    Mp4Spec v1 = chapter();
    v1.mvhd_version = 1;
    v1.tkhd_version = 1;
    v1.audio_before_video = true;
    Mp4Spec chunks = chapter();
    // Three samples at two per chunk make a full chunk and one with a single sample.
    chunks.samples_per_chunk = 2;
    chunks.co64 = true;
    Mp4Spec broken = chapter();
    // One entry, whose run starts at chunk 2, so chunk 1 has no samples-per-chunk value.
    broken.meta_stsc = std::optional<Bytes>(words({1, 2, 1, 1}).take());
    broken.meta_stts = std::optional<Bytes>();
    Mp4Spec audio = chapter();
    audio.video = false;
    audio.audio_before_video = true;
    return {
        {"chapter.mp4", build_mp4(chapter())},
        {"version1_audio_first.mp4", build_mp4(v1)},
        {"two_per_chunk_co64.mp4", build_mp4(chunks)},
        {"broken_tables.mp4", build_mp4(broken)},
        {"audio_only.mp4", build_mp4(audio)},
        {"large_box.mp4", concat({box("free", Bytes(12, 0), true), build_mp4(chapter())})},
    };
}

}  // namespace

// The box and the sample targets start from the same files.
VELMORA_FUZZ_SEEDS(mp4_boxes) { return mp4_seeds(); }

VELMORA_FUZZ_SEEDS(gpmd_samples) { return mp4_seeds(); }

VELMORA_FUZZ_SEEDS(gpmf) {
    BeWriter broken;
    // The header announces 200 items of 4 bytes, 800 in all, and only 4 bytes follow.
    broken.text("DEVC").u8(0).u8(4).u16(200).text("STRM");
    return {
        {"telemetry.gpmf", telemetry_sample()},
        {"gps9.gpmf", gps9_sample()},
        {"truncated.gpmf", broken.take()},
    };
}
