/*
 * Checks the decoding of a pair of logger files: drk_parser reads date, track, lap times and
 * engine speed from the .drk bytes, rrk_parser reads GPS fixes from the .rrk bytes, and
 * decode_drk_rrk joins both into laps on one time axis. DrkBuilder and RrkBuilder make the inputs
 * in memory, and fix_at supplies the fixes. The parsers are tested alone first and the pair last,
 * so an early failure can explain a later one.
 */
#include <gtest/gtest.h>

#include "formats/drk_rrk/drk_parser.hpp"
#include "formats/drk_rrk/drk_rrk.hpp"
#include "formats/drk_rrk/rrk_parser.hpp"
#include "support/drk_rrk_builder.hpp"

namespace velmora {
namespace {

using test_support::ByteVec;
using test_support::DrkBuilder;
using test_support::NavFix;
using test_support::RrkBuilder;

const UtcTime kNow{1'700'000'000, 0};

// Adds the logger time to a fixed Unix time as well, so both clocks advance together and logger
// time 0 is 1'689'330'000'000 ms. The UTC start expected for the decoded pair is that same base.
NavFix fix_at(std::uint32_t logger_ms, std::int32_t fine = 0) {
    NavFix f;
    f.logger_ms = logger_ms;
    f.latitude_deg = 50.0;
    f.longitude_deg = 6.9;
    f.altitude_m = 300.0;
    f.north_mps = 15.0;
    auto wt = test_support::gps_week_time(1'689'330'000'000 + logger_ms);
    f.week = wt.week;
    f.time_of_week_ms = wt.time_of_week_ms;
    f.fractional_tow = fine;
    return f;
}

TEST(DrkHeader, DateText) {
    // The text is day-month-year with a two-digit year. Impossible days are refused, not rolled
    // over into March. The clock part may be missing, as 29-02-24 shows, so 14-13-23 fails for its
    // month alone.
    EXPECT_EQ(drk_parser::parse_drk_date("14-07-23 10:31:05"), (CalendarDate{2023, 7, 14}));
    EXPECT_FALSE(drk_parser::parse_drk_date("31-02-23 10:31:05"));
    EXPECT_FALSE(drk_parser::parse_drk_date("00-07-23 10:31:05"));
    EXPECT_FALSE(drk_parser::parse_drk_date("14-13-23"));
    EXPECT_EQ(drk_parser::parse_drk_date("29-02-24"), (CalendarDate{2024, 2, 29}));
    EXPECT_FALSE(drk_parser::parse_drk_date("14-07"));
}

TEST(DrkHeader, LoggerFileNameAndTrack) {
    EXPECT_EQ(drk_parser::logger_file_name("  Ring_20230714_103105_Kart 3.DRK "), "Ring_20230714_103105_Kart 3.DRK");
    EXPECT_FALSE(drk_parser::logger_file_name("notes.txt"));
    struct Case {
        const char* header;
        std::optional<std::string> track;
    };
    // A name gives a track when it has a track part, an eight-digit date, a time and a non-empty
    // last part. 2023714 has one digit too few. The last part may itself hold an underscore, as
    // x_y does, and blanks around the track are cut.
    const Case cases[] = {
        {"Ring_20230714_103105_Kart 3.drk", "Ring"},
        {" Big Ring _20230714_103105_x_y.xrz", "Big Ring"},
        {"Ring_2023714_103105_K.drk", std::nullopt},
        {"Ring_20230714_103105_.drk", std::nullopt},
        {"Ring_20230714_103105.drk", std::nullopt},
        {"_20230714_103105_K.drk", std::nullopt},
    };
    for (const auto& c : cases) {
        // A .drk without a channel block is refused, so the fixture needs one. A header that does
        // not fit is no error and leaves the track unset.
        ByteVec drk = DrkBuilder().header(c.header).channel({.name = "rpm"}).bytes();
        auto r = drk_parser::parse_drk(drk);
        ASSERT_TRUE(r) << c.header;
        EXPECT_EQ(r->track_name, c.track) << c.header;
    }
}

TEST(DrkParse, EngineSpeedSamples) {
    // Two laps of 1 s each: 8 samples over 2 s, 4 per second.
    DrkBuilder b;
    b.header("14-07-23 10:31:05").header("Ring_20230714_103105_Kart 3.drk");
    b.channel({.name = "Speed", .samples = {1, 2}});
    // Raw values are divided by 4, and sample i sits at i * 0.25 s. 0, 0xFFFF and 48008 (12002,
    // above the 12000 maximum) are dropped, while 48004 (12001) still passes. Dropped samples keep
    // their place in time, so the second value kept is at 1.0 s and not at 0.5 s.
    b.channel({.name = "RPM", .samples = {0, 40000, 0xFFFF, 48008, 48004, 4, 8, 12}, .max_value = 12000.0f});
    b.channel({.name = "rpm", .samples = {9, 9}});  // after the first rpm block: not read
    b.lap(1000).lap(1000);
    auto r = drk_parser::parse_drk(b.bytes());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->session_date, (CalendarDate{2023, 7, 14}));
    EXPECT_EQ(r->track_name, "Ring");
    EXPECT_EQ(r->lap_times_ms, (std::vector<std::int64_t>{1000, 1000}));
    EXPECT_EQ(r->rpm_samples, (xrk_parser::Series{{0.25, 10000.0}, {1.0, 12001.0}, {1.25, 1.0}, {1.5, 2.0}, {1.75, 3.0}}));
}

TEST(DrkParse, WithoutLapsNoEngineSpeed) {
    // The spacing of samples comes from the total of the lap times. With no laps there is no span
    // to spread them over, and the result is an empty series, not an error.
    auto r = drk_parser::parse_drk(DrkBuilder().channel({.name = "rpm", .samples = {4000, 4000}}).bytes());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->rpm_samples.empty());
}

TEST(DrkParse, Refusals) {
    struct Case {
        const char* name;
        ByteVec bytes;
        const char* text;
    };
    ByteVec short_samples = DrkBuilder().channel({.name = "rpm", .declared_count = 5000}).bytes();
    DrkBuilder many;
    for (int i = 0; i < 1025; ++i) many.channel({.name = "c"});
    DrkBuilder laps;
    laps.channel({.name = "rpm"});
    for (int i = 0; i < 5001; ++i) laps.lap(1000);
    ByteVec huge = DrkBuilder().channel({.name = "rpm", .declared_count = 8'000'001}).lap(1000).bytes();
    // Two bytes for each of the 8'000'001 declared samples: the file is then large enough for what
    // it declares, and the sample cap is what refuses it.
    huge.resize(huge.size() + 16'000'002, 1);
    const Case cases[] = {
        {"magic", DrkBuilder().magic("RDX\x03").channel({.name = "rpm"}).bytes(),
         "Invalid data format: not a .drk file: missing RDX\\x02 magic"},
        {"too short", test_support::bytes_of("RDX"), "Invalid data format: not a .drk file: missing RDX\\x02 magic"},
        {"no channel block", DrkBuilder().header("hello").bytes(),
         "Invalid data format: .drk file contains no MMX channel blocks"},
        {"sample data larger than the file", short_samples, "Invalid data format: data_start underflows file size"},
        {"1025 channels", many.bytes(), "file exceeds a parse limit: MAX_PARSE_CHANNELS is 1024, the file has at least 1025"},
        {"5001 laps", laps.bytes(), "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001"},
        {"rpm samples over the cap", huge,
         "file exceeds a parse limit: MAX_PARSE_SAMPLES is 8000000, the file has at least 8000001"},
    };
    for (const auto& c : cases) {
        auto r = drk_parser::parse_drk(c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
}

TEST(RrkParse, AlignedRecordsSortedByDeviceTime) {
    RrkBuilder b;
    // The fixes are written as 2 s, then 1 s. parse_rrk returns them by device time, while
    // rrk_time_fields keeps file order and also lists the aligned block that does not decode,
    // hence 3 entries against 2, with fine time 5 at index 0.
    b.fix(fix_at(2000, 5)).fix(fix_at(1000, 6));
    b.raw(test_support::bytes_of("xxNSOL"));  // off the grid: skipped
    b.block(test_support::bytes_of("NSOL"));  // aligned but does not decode
    auto bytes = b.bytes();
    auto fixes = rrk_parser::parse_rrk(bytes);
    ASSERT_TRUE(fixes);
    ASSERT_EQ(fixes->size(), 2u);
    EXPECT_EQ((*fixes)[0].device_time_s, 1.0);
    EXPECT_NEAR(*(*fixes)[0].latitude, 50.0, 1e-6);
    EXPECT_EQ((*fixes)[0].extras.get("gps_nsat"), 9.0);
    auto fields = rrk_parser::rrk_time_fields(bytes);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].fine_time, 5);
    EXPECT_EQ(fields[2].fine_time, 0);

    EXPECT_EQ(rrk_parser::parse_rrk(test_support::bytes_of("HEAX")).error().text(),
              "Invalid data format: not an .rrk file: missing HEAD magic");
    ByteVec small = test_support::bytes_of("HEAD");
    small.resize(100, 0);
    // The magic with no fixes behind it is a valid file with empty results.
    EXPECT_TRUE(rrk_parser::parse_rrk(small)->empty());
    EXPECT_TRUE(rrk_parser::rrk_time_fields(small).empty());
}

TEST(DrkRrk, DecodesThePair) {
    DrkBuilder drk;
    drk.header("14-07-23 10:31:05").header("Ring_20230714_103105_Kart 3.drk");
    drk.channel({.name = "rpm", .samples = {40000, 40004, 40008, 40012}}).lap(1000).lap(1000);  // at 0, .5, 1, 1.5 s
    RrkBuilder rrk;
    // The + 1 keeps the first fine time from being 0; the three values are 1, 1001 and 2501.
    for (std::uint32_t t : {0u, 1000u, 2500u}) rrk.fix(fix_at(t, static_cast<std::int32_t>(t + 1)));
    auto r = drk_rrk::decode_drk_rrk(drk.bytes(), rrk.bytes(), kNow);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->metadata);
    EXPECT_EQ(r->track_name, "Ring");
    EXPECT_EQ(r->session_date, (CalendarDate{2023, 7, 14}));
    EXPECT_EQ(r->channels, (std::vector<ChannelInfo>{{"rpm", "RPM", "rpm"}}));
    EXPECT_EQ(r->time_base, TimeBase::Live);  // three distinct non-zero fine times
    ASSERT_EQ(r->laps.size(), 2u);
    // Equal times share one point: four engine-speed samples and three fixes make five points,
    // because 0 s and 1.0 s occur in both.
    EXPECT_EQ(r->laps[0].points.size(), 2u);  // 0 and 0.5 s
    EXPECT_EQ(r->laps[1].points.size(), 3u);  // 1.0 s (exactly the end of lap 1), 1.5 s, and 2.5 s past the last end
    EXPECT_EQ(r->laps[1].points[0].time_s, 1.0);
    EXPECT_EQ(r->laps[1].points[0][Slot::Rpm], 10002.0);
    EXPECT_FALSE(r->laps[0].is_best_lap || r->laps[1].is_best_lap);
    EXPECT_EQ(r->gps_start_utc, UtcTime::from_unix_ms(1'689'330'000'000));
}

