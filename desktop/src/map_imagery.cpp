/*
 * Looks for one option among the program's arguments and gives its value as a number, or nothing
 * when it is missing or malformed.
 */
#include "map_imagery.hpp"

#include <algorithm>
#include <string_view>

namespace velmora::map_imagery {

std::optional<std::uint16_t> pnoa_year_from_args(std::span<const std::string> args) {
    if (args.empty()) return std::nullopt;
    const auto rest = args.subspan(1);
    const auto it = std::ranges::find(rest, std::string_view("--pnoa-year"));
    // As the last argument the option has no value and counts as absent.
    if (it == rest.end() || it + 1 == rest.end()) return std::nullopt;
    const std::string& v = *(it + 1);
    if (v.size() != 4 || v[0] == '0') return std::nullopt;
    // "2019" builds 2, 20, 201, 2019; four digits always fit 16 bits.
    std::uint16_t year = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        year = static_cast<std::uint16_t>(year * 10 + (c - '0'));
    }
    return year;
}

}  // namespace velmora::map_imagery
