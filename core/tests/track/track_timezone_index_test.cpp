// The finder's lookups on the build's data, compared with the reading of the same tree that
// the finder made before its index came prepared at build time: that reader, as it was, is
// kept here as the plain path.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "track/track_timezone.hpp"

namespace velmora::track_timezone {
namespace {

// Longitude bands of the open sea, where no land zone reaches.
struct Band {
    const char* name;
    double left, right;
};
// The zone names carry the POSIX sign, so "Etc/GMT-12" is twelve hours ahead of UTC and covers
// eastern longitudes. Neighbouring bands repeat the same edge value, and sea_band() relies on that
// to notice a point on a dividing line.
constexpr std::array<Band, 25> kBands{{
    {"Etc/GMT-12", 172.5, 180},   {"Etc/GMT-11", 157.5, 172.5}, {"Etc/GMT-10", 142.5, 157.5},
    {"Etc/GMT-9", 127.5, 142.5},  {"Etc/GMT-8", 112.5, 127.5},  {"Etc/GMT-7", 97.5, 112.5},
    {"Etc/GMT-6", 82.5, 97.5},    {"Etc/GMT-5", 67.5, 82.5},    {"Etc/GMT-4", 52.5, 67.5},
    {"Etc/GMT-3", 37.5, 52.5},    {"Etc/GMT-2", 22.5, 37.5},    {"Etc/GMT-1", 7.5, 22.5},
    {"Etc/GMT", -7.5, 7.5},       {"Etc/GMT+1", -22.5, -7.5},   {"Etc/GMT+2", -37.5, -22.5},
    {"Etc/GMT+3", -52.5, -37.5},  {"Etc/GMT+4", -67.5, -52.5},  {"Etc/GMT+5", -82.5, -67.5},
    {"Etc/GMT+6", -97.5, -82.5},  {"Etc/GMT+7", -112.5, -97.5}, {"Etc/GMT+8", -127.5, -112.5},
    {"Etc/GMT+9", -142.5, -127.5}, {"Etc/GMT+10", -157.5, -142.5}, {"Etc/GMT+11", -172.5, -157.5},
    {"Etc/GMT+12", -180, -172.5},
}};

// Both ends of a band are tested inclusively: -37.5 matches Etc/GMT+2 and then Etc/GMT+3, so the
// answer is none. 180 and -180 each end one band and still get a name.
std::optional<std::string_view> sea_band(double lon) {
    const Band* found = nullptr;
    for (const auto& b : kBands) {
        if (b.left <= lon && lon <= b.right) {
            if (found) return std::nullopt;  // on the line between two bands
            found = &b;
        }
    }
    // NaN fails both comparisons in every band and ends here, as does a longitude beyond 180
    // either way.
    if (!found) return std::nullopt;
    return std::string_view(found->name);
}

// Bounds-checked little-endian reader. A read that would pass the end returns false and leaves the
// position where it was. It refers to the bytes without copying them, so the vector must outlive
// the cursor.
class Cursor {
public:
    explicit Cursor(const std::vector<std::uint8_t>& bytes) : b_(bytes) {}
    bool u8(std::uint8_t& v) { return take(&v, 1); }
    bool u16(std::uint16_t& v) { return le(v); }
    bool u32(std::uint32_t& v) { return le(v); }
    bool skip(std::size_t n) {
        // Compares with what is left instead of testing pos_ + n, which could wrap for a huge n.
        // pos_ stays at or below the size, so the subtraction can't wrap.
        if (b_.size() - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    std::size_t pos() const { return pos_; }

private:
    template <class T>
    bool le(T& v) {
        std::uint8_t raw[sizeof(T)];
        if (!take(raw, sizeof(T))) return false;
        v = 0;
        // Starts from the last byte, the most significant: 0x34 0x12 gives 0x12, then 0x1234.
        for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | raw[i]);
        return true;
    }
    bool take(void* out, std::size_t n) {
        if (b_.size() - pos_ < n) return false;
        std::memcpy(out, b_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    const std::vector<std::uint8_t>& b_;
    std::size_t pos_ = 0;
};

// Edge tests multiply coordinate differences of up to 3.6e9 each: wider than 64 bits.
__extension__ typedef __int128 Wide;

// Assembles the value unsigned and copies its bits, so ff ff ff ff becomes -1. Reading byte by
// byte needs no alignment, which matters because names of varying length precede the numbers in
// the file.
std::int32_t i32_at(const std::uint8_t* p) {
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    std::int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}
std::uint32_t u32_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Keeps the whole file in memory and builds a flat array of quadtree nodes over it. Polygon data
// isn't unpacked: a Shapes node holds an offset into bytes_, and lookups walk the raw records.
// That walk has no bounds checks of its own and depends on read() having returned true.
class PlainFinder {
public:
    // The values equal the kind byte in the file, which read_node() casts directly.
    enum Kind : std::uint8_t { Sea = 0, Whole = 1, Split = 2, Shapes = 3 };
    struct Node {
        Kind kind = Sea;
        std::uint32_t first = 0;  // Whole: index into zone_lists_; Split: first of four children; Shapes: byte offset
        std::uint32_t count = 0;  // Whole: zones; Shapes: features
    };

    // Expects the tag, a zone count, length-prefixed names, then the nodes depth first from the
    // root. Names and nodes are appended to the members, so call it once per object.
    bool read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return false;
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        Cursor c(bytes_);
        // The skip comes first so that memcmp runs only when four bytes exist.
        if (!c.skip(4) || std::memcmp(bytes_.data(), "VTZ1", 4) != 0) return false;
        std::uint32_t zones = 0;
        if (!c.u32(zones)) return false;
        for (std::uint32_t i = 0; i < zones; ++i) {
            std::uint16_t len = 0;
            if (!c.u16(len)) return false;
            const std::size_t at = c.pos();
            if (!c.skip(len)) return false;
            names_.emplace_back(reinterpret_cast<const char*>(bytes_.data() + at), len);
        }
        // The root's slot must exist before read_node() runs, because that writes its result to
        // nodes_[slot].
        nodes_.emplace_back();
        // Bytes left over after the last node fail the read too: the tree has to account for the
        // whole file.
        return read_node(c, 0, 0) && c.pos() == bytes_.size();
    }

    bool usable() const { return !nodes_.empty(); }

    // Expects coordinates already checked by plain_find() and a root node. It halves the box
    // around the point until it meets a node that isn't split. The returned view points into
    // names_, so it lasts no longer than this object.
    std::optional<std::string_view> find(double lat, double lon) const {
        if (lat == 90.0) return std::nullopt;  // every band meets at the pole
        // Keeps the point within the root box. The south pole is looked up as -89.9999, unlike the
        // north pole, which has already returned.
        const double plat = std::clamp(lat, -89.9999, 89.9999);
        const double plon = std::clamp(lon, -179.9999, 179.9999);
        double top = 89.9999, bottom = -89.9999, left = -179.9999, right = 179.9999, mid_lat = 0, mid_lon = 0;
        const Node* n = &nodes_[0];
        // The tree is at most 40 levels deep (checked when read).
        for (int depth = 0; n->kind == Split && depth <= 41; ++depth) {
            std::uint32_t quadrant;
            // Quadrants run north-east, north-west, south-west, south-east, matching the order of
            // the children in the file. A point on a dividing line goes north or east. For 12, 12
            // the root gives quadrant 0, the new middle is about 45, 90, and a further split gives
            // quadrant 2.
            if (plat >= mid_lat && plon >= mid_lon) {
                quadrant = 0;
                bottom = mid_lat;
                left = mid_lon;
            } else if (plat >= mid_lat) {
                quadrant = 1;
                bottom = mid_lat;
                right = mid_lon;
            } else if (plon < mid_lon) {
                quadrant = 2;
                top = mid_lat;
                right = mid_lon;
            } else {
                quadrant = 3;
                top = mid_lat;
                left = mid_lon;
            }
            n = &nodes_[n->first + quadrant];
            mid_lat = (top + bottom) / 2;
            mid_lon = (left + right) / 2;
        }
        switch (n->kind) {
            case Sea: return sea_band(lon);
            case Whole:
                // A cell listing several zones, or none, has no single answer.
                if (n->count != 1) return std::nullopt;
                return std::string_view(names_[zone_lists_[n->first]]);
            case Shapes: return in_shapes(*n, plon, plat, lon);
            case Split: break;
        }
        return std::nullopt;
    }

    // Calls `visit(lat, lon)` at every `stride`-th point of every ring.
    template <typename Visit>
    void for_each_point(std::size_t stride, Visit visit) const {
        // Counts on across rings and cells without restarting, so a stride of 191 visits points 0,
        // 191, 382 and so on, and short rings don't each contribute their first point.
        std::size_t k = 0;
        for (const Node& n : nodes_) {
            if (n.kind != Shapes) continue;
            const std::uint8_t* p = bytes_.data() + n.first;
            for (std::uint32_t f = 0; f < n.count; ++f) {
                // A feature starts with a two-byte zone index, not needed here, then its polygon
                // count: six bytes in all.
                const std::uint32_t polygons = u32_at(p + 2);
                p += 6;
                for (std::uint32_t g = 0; g < polygons; ++g) {
                    const std::uint32_t rings = u32_at(p);
                    p += 4;
                    for (std::uint32_t r = 0; r < rings; ++r) {
                        const std::uint32_t points = u32_at(p);
                        p += 4;
                        // A point is eight bytes, longitude before latitude, in units of 1e-7
                        // degree: 95000000 is 9.5. The visitor receives latitude first.
                        for (std::uint32_t i = 0; i < points; ++i, p += 8)
                            if (k++ % stride == 0) visit(i32_at(p + 4) / 1e7, i32_at(p) / 1e7);
                    }
                }
            }
        }
    }

private:
    // Reads one node and everything below it into nodes_[slot]. It takes an index, not a
    // reference, because resizing nodes_ for children may move the array.
    bool read_node(Cursor& c, std::uint32_t slot, int depth) {
        if (depth > 40) return false;
        std::uint8_t kind = 0;
        if (!c.u8(kind)) return false;
        Node n;
        n.kind = static_cast<Kind>(kind);
        switch (kind) {
            case Sea: break;
            case Whole: {
                std::uint16_t count = 0;
                if (!c.u16(count)) return false;
                n.first = static_cast<std::uint32_t>(zone_lists_.size());
                n.count = count;
                for (std::uint16_t i = 0; i < count; ++i) {
                    std::uint16_t z = 0;
                    // Checking the index here lets find() use it on names_ without another test.
                    if (!c.u16(z) || z >= names_.size()) return false;
                    zone_lists_.push_back(z);
                }
                break;
            }
            case Split: {
                // All four siblings are reserved before any is read, so they stay adjacent and
                // find() can add the quadrant to first. Deeper descendants land after them.
                n.first = static_cast<std::uint32_t>(nodes_.size());
                nodes_.resize(nodes_.size() + 4);
                nodes_[slot] = n;
                for (std::uint32_t i = 0; i < 4; ++i)
                    if (!read_node(c, n.first + i, depth + 1)) return false;
                return true;
            }
            case Shapes: {
                std::uint32_t features = 0;
                if (!c.u32(features)) return false;
                // Taken after the feature count, so the offset points at the first feature's zone.
                // The loops below store nothing: they prove that the counts stay within the file.
                n.first = static_cast<std::uint32_t>(c.pos());
                n.count = features;
                for (std::uint32_t f = 0; f < features; ++f) {
                    std::uint16_t zone = 0;
                    std::uint32_t polygons = 0;
                    if (!c.u16(zone) || zone >= names_.size() || !c.u32(polygons)) return false;
                    for (std::uint32_t p = 0; p < polygons; ++p) {
                        std::uint32_t rings = 0;
                        if (!c.u32(rings)) return false;
                        for (std::uint32_t r = 0; r < rings; ++r) {
                            std::uint32_t points = 0;
                            // Widened before multiplying: 536870912 points times 8 would wrap to 0
                            // in 32 bits and pass the check.
                            if (!c.u32(points) || !c.skip(std::size_t{points} * 8)) return false;
                        }
                    }
                }
                break;
            }
            default: return false;
        }
        nodes_[slot] = n;
        return true;
    }

    // Ray casting on the stored fixed-point coordinates; a point on an edge counts as inside.
    static bool in_ring(const std::uint8_t* p, std::uint32_t points, std::int64_t x, std::int64_t y) {
        bool inside = false;
        // j trails i by one and starts at the last point, so the closing edge is tested as well. A
        // ring without points skips the loop and contains nothing.
        for (std::uint32_t i = 0, j = points ? points - 1 : 0; i < points; j = i++) {
            const std::int64_t xi = i32_at(p + 8 * i), yi = i32_at(p + 8 * i + 4);
            const std::int64_t xj = i32_at(p + 8 * j), yj = i32_at(p + 8 * j + 4);
            // The sign tells on which side of the edge the point lies, and zero means it is on the
            // edge's line. The range test below then limits that line to the edge itself.
            const Wide cross = static_cast<Wide>(xj - xi) * (y - yi) - static_cast<Wide>(x - xi) * (yj - yi);
            if (cross == 0 && std::min(xi, xj) <= x && x <= std::max(xi, xj) && std::min(yi, yj) <= y &&
                y <= std::max(yi, yj))
                return true;
            // Strict on one side only, so a ray through a shared vertex isn't counted twice and
            // horizontal edges are ignored.
            if ((yi > y) != (yj > y)) {
                // True when the edge crosses east of the point. For an edge from 10, 0 up to 10,
                // 10 and the point 5, 5, cross is 50, so inside flips.
                if ((yj > yi) ? cross > 0 : cross < 0) inside = !inside;
            }
        }
        return inside;
    }

    std::optional<std::string_view> in_shapes(const Node& n, double plon, double plat, double lon) const {
        // Rounds to the stored unit, so the edge tests are exact integer arithmetic.
        const std::int64_t x = std::llround(plon * 1e7), y = std::llround(plat * 1e7);
        const std::uint8_t* p = bytes_.data() + n.first;
        std::optional<std::uint16_t> found;
        bool several = false;
        for (std::uint32_t f = 0; f < n.count; ++f) {
            const std::uint16_t zone = static_cast<std::uint16_t>(p[0] | p[1] << 8);
            const std::uint32_t polygons = u32_at(p + 2);
            p += 6;
            bool holds = false;
            for (std::uint32_t k = 0; k < polygons; ++k) {
                const std::uint32_t rings = u32_at(p);
                p += 4;
                for (std::uint32_t r = 0; r < rings; ++r) {
                    const std::uint32_t points = u32_at(p);
                    p += 4;
                    // The first ring is the outline, the others its holes.
                    const bool in = in_ring(p, points, x, y);
                    // A later polygon can add the point but its outline can't remove it. In the
                    // hole rings a point on the hole's edge counts as in the hole, and so is left
                    // out.
                    if (r == 0) holds = holds || in;
                    else if (in && holds) holds = false;
                    // Done even when the answer is settled, since the next record is found only by
                    // passing this one.
                    p += std::size_t{points} * 8;
                }
            }
            if (holds) {
                // Two features of the same zone don't conflict; only differing zones make the
                // answer none.
                if (found && *found != zone) several = true;
                found = zone;
            }
        }
        if (several) return std::nullopt;
        if (!found) return sea_band(lon);
        return std::string_view(names_[*found]);
    }

    std::vector<std::uint8_t> bytes_;
    std::vector<std::string> names_;
    std::vector<std::uint16_t> zone_lists_;
    std::vector<Node> nodes_;
};

// Written as negated comparisons so that NaN is refused too. The range check has to precede
// find(), whose clamping would turn latitude 91 into a place on the map.
std::optional<std::string_view> plain_find(const PlainFinder& finder, double lat, double lon) {
    if (!(std::abs(lat) <= 90.0) || !(std::abs(lon) <= 180.0) || !finder.usable()) return std::nullopt;
    return finder.find(lat, lon);
}

// The tree file is written beside the finder's own by the same build step.
std::filesystem::path tree_file() { return data_file().parent_path() / "timezones-tree.vtz"; }

TEST(TimeZoneIndex, LookupsMatchThePlainReadingOfTheTree) {
    if (!std::filesystem::exists(data_file()) || !std::filesystem::exists(tree_file()))
        GTEST_SKIP() << "no time-zone data at " << data_file() << " (the build makes it from core/data/tz with node)";
    PlainFinder plain;
    ASSERT_TRUE(plain.read(tree_file()));
    const auto finder = detail::load(data_file());
    ASSERT_TRUE(detail::usable(*finder));

    std::size_t compared = 0, mismatched = 0, named = 0;
    const auto compare = [&](double lat, double lon) {
        ++compared;
        const auto want = plain_find(plain, lat, lon);
        if (want && want->find('/') != std::string_view::npos && !want->starts_with("Etc/")) ++named;
        const auto got = detail::find(*finder, lat, lon);
        // The count rises only on a mismatch, and just the first ten are printed. Two empty
        // answers compare equal.
        if (want != got && ++mismatched <= 10)
            ADD_FAILURE() << "at " << lat << ", " << lon << ": " << (want ? *want : "none") << " before, "
                          << (got ? *got : "none") << " now";
    };
    // A grid over the whole world, on the quadrants' dividing lines and the bands' edges
    // as well (both are multiples of half a degree), the poles and the date line included.
    for (int i = 0; i <= 360; ++i)
        for (int j = 0; j <= 720; ++j) compare(-90.0 + 0.5 * i, -180.0 + 0.5 * j);
    // Random points anywhere.
    std::mt19937_64 gen(69);
    std::uniform_real_distribution<double> lat(-90.0, 90.0), lon(-180.0, 180.0);
    for (int i = 0; i < 50'000; ++i) compare(lat(gen), lon(gen));
    // Points on the boundaries and just beside them, where a misread shape would show.
    std::uniform_real_distribution<double> near(-2e-6, 2e-6);
    // Three probes per visited point: the point itself, one within 20 stored units and one within
    // 2000.
    plain.for_each_point(191, [&](double y, double x) {
        compare(y, x);
        compare(y + near(gen), x + near(gen));
        compare(y + 100 * near(gen), x + 100 * near(gen));
    });
    // Off the map and not numbers.
    for (auto [y, x] : std::array<std::pair<double, double>, 4>{{{91, 0}, {0, 181}, {std::nan(""), 0}, {0, std::nan("")}}})
        compare(y, x);
    EXPECT_EQ(mismatched, 0u) << "of " << compared;
    // The grid gives 361 * 721 = 260281 comparisons, the random points 50000 and the last list 4.
    // The rest, at three per visit, needs at least 29906 boundary points, so a walk that finds few
    // shapes fails here.
    EXPECT_GT(compared, 400'000u);
    // A good share of them lie on land, in a zone of a place: the comparison is not all sea.
    EXPECT_GT(named, compared / 5);
}

}  // namespace
}  // namespace velmora::track_timezone