TEST(DrkRrk, OneLapFromGpsAloneAndErrorOrder) {
    RrkBuilder rrk;
    rrk.fix(fix_at(1000)).fix(fix_at(3250));
    // The .drk lists no laps, so one lap runs from the first fix to the last, 3250 - 1000 = 2250
    // ms, and the lone rpm sample yields no channel.
    auto r = drk_rrk::decode_drk_rrk(DrkBuilder().channel({.name = "rpm", .samples = {4000}}).bytes(), rrk.bytes(), kNow);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->laps.size(), 1u);
    EXPECT_EQ(r->laps[0].lap_number, 1u);
    EXPECT_EQ(r->laps[0].lap_time_ms, 2250);
    EXPECT_TRUE(r->channels.empty());

    ByteVec bad_drk = DrkBuilder().magic("XXXX").bytes();
    ByteVec bad_rrk = RrkBuilder().magic("XXXX").bytes();
    // Both inputs are bad here, and the .rrk error is the one returned. Swapping the order of the
    // two checks would change the message.
    EXPECT_EQ(drk_rrk::decode_drk_rrk(bad_drk, bad_rrk, kNow).error().text(),
              "Invalid data format: not an .rrk file: missing HEAD magic");
    EXPECT_EQ(drk_rrk::decode_drk_rrk(bad_drk, rrk.bytes(), kNow).error().text(),
              "Invalid data format: not a .drk file: missing RDX\\x02 magic");

    auto empty = drk_rrk::decode_drk_rrk(DrkBuilder().channel({.name = "rpm"}).bytes(), RrkBuilder().bytes(), kNow);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->laps.empty());
    EXPECT_EQ(empty->time_base, TimeBase::None);
}

}  // namespace
}  // namespace velmora
