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
    void pad4() {
        while (b.size() % 4) b.push_back(0);
    }
    void append(const Bytes& o) { b.insert(b.end(), o.b.begin(), o.b.end()); }
    std::vector<std::uint8_t> b;
};

struct HandNode {
    std::uint32_t kind, first, count;
};

// The parts of a finder file, put together in its layout.
struct HandFile {
    std::vector<std::string> names{"Zone/A", "Zone/B"};
    std::vector<HandNode> nodes;
    std::vector<std::uint16_t> lists;
    Bytes shapes;

    std::vector<std::uint8_t> bytes() const {
        Bytes f;
        for (char c : std::string("VTZ2")) f.u8(static_cast<std::uint8_t>(c));
        f.u32(static_cast<std::uint32_t>(names.size()));
        f.u32(static_cast<std::uint32_t>(nodes.size()));
        f.u32(static_cast<std::uint32_t>(lists.size()));
        f.u32(static_cast<std::uint32_t>(shapes.b.size()));
        for (const auto& name : names) {
            f.u16(static_cast<std::uint16_t>(name.size()));
            for (char c : name) f.u8(static_cast<std::uint8_t>(c));
        }
        f.pad4();
        for (const auto& n : nodes) {
            f.u32(n.kind);
            f.u32(n.first);
            f.u32(n.count);
        }
        for (auto z : lists) f.u16(z);
        f.pad4();
        f.append(shapes);
        return f.b;
    }
};

HandFile hand() {
    HandFile h;
    Bytes& s = h.shapes;
    s.u32(2);
    s.u16(0);
    s.u32(1);
    s.u32(2);
    s.ring(10, 10, 20, 20);
    s.ring(14, 14, 16, 16);
    s.u16(1);
    s.u32(1);
    s.u32(1);
    s.ring(18, 10, 30, 20);
    h.lists = {1, 0, 1};
    h.nodes = {{2, 1, 0},                                                   // root split
               {3, 0, static_cast<std::uint32_t>(s.b.size())},              // a: shapes
               {1, 0, 1},                                                   // b: all B
               {0, 0, 0},                                                   // c: sea
               {1, 1, 2}};                                                  // d: two zones
    return h;
}

std::filesystem::path write_file(const test_support::TempDir& dir, const std::string& name,
                                 const std::vector<std::uint8_t>& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::filesystem::path hand_file(const test_support::TempDir& dir) { return write_file(dir, "hand.vtz", hand().bytes()); }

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
    std::ofstream(dir / "cut.vtz", std::ios::binary) << "VTZ2\x02";
    EXPECT_FALSE(detail::usable(*detail::load(dir / "cut.vtz")));
    EXPECT_EQ(at_coordinates(91, 0), std::nullopt);
    EXPECT_EQ(at_coordinates(0, 181), std::nullopt);
}

// What start-up checks, so that no lookup reads outside the file or walks in a circle: a
// file that fails any of it answers none everywhere.
TEST(TimeZoneFinder, AFileWhoseIndexDoesNotHoldIsRefused) {
    test_support::TempDir dir;
    struct Case {
        const char* label;
        void (*spoil)(HandFile&);
    } cases[] = {
        {"a child before its parent", [](HandFile& h) { h.nodes[0].first = 0; }},
        {"children past the last node", [](HandFile& h) { h.nodes[0].first = 2; }},
        {"a zone list past its end", [](HandFile& h) { h.nodes[4].count = 3; }},
        {"a zone list naming no zone", [](HandFile& h) { h.lists[2] = 2; }},
        {"shapes past their end", [](HandFile& h) { h.nodes[1].count += 1; }},
        {"a kind of node unknown", [](HandFile& h) { h.nodes[3].kind = 4; }},
        {"no nodes", [](HandFile& h) { h.nodes.clear(); }},
    };
    for (const auto& c : cases) {
        HandFile h = hand();
        c.spoil(h);
        const auto finder = detail::load(write_file(dir, "spoilt.vtz", h.bytes()));
        EXPECT_FALSE(detail::usable(*finder)) << c.label;
        EXPECT_EQ(detail::find(*finder, 40, -100), std::nullopt) << c.label;
    }
    // Cut short: the sizes in the header no longer add up.
    auto cut = hand().bytes();
    cut.pop_back();
    EXPECT_FALSE(detail::usable(*detail::load(write_file(dir, "cut.vtz", cut))));
    // The older layout, without the prepared index.
    std::vector<std::uint8_t> older = hand().bytes();
    older[3] = '1';
    EXPECT_FALSE(detail::usable(*detail::load(write_file(dir, "older.vtz", older))));
}

// A cell's shapes are read within its own bytes: counts that run past them answer none for
// that cell, and the rest of the file answers as before.
TEST(TimeZoneFinder, ShapesWhoseCountsRunPastTheirCellAnswerNone) {
    test_support::TempDir dir;
    struct Case {
        const char* label;
        std::size_t at;  // byte of the shapes set to 0xff
    } cases[] = {
        {"the feature count", 0},
        {"a feature's zone", 5},
        {"a polygon count", 7},
        {"a ring's point count", 15},
    };
    for (const auto& c : cases) {
        HandFile h = hand();
        h.shapes.b[c.at] = 0xff;
        const auto finder = detail::load(write_file(dir, "spoilt.vtz", h.bytes()));
        ASSERT_TRUE(detail::usable(*finder)) << c.label;
        EXPECT_EQ(detail::find(*finder, 12, 12), std::nullopt) << c.label;
        EXPECT_EQ(detail::find(*finder, 40, -100), "Zone/B") << c.label;
    }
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
