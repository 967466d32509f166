#pragma once
// The logger's inventory answer: 4 bytes, then a CSV listing of the files in its memory. Only
// files whose names are plain, short, visible and end in ".xrz" or ".hrz" are offered; the
// parse is all or nothing, and a listing of more than 4096 records is refused.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "logger/mychron_client.hpp"

namespace velmora::mychron_client {

inline constexpr std::uint64_t kMaxInventoryRows = 4096;
inline constexpr std::size_t kMaxInventoryText = 64;  // characters

struct MychronInventoryRow {
    std::string path;      // "1:/mem/" + filename
    std::string filename;  // the "name" column as listed
    std::uint64_t size_bytes = 0;
    std::string date;  // cleaned; empty when nothing is left
    std::string time;  // cleaned "hour"
    std::optional<std::uint32_t> lap_count;
    std::optional<std::uint32_t> best_lap_number;
    std::optional<std::uint32_t> best_lap_ms;
    std::optional<std::string> track_name;
    std::optional<std::uint32_t> test_duration;
    std::optional<std::string> driver;
    std::optional<double> max_speed;
    bool operator==(const MychronInventoryRow&) const = default;
};

// At least 24 bytes, and bytes 4..23 are exactly "name,size,date,hour,".
bool is_inventory_payload(std::span<const std::uint8_t> payload);

std::expected<std::vector<MychronInventoryRow>, MychronClientError> parse_inventory_payload(
    std::span<const std::uint8_t> payload);

// The file-name rules of the listing: true when a file of that name may be offered.
bool is_offered_file_name(std::string_view name);

// Invisible characters dropped, white space trimmed, at most 64 characters; none when empty.
std::optional<std::string> clean_inventory_text(std::string_view text);

}  // namespace velmora::mychron_client
