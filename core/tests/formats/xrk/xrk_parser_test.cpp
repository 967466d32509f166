/*
 * Builds small XRK byte images with XrkBuilder and checks what the full parse, the device start
 * point and the chunked fingerprint read back from them; the GPS record test hands over ready-made
 * chunks instead. Input times are milliseconds of the logger clock, while parsed laps and points
 * use seconds counted from the first lap's start, so an expected time is the logger time less that
 * start. fix_at() and session() supply the shared input, and a change to their times, rates or
 * order of calls moves the numbers that several tests expect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/xrk_builder.hpp"
#include "formats/xrk/xrk_parser.hpp"

namespace velmora::xrk_parser {
namespace {

using test_support::ByteVec;
using test_support::NavFix;
using test_support::XrkBuilder;

// Passed in as the current time, which keeps results repeatable: a point's timestamp is this
// instant plus its time_s, so the point at 1.0 s reads 1'700'000'001.
const UtcTime kNow{1'700'000'000, 0};
constexpr std::int64_t kClockZeroUnixMs = 1'715'000'000'000;  // the logger clock's zero

// Makes a fix at latitude 45, moved east_m metres from longitude 9. A degree of longitude shrinks
// with the cosine of the latitude, hence the division. The speed of 10 m/s is what later reads as
// 36 km/h.
NavFix fix_at(std::uint32_t logger_ms, double east_m = 0.0) {
    NavFix f;
    f.logger_ms = logger_ms;
    f.latitude_deg = 45.0;
    f.longitude_deg = 9.0 + east_m / (std::cos(45.0 * std::numbers::pi / 180.0) * 111320.0);
    f.altitude_m = 200.0;
    f.east_mps = 10.0;
    // Week and time of week both come from the one clock zero, so each fix agrees with the logger
    // time it carries and the parsed UTC start can be predicted exactly.
    auto wt = test_support::gps_week_time(kClockZeroUnixMs + logger_ms);
    f.week = wt.week;
    f.time_of_week_ms = wt.time_of_week_ms;
    f.fractional_tow = static_cast<std::int32_t>(logger_ms) * 7 + 1;
    return f;
}

// A one-minute-style session in miniature: 20 Hz engine speed from 1 s to 5 s of the logger
// clock, 10 Hz GPS, two laps.
XrkBuilder session() {
    XrkBuilder b;
    b.channel({.index = 1, .short_name = "RPM", .long_name = "Engine RPM", .interval_us = 50000});
    b.channel({.index = 2, .short_name = "VBat", .long_name = "Battery", .interval_us = 1'000'000});
    b.text("TMD", "2024-05-06").text("TMT", "12:30:00").text("RCR", "Ana").text("NDV", "Kart 7");
    b.track("Ring", 45.0, 9.0).serial(0xBEEF);
    // The raw value equals the time in milliseconds, so a reading shows which sample it came from;
    // 5000 still fits in an int16.
    for (std::uint32_t t = 1000; t <= 5000; t += 50) b.sample(t, 1, test_support::i16v(static_cast<std::int16_t>(t)));
    b.sample(2000, 2, test_support::i16v(12600));
    for (std::uint32_t t = 1000; t <= 5000; t += 100) b.gps(fix_at(t));
    // The arguments are duration, then end: the records run 1000 to 3000 and 3000 to 4500. Data
    // goes on to 5000, which leaves half a second for an in lap. These are the last chunks
    // written, and Refusals relies on that when it cuts the tail.
    b.lap(2000, 3000).lap(1500, 4500);
    return b;
}

TEST(ParseXrk, ReadsASessionCompletely) {
    auto r = parse_xrk(session().bytes(), kNow);
    ASSERT_TRUE(r) << r.error().text();
    const TelemetryData& d = *r;
    ASSERT_TRUE(d.metadata);
    EXPECT_EQ(d.metadata->format, "AiM Chunked XRK");
    EXPECT_EQ(d.metadata->racer, "Ana");
    EXPECT_EQ(d.metadata->vehicle, "Kart 7");
    EXPECT_EQ(d.metadata->device_id, "0000beef");
    // The faster channel decides: 50000 us between samples is 20 Hz, against 1 Hz for the battery.
    EXPECT_EQ(d.metadata->sample_rate, 20u);
    EXPECT_EQ(d.metadata->duration, 3.5);  // end of the last lap record, after the shift
    EXPECT_EQ(d.session_date, (CalendarDate{2024, 5, 6}));
    EXPECT_EQ(d.track_name, "Ring");
    EXPECT_FALSE(d.session_name);
    EXPECT_EQ(d.channels, (std::vector<ChannelInfo>{{"rpm", "Engine RPM", "rpm"}, {"battery", "Battery", "V"}}));
    EXPECT_EQ(d.time_base, TimeBase::Live);
    EXPECT_EQ(d.gps_start_utc, UtcTime::from_unix_ms(kClockZeroUnixMs + 1000));

    ASSERT_EQ(d.laps.size(), 3u);
    EXPECT_EQ(d.laps[0].lap_time_ms, 2000);
    EXPECT_EQ(d.laps[1].lap_time_ms, 1500);
    EXPECT_EQ(d.laps[2].lap_time_ms, 500);  // the in lap, 3.5 s to 4.0 s
    EXPECT_TRUE(d.laps[1].is_best_lap);
    EXPECT_FALSE(d.laps[0].is_best_lap || d.laps[2].is_best_lap);
    // Samples 50 ms apart over 2 s give 40 points, not 41, because the point at 2.0 s belongs to
    // the next lap. GPS times fall on the same instants and add none.
    EXPECT_EQ(d.laps[0].points.size(), 40u);
    const TelemetryPoint& first = d.laps[0].points.front();
    EXPECT_EQ(first.time_s, 0.0);
    EXPECT_EQ(first.timestamp, kNow);
    EXPECT_EQ(first[Slot::Rpm], 1000.0);
    EXPECT_NEAR(*first[Slot::GpsSpeed], 36.0, 0.01);
    EXPECT_EQ(first[Slot::Speed], first[Slot::GpsSpeed]);
    EXPECT_EQ(first.extras.get("gps_nsat"), 9.0);
    // The battery sample at 2000 ms lies 1.0 s after the origin, 20 steps of 50 ms. Its raw 12600
    // reads as 12.6 V, and 1 s at 10 m/s gives the distance of 10 m.
    const TelemetryPoint& battery = d.laps[0].points[20];
    EXPECT_EQ(battery.time_s, 1.0);
    EXPECT_DOUBLE_EQ(*battery.extras.get("battery"), 12.6);
    EXPECT_NEAR(*battery.extras.get("distance"), 10.0, 0.01);
    EXPECT_EQ(battery.timestamp, (UtcTime{1'700'000'001, 0}));
}

TEST(ParseXrk, Refusals) {
    EXPECT_EQ(parse_xrk(test_support::bytes_of("<hCNF"), kNow).error().text(),
              "Invalid data format: Invalid XRK file: not a chunked file");
    EXPECT_EQ(parse_xrk(XrkBuilder().without_container().text("TMD", "x").bytes(), kNow).error().text(),
              "Invalid data format: Invalid XRK file: not a chunked file");
    // A valid container is not enough: without a channel definition the full parse fails, whereas
    // the fingerprint below accepts such a file.
    EXPECT_EQ(parse_xrk(XrkBuilder().text("TMD", "2024-05-06").bytes(), kNow).error().text(),
              "Invalid data format: Chunked XRK file contains no channel definitions");
    ByteVec truncated = session().bytes();
    truncated.resize(truncated.size() - 3);
    auto r = parse_xrk(truncated, kNow);
    ASSERT_TRUE(r);  // a broken last chunk among the samples is skipped like any stray "<h"
    // The cut destroys the second lap record. What remains is the first record, 0 s to 2 s, and an
    // in lap holding all later points.
    EXPECT_EQ(r->laps.size(), 2u);
}

TEST(ParseXrk, LapsWithoutSamplesOrGps) {
    XrkBuilder b;
    // The records run from 9 s to 70 s and from 70 s to 129 s, so the second, at 59 s, is the
    // best.
    b.channel({.index = 1, .long_name = "Engine RPM"}).lap(61000, 70000).lap(59000, 129000);
    auto r = parse_xrk(b.bytes(), kNow);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->laps.size(), 2u);
    EXPECT_TRUE(r->laps[0].points.empty());
    EXPECT_TRUE(r->laps[1].is_best_lap);
    EXPECT_EQ(r->metadata->duration, 120.0);  // shifted by the first lap's start, 9 s
    EXPECT_EQ(r->time_base, TimeBase::None);
    EXPECT_FALSE(r->gps_start_utc);
}

TEST(ParseXrk, SingleLapIsBestEvenWithATimeOfZero) {
    XrkBuilder b;
    // A single sample makes a single point, so last time minus first is 0.
    b.channel({.index = 1, .long_name = "Engine RPM"}).sample(1000, 1, test_support::i16v(5000));
    auto r = parse_xrk(b.bytes(), kNow);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->laps.size(), 1u);
    EXPECT_EQ(r->laps[0].lap_time_ms, 0);
    EXPECT_TRUE(r->laps[0].is_best_lap);
}

TEST(ParseXrk, FirstLapRefinedWhenALapRecordStartsWithW) {
    XrkBuilder b;
    b.channel({.index = 1, .long_name = "Engine RPM", .interval_us = 100000}).track("Ring", 45.0, 9.0);
    // GPS from 1 s to 9 s of the logger clock, crossing the start point's meridian at 5.5 s.
    for (std::uint32_t t = 1000; t <= 9000; t += 1000) b.gps(fix_at(t, (static_cast<double>(t) - 5500.0) / 100.0));
    // The record starts at 9000 - 8000 = 1000 ms. The fixes at 5 s and 6 s lie 5 m west and 5 m
    // east of the meridian, which puts the crossing midway. The fix at 9 s falls on the record's
    // end, so it opens the third lap.
    b.lap(8000, 9000, 'W');
    auto r = parse_xrk(b.bytes(), kNow);
    ASSERT_TRUE(r);
    // On the shifted axis (origin 1 s) the record ran 0 s to 8 s; it now starts at the
    // crossing, 4.5 s, and the fixes before it form an out lap.
    ASSERT_EQ(r->laps.size(), 3u);
    EXPECT_NEAR(static_cast<double>(r->laps[0].lap_time_ms), 4500.0, 5.0);
    EXPECT_NEAR(static_cast<double>(r->laps[1].lap_time_ms), 3500.0, 5.0);
    EXPECT_TRUE(r->laps[1].is_best_lap);
}

// A tag reads as its text with trailing NULs and then white space trimmed, whatever bytes
// it is spelt with.
TEST(GpsRecords, ChunksWhoseTagReadsGps) {
    const std::uint8_t payload[3] = {1, 2, 3};
    auto chunk = [&](Tag tag, std::size_t bytes) { return XrkChunk{Bytes(payload, bytes), 0, tag, 0}; };
    // The three matching chunks have payloads of 1, 2 and 3 bytes, so the sizes checked below
    // prove both the selection and its order. A leading space, a short "GP" and a trailing 0x80
    // must not match.
    const std::vector<XrkChunk> chunks = {
        chunk({'G', 'P', 'S', 0}, 1),   chunk({'G', 'P', 'S', ' '}, 2), chunk({'G', 'P', 'S', '\t'}, 3),
        chunk({'G', 'P', 'S', 'X'}, 1), chunk({'G', 'P', 0, 0}, 1),     chunk({'G', 'P', 'S', 0x80}, 1),
        chunk({' ', 'G', 'P', 'S'}, 1), chunk({'L', 'A', 'P', 0}, 1),
    };
    auto records = collect_gps_records(chunks);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*records)[i].size(), i + 1);
}

TEST(DeviceStartPoint, FirstUsableTrkChunk) {
    XrkBuilder b;
    // The point at 0,0 and the latitude of 91 are passed over, and the search stops at the first
    // usable one, so "Later" does not replace "Ring".
    b.track("Nowhere", 0.0, 0.0).track("Too far", 91.0, 9.0).track("Ring", 45.5, -9.25).track("Later", 1.0, 1.0);
    EXPECT_EQ(read_device_start_point(b.bytes()), (StartPoint{45.5, -9.25}));
    EXPECT_FALSE(read_device_start_point(test_support::bytes_of("not an xrk file")));
    ByteVec broken = test_support::nested_containers(test_support::xrk_chunk("TRK", {}), 5);
    EXPECT_FALSE(read_device_start_point(broken));
}

TEST(ChunkedFingerprint, LapCountFromFixesAroundTheLaps) {
    auto with_fixes = [](std::vector<std::uint32_t> times) {
        XrkBuilder b;
        b.channel({.index = 1, .long_name = "RPM"}).text("TMD", "2024-05-06").text("TMT", "1:02:03 PM");
        b.text("RCR", "Ana").serial(0x10);
        for (std::uint32_t lap = 0; lap < 10; ++lap) b.lap(1000, 2000 + lap * 1000);  // 1 s .. 11 s
        for (auto t : times) b.gps(fix_at(t));
        auto fp = read_chunked_fingerprint(b.bytes());
        // ASSERT_TRUE cannot be used in a lambda that returns a value, so a failure is recorded
        // here and an empty fingerprint is returned.
        EXPECT_TRUE(fp) << fp.error().text();
        return fp.value_or(content_signature::SessionFingerprint{});
    };
    // The fix at 0.5 s precedes the first record and the one at 11 s sits exactly on the last
    // one's end; each adds a lap to the ten. With fixes from 1000 to 10999 both lie inside, and
    // the count stays 10.
    auto around = with_fixes({500, 5000, 11000});
    EXPECT_EQ(around.lap_count, 12);
    EXPECT_EQ(around.driver, "Ana");
    EXPECT_EQ(around.device_id, "00000010");
    // 1:02:03 PM becomes 13:02:03 on the TMD date, taken as UTC with no offset.
    EXPECT_EQ(around.start_time_utc, (UtcTime{1714953600 + 13 * 3600 + 2 * 60 + 3, 0}));
    ASSERT_TRUE(around.first_gps);
    EXPECT_NEAR(around.first_gps->latitude_deg, 45.0, 1e-6);
    EXPECT_EQ(with_fixes({1000, 5000, 10999}).lap_count, 10);
}

TEST(ChunkedFingerprint, NoLapsNoTimeNoFix) {
    XrkBuilder b;
    b.text("TMD", "2024-05-06");
    NavFix origin;  // at 0,0 in ECEF terms: does not decode to a usable fix
    origin.latitude_deg = 0.0;
    origin.longitude_deg = 0.0;
    b.gps(origin);
    auto fp = read_chunked_fingerprint(b.bytes());
    ASSERT_TRUE(fp);
    EXPECT_EQ(fp->lap_count, 0);
    EXPECT_FALSE(fp->start_time_utc);  // a date without a clock text: no midnight fallback here
    EXPECT_FALSE(fp->first_gps);
}

}  // namespace
}  // namespace velmora::xrk_parser
