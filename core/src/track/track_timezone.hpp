#pragma once
// The time zone at a position: the name of the one time-zone database zone whose boundary
// holds the point, from zone boundaries turned at build time into a file of our own (see
// core/data/tz) with the finder's index laid out ready. The file is mapped once, on first use;
// without it every answer is none.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora::track_timezone {

// None off the map, at a point that no zone or several zones hold, or without zone data.
// The name stays valid for the whole run.
std::optional<std::string_view> at_coordinates(double lat, double lon);

// Where the finder reads its data when first used: the file named by VELMORA_TZ_DATA when set,
// else the one the build wrote.
std::filesystem::path data_file();

namespace detail {
// A finder of its own over one file, for tests and the benchmark; an unreadable file gives
// a finder that answers none.
class Finder;
std::shared_ptr<const Finder> load(const std::filesystem::path& file);
std::optional<std::string_view> find(const Finder& finder, double lat, double lon);
bool usable(const Finder& finder);
}  // namespace detail

}  // namespace velmora::track_timezone
