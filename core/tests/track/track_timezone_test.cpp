#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/library_builder.hpp"
#include "track/track_timezone.hpp"

namespace velmora::track_timezone {
namespace {

// A finder file written by hand: zones "Zone/A" and "Zone/B"; the north-east quarter of the
// world holds two squares, A over lon 10..20, lat 10..20 with a hole at 14..16, and B over
// lon 18..30, lat 10..20 (overlapping A on 18..20); the north-west quarter is all B, the
// south-west is sea and the south-east lies in both zones at once.
class Bytes {
public:
    void u8(std::uint8_t v) { b.push_back(v); }
    void u16(std::uint16_t v) { for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
    void u32(std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void ring(double x0, double y0, double x1, double y1) {
        u32(5);
        for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}) {
            i32(static_cast<std::int32_t>(std::lround(x * 1e7)));
            i32(static_cast<std::int32_t>(std::lround(y * 1e7)));
        }
    }
    std::vector<std::uint8_t> b;
};

std::filesystem::path hand_file(const test_support::TempDir& dir) {
    Bytes f;
    for (char c : std::string("VTZ1")) f.u8(static_cast<std::uint8_t>(c));
    f.u32(2);
    for (std::string name : {"Zone/A", "Zone/B"}) {
        f.u16(static_cast<std::uint16_t>(name.size()));
        for (char c : name) f.u8(static_cast<std::uint8_t>(c));
    }
    f.u8(2);  // root split
    f.u8(3);  // a: shapes
    f.u32(2);
    f.u16(0);
    f.u32(1);
    f.u32(2);
    f.ring(10, 10, 20, 20);
    f.ring(14, 14, 16, 16);
    f.u16(1);
    f.u32(1);
    f.u32(1);
    f.ring(18, 10, 30, 20);
    f.u8(1);  // b: all B
    f.u16(1);
    f.u16(1);
    f.u8(0);  // c: sea
    f.u8(1);  // d: two zones
    f.u16(2);
    f.u16(0);
    f.u16(1);
    const auto path = dir / "hand.vtz";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.b.data()),
                                                static_cast<std::streamsize>(f.b.size()));
    return path;
}

TEST(TimeZoneFinder, OneZoneOrNoneOnAHandMadeFile) {
    test_support::TempDir dir;
    const auto finder = detail::load(hand_file(dir));
    ASSERT_TRUE(detail::usable(*finder));
    struct Case {
        const char* label;
        double lat, lon;
        std::optional<std::string_view> zone;
    } cases[] = {
        {"inside A", 12, 12, "Zone/A"},
        {"in A's hole", 15, 15, "Etc/GMT-1"},
        {"on A's edge", 10, 12, "Zone/A"},
        {"where A and B overlap", 12, 19, std::nullopt},
        {"inside B only", 12, 25, "Zone/B"},
        {"north-west, all B", 40, -100, "Zone/B"},
        {"open sea by band", -40, -30, "Etc/GMT+2"},
        {"on the line between two bands", -40, -37.5, std::nullopt},
        {"a cell of two zones", -40, 100, std::nullopt},
        {"the north pole", 90, 0, std::nullopt},
        {"off the map", 91, 0, std::nullopt},
        {"past the date line", 0, 181, std::nullopt},
        {"NaN", std::nan(""), 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::find(*finder, c.lat, c.lon), c.zone) << c.label;
}

TEST(TimeZoneFinder, WithoutItsFileEveryAnswerIsNone) {
    test_support::TempDir dir;
    const auto missing = detail::load(dir / "absent.vtz");
    EXPECT_FALSE(detail::usable(*missing));
    EXPECT_EQ(detail::find(*missing, 12, 12), std::nullopt);
    std::ofstream(dir / "cut.vtz", std::ios::binary) << "VTZ1\x02";
    EXPECT_FALSE(detail::usable(*detail::load(dir / "cut.vtz")));
    EXPECT_EQ(at_coordinates(91, 0), std::nullopt);
    EXPECT_EQ(at_coordinates(0, 181), std::nullopt);
}

TEST(TimeZoneFinder, RealPlaces) {
    if (!std::filesystem::exists(data_file()))
        GTEST_SKIP() << "no time-zone data at " << data_file() << " (the build makes it from core/data/tz with node)";
    struct Case {
        const char* label;
        double lat, lon;
        std::optional<std::string_view> zone;
    } cases[] = {
        {"a kart track near Valencia, Spain", 39.4520, -0.7244, "Europe/Madrid"},
        {"a kart track at Suzuka, Japan", 34.8431, 136.5407, "Asia/Tokyo"},
        {"a kart track near Orlando, USA", 28.4040, -81.4079, "America/New_York"},
        {"the middle of the Atlantic", 35.0, -40.0, "Etc/GMT+3"},
        {"at sea on the line between two bands", 35.0, -37.5, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(at_coordinates(c.lat, c.lon), c.zone) << c.label;
}

}  // namespace
}  // namespace velmora::track_timezone
