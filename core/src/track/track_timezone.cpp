#include "track/track_timezone.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::track_timezone {
namespace detail {
namespace {

// Longitude bands of the open sea, where no land zone reaches.
struct Band {
    const char* name;
    double left, right;
};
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

std::optional<std::string_view> sea_band(double lon) {
    const Band* found = nullptr;
    for (const auto& b : kBands) {
        if (b.left <= lon && lon <= b.right) {
            if (found) return std::nullopt;  // on the line between two bands
            found = &b;
        }
    }
    if (!found) return std::nullopt;
    return std::string_view(found->name);
}

// Edge tests multiply coordinate differences of up to 3.6e9 each: wider than 64 bits.
__extension__ typedef __int128 Wide;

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

// The file, mapped read-only: the finder reads its header, names and nodes at start-up and
// the shapes of a cell only when a lookup reaches it, so only those pages are ever read in.
class Mapping {
public:
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    bool open(const std::filesystem::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0 && st.st_size > 0;
        if (ok) {
            void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            ok = p != MAP_FAILED;
            if (ok) {
                data_ = static_cast<const std::uint8_t*>(p);
                size_ = static_cast<std::size_t>(st.st_size);
            }
        }
        ::close(fd);
        return ok;
    }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

constexpr std::size_t kHeaderBytes = 20;
constexpr std::size_t kNodeBytes = 12;

std::size_t padded4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

// The index comes prepared in the file (see core/data/tz/build_tz.cjs). What start-up checks
// is what a lookup relies on without checking again: every node's kind, children and zone
// list lie within the file, each child after its parent (so no walk comes back to a node),
// and every zone list names a zone. A cell's shapes are checked as a lookup reads them.
class Finder {
public:
    enum Kind : std::uint32_t { Sea = 0, Whole = 1, Split = 2, Shapes = 3 };
    struct Node {
        std::uint32_t kind = Sea;
        std::uint32_t first = 0;  // Whole: entry of the zone lists; Split: first of four children; Shapes: byte offset
        std::uint32_t count = 0;  // Whole: zones; Shapes: bytes
    };

    bool read(const std::filesystem::path& file) {
        if (!map_.open(file)) return false;
        const std::uint8_t* const b = map_.data();
        const std::size_t size = map_.size();
        if (size < kHeaderBytes || std::memcmp(b, "VTZ2", 4) != 0) return false;
        const std::uint32_t zones = u32_at(b + 4);
        node_count_ = u32_at(b + 8);
        const std::uint32_t list_entries = u32_at(b + 12);
        shapes_size_ = u32_at(b + 16);
        std::size_t at = kHeaderBytes;
        names_.reserve(zones);
        for (std::uint32_t i = 0; i < zones; ++i) {
            if (size - at < 2) return false;
            const std::size_t len = static_cast<std::size_t>(b[at] | b[at + 1] << 8);
            at += 2;
            if (size - at < len) return false;
            names_.emplace_back(reinterpret_cast<const char*>(b + at), len);
            at += len;
        }
        at = padded4(at);
        // Sizes from the file are 32-bit, so these sums do not overflow 64 bits.
        const std::size_t nodes_at = at;
        const std::size_t lists_at = nodes_at + std::size_t{node_count_} * kNodeBytes;
        const std::size_t shapes_at = padded4(lists_at + std::size_t{list_entries} * 2);
        if (node_count_ == 0 || shapes_at > size || size - shapes_at != shapes_size_) return false;
        nodes_ = b + nodes_at;
        lists_ = b + lists_at;
        shapes_ = b + shapes_at;
        for (std::uint32_t e = 0; e < list_entries; ++e)
            if (load_u16(lists_ + 2 * std::size_t{e}) >= zones) return false;
        for (std::uint32_t i = 0; i < node_count_; ++i) {
            const Node n = node(i);
            switch (n.kind) {
                case Sea: break;
                case Whole:
                    if (n.first > list_entries || list_entries - n.first < n.count) return false;
                    break;
                case Split:
                    if (node_count_ < 4 || n.first <= i || n.first > node_count_ - 4) return false;
                    break;
                case Shapes:
                    if (n.first > shapes_size_ || shapes_size_ - n.first < n.count) return false;
                    break;
                default: return false;
            }
        }
        usable_ = true;
        return true;
    }

    bool usable() const { return usable_; }

    std::optional<std::string_view> find(double lat, double lon) const {
        if (lat == 90.0) return std::nullopt;  // every band meets at the pole
        const double plat = std::clamp(lat, -89.9999, 89.9999);
        const double plon = std::clamp(lon, -179.9999, 179.9999);
        double top = 89.9999, bottom = -89.9999, left = -179.9999, right = 179.9999, mid_lat = 0, mid_lon = 0;
        Node n = node(0);
        // The data's tree is far shallower than this; the bound only ends the walk on a file
        // made otherwise.
        for (int depth = 0; n.kind == Split && depth <= 41; ++depth) {
            std::uint32_t quadrant;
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
            n = node(n.first + quadrant);
            mid_lat = (top + bottom) / 2;
            mid_lon = (left + right) / 2;
        }
        switch (n.kind) {
            case Sea: return sea_band(lon);
            case Whole:
                if (n.count != 1) return std::nullopt;
                return names_[load_u16(lists_ + 2 * std::size_t{n.first})];
            case Shapes: return in_shapes(n, plon, plat, lon);
            default: break;
        }
        return std::nullopt;
    }

private:
    static std::uint16_t load_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

