// Seeds for the XRK family fuzz targets, written from the fixture builders.
#include <cmath>
#include <numbers>

#include "corpus/registry.hpp"
#include "support/drk_rrk_builder.hpp"
#include "support/xrk_builder.hpp"
#include "support/zip_builder.hpp"
#include "support/zlib_builder.hpp"

namespace {

using velmora::fuzz_corpus::Seed;
using velmora::test_support::ByteVec;
using velmora::test_support::NavFix;

NavFix fix_at(std::uint32_t logger_ms, double east_m) {
    NavFix f;
    f.logger_ms = logger_ms;
    f.latitude_deg = 45.0;
    // Metres east become degrees of longitude: at 45 degrees north one degree is about 78715 m, so
    // 15 m is about 0.00019.
    f.longitude_deg = 9.0 + east_m / (std::cos(45.0 * std::numbers::pi / 180.0) * 111320.0);
    f.altitude_m = 200.0;
    f.east_mps = 10.0;
    // Week and time of week come from a fixed epoch time plus the logger's milliseconds, so both
    // clocks advance together.
    auto wt = velmora::test_support::gps_week_time(1'715'000'000'000 + logger_ms);
    f.week = wt.week;
    f.time_of_week_ms = wt.time_of_week_ms;
    f.fractional_tow = static_cast<std::int32_t>(logger_ms) + 3;
    return f;
}

// A few seconds of a session: every channel length class, singles, bursts, half floats,
// metadata, GPS, laps (one "W" lap) and bytes between the chunks.
ByteVec small_session() {
    using namespace velmora::test_support;
    XrkBuilder b;
    b.channel({.index = 1, .short_name = "RPM", .long_name = "Engine RPM", .interval_us = 50000});
    b.channel({.index = 2, .short_name = "VBat", .long_name = "Battery", .interval_us = 1'000'000, .payload_bytes = 64});
    b.channel({.index = 3, .short_name = "H", .long_name = "Lateral Acc", .interval_us = 20000, .encoding = 1,
               .payload_bytes = 88});
    b.channel({.index = 4, .long_name = "Oil Temp", .value_size = 4, .unit = "C", .payload_bytes = 84});
    b.channel({.index = 5, .long_name = "Gear", .value_size = 1, .aim_unit_marker = true, .payload_bytes = 80});
    b.text("TMD", "2024-05-06").text("TMT", "12:30:00 PM").text("RCR", "Ana").text("NDV", "Kart").text("PDLT", "dry");
    b.track("Ring", 45.0, 9.0).serial(0x1A2B);
    // 61 steps of 50 ms. RPM is sampled at each, channels 4 and 5 every 500 ms, channels 2 and 3
    // every second, and GPS every 100 ms.
    for (std::uint32_t t = 1000; t <= 4000; t += 50) {
        b.sample(t, 1, i16v(static_cast<std::int16_t>(t)));
        if (t % 500 == 0) b.sample(t, 4, i32v(90)).sample(t, 5, i8v(3));
        if (t % 1000 == 0) {
            b.sample(t, 2, i16v(12600));
            ByteVec values;
            // Half floats 1.0, -1.0, positive infinity and the smallest subnormal.
            for (std::uint16_t h : {0x3C00, 0xBC00, 0x7C00, 0x0001}) {
                auto v = half_v(h);
                values.insert(values.end(), v.begin(), v.end());
            }
            b.burst(t, 3, 4, values);
        }
        // The position moves from -15 m at 1000 ms to +15 m at 4000 ms, which agrees with the 10
        // m/s set in fix_at.
        if (t % 100 == 0) b.gps(fix_at(t, (static_cast<double>(t) - 2500.0) / 100.0));
    }
    // An opening that looks like a chunk header but has no chunk behind it.
    b.raw(bytes_of("<h stray (S bytes"));
    // The numbers chain: the second lap's 1400 ms, counted from 2500, ends at 3900.
    b.lap(1500, 2500, 'W').lap(1400, 3900);
    return b.bytes();
}

VELMORA_FUZZ_SEEDS(xrk) {
    using namespace velmora::test_support;
    std::vector<Seed> seeds;
    seeds.emplace_back("session.xrk", small_session());
    // The laps chain here too: 70000 + 59000 = 129000.
    seeds.emplace_back("laps_only.xrk",
                       XrkBuilder().channel({.index = 1, .long_name = "RPM"}).lap(61000, 70000).lap(59000, 129000).bytes());
    seeds.emplace_back("nested.xrk", nested_containers(xrk_chunk("TMD", bytes_of("2024-05-06")), 4));
    return seeds;
}

VELMORA_FUZZ_SEEDS(xrz) {
    using namespace velmora::test_support;
    ByteVec session = small_session();
    std::vector<Seed> seeds;
    seeds.emplace_back("session.xrz", zlib_compress(session));
    // A whole stream with one more byte after its end.
    ByteVec trailing = zlib_compress(session);
    trailing.push_back(0);
    seeds.emplace_back("trailing.xrz", trailing);
    // Inflates to five bytes, the start of a chunk and no more.
    seeds.emplace_back("prefix.xrz", zlib_compress(bytes_of("<hCNF")));
    // 1,048,576 zeros, which deflate packs into a small file.
    seeds.emplace_back("zeros.xrz", zlib_zeros(1 << 20));
    return seeds;
}

VELMORA_FUZZ_SEEDS(zip_kind) {
    using namespace velmora::test_support;
    std::vector<Seed> seeds;
    // The two names share a stem once folder and case are ignored.
    seeds.emplace_back("pair.zip", ZipBuilder().stored("Session1.DRK", bytes_of("drk")).deflated("logs/session1.rrk", bytes_of("rrk rrk rrk")).bytes());
    seeds.emplace_back("incomplete.zip", ZipBuilder().stored("a.drk", bytes_of("d")).stored("b.rrk", bytes_of("r")).bytes());
    // In code page 437 byte 90 is a capital E with acute and 82 the small one, so the stems differ
    // only in case.
    seeds.emplace_back("cp437.zip", ZipBuilder().stored("\x90T.DRK", bytes_of("d")).stored("\x82t.rrk", bytes_of("r")).bytes());
    // The end record claims 20000 entries over one real one.
    seeds.emplace_back("forged.zip", ZipBuilder().stored("s.drk", {}).eocd_entries(20000, 20000).bytes());
    return seeds;
}

VELMORA_FUZZ_SEEDS(drk_rrk) {
    using namespace velmora::test_support;
    DrkBuilder drk;
    drk.header("14-07-23 10:31:05").header("Ring_20230714_103105_Kart 3.drk");
    drk.channel({.name = "Speed", .samples = {1, 2}});
    drk.channel({.name = "RPM", .samples = {0, 40000, 0xFFFF, 48008, 48004, 4, 8, 12}, .max_value = 12000.0f});
    drk.lap(1000).lap(1000);
    RrkBuilder rrk;
    for (std::uint32_t t = 0; t <= 2500; t += 500) rrk.fix(fix_at(t, 0.0));
    // Stray bytes and a bare tag follow the last fix.
    rrk.raw(bytes_of("xxNSOL"));
    const ByteVec d = drk.bytes();
    const ByteVec r = rrk.bytes();
    // The pair opens with the DRK length as two bytes, low byte first, so that the two files can
    // be split again. The length must stay below 65536 for this to hold.
    ByteVec pair{static_cast<std::uint8_t>(d.size()), static_cast<std::uint8_t>(d.size() >> 8)};
    pair.insert(pair.end(), d.begin(), d.end());
    pair.insert(pair.end(), r.begin(), r.end());
    return {{"pair.bin", pair}};
}

}  // namespace