    Node node(std::uint32_t i) const {
        const std::uint8_t* p = nodes_ + std::size_t{i} * kNodeBytes;
        return Node{u32_at(p), u32_at(p + 4), u32_at(p + 8)};
    }

    // Ray casting on the stored fixed-point coordinates; a point on an edge counts as inside.
    static bool in_ring(const std::uint8_t* p, std::uint32_t points, std::int64_t x, std::int64_t y) {
        bool inside = false;
        for (std::uint32_t i = 0, j = points ? points - 1 : 0; i < points; j = i++) {
            const std::int64_t xi = i32_at(p + 8 * i), yi = i32_at(p + 8 * i + 4);
            const std::int64_t xj = i32_at(p + 8 * j), yj = i32_at(p + 8 * j + 4);
            const Wide cross = static_cast<Wide>(xj - xi) * (y - yi) - static_cast<Wide>(x - xi) * (yj - yi);
            if (cross == 0 && std::min(xi, xj) <= x && x <= std::max(xi, xj) && std::min(yi, yj) <= y &&
                y <= std::max(yi, yj))
                return true;
            if ((yi > y) != (yj > y)) {
                if ((yj > yi) ? cross > 0 : cross < 0) inside = !inside;
            }
        }
        return inside;
    }

    // The cell's shapes are read within its `count` bytes; a cell whose counts run past them,
    // or that names no zone, answers none (the build never writes one).
    std::optional<std::string_view> in_shapes(const Node& n, double plon, double plat, double lon) const {
        const std::int64_t x = std::llround(plon * 1e7), y = std::llround(plat * 1e7);
        const std::uint8_t* p = shapes_ + n.first;
        std::size_t left = n.count;
        const auto take = [&](std::size_t bytes) {
            if (left < bytes) return false;
            left -= bytes;
            return true;
        };
        if (!take(4)) return std::nullopt;
        const std::uint32_t features = u32_at(p);
        p += 4;
        std::optional<std::uint16_t> found;
        bool several = false;
        for (std::uint32_t f = 0; f < features; ++f) {
            if (!take(6)) return std::nullopt;
            const std::uint16_t zone = load_u16(p);
            const std::uint32_t polygons = u32_at(p + 2);
            p += 6;
            if (zone >= names_.size()) return std::nullopt;
            bool holds = false;
            for (std::uint32_t k = 0; k < polygons; ++k) {
                if (!take(4)) return std::nullopt;
                const std::uint32_t rings = u32_at(p);
                p += 4;
                for (std::uint32_t r = 0; r < rings; ++r) {
                    if (!take(4)) return std::nullopt;
                    const std::uint32_t points = u32_at(p);
                    p += 4;
                    if (!take(std::size_t{points} * 8)) return std::nullopt;
                    // The first ring is the outline, the others its holes.
                    const bool in = in_ring(p, points, x, y);
                    if (r == 0) holds = holds || in;
                    else if (in && holds) holds = false;
                    p += std::size_t{points} * 8;
                }
            }
            if (holds) {
                if (found && *found != zone) several = true;
                found = zone;
            }
        }
        if (several) return std::nullopt;
        if (!found) return sea_band(lon);
        return names_[*found];
    }

    Mapping map_;
    bool usable_ = false;
    std::vector<std::string_view> names_;  // into the mapping
    const std::uint8_t* nodes_ = nullptr;
    std::uint32_t node_count_ = 0;
    const std::uint8_t* lists_ = nullptr;
    const std::uint8_t* shapes_ = nullptr;
    std::size_t shapes_size_ = 0;
};

std::shared_ptr<const Finder> load(const std::filesystem::path& file) {
    auto f = std::make_shared<Finder>();
    if (!f->read(file)) return std::make_shared<Finder>();  // unmaps what it mapped
    return f;
}

std::optional<std::string_view> find(const Finder& finder, double lat, double lon) {
    if (!(std::abs(lat) <= 90.0) || !(std::abs(lon) <= 180.0) || !finder.usable()) return std::nullopt;
    return finder.find(lat, lon);
}

bool usable(const Finder& finder) { return finder.usable(); }

}  // namespace detail

std::filesystem::path data_file() {
    if (const char* env = std::getenv("VELMORA_TZ_DATA"); env && *env) return env;
#ifdef VELMORA_TZ_DATA_FILE
    return VELMORA_TZ_DATA_FILE;
#else
    return {};
#endif
}

std::optional<std::string_view> at_coordinates(double lat, double lon) {
    if (!(std::abs(lat) <= 90.0) || !(std::abs(lon) <= 180.0)) return std::nullopt;
    // Built once; concurrent first callers wait for it.
    static const std::shared_ptr<const detail::Finder> finder = detail::load(data_file());
    return detail::find(*finder, lat, lon);
}

}  // namespace velmora::track_timezone
