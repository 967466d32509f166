/*
 * Checks two start values, the imagery year and the map key, and answers a bad one with an empty
 * result instead of an error.
 */
#include "program/map_imagery.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace velmora::map_imagery {

std::optional<std::uint16_t> pnoa_year_from_args(std::span<const std::string> args) {
    if (args.empty()) return std::nullopt;
    const auto rest = args.subspan(1);
    const auto it = std::ranges::find(rest, std::string_view("--pnoa-year"));
    // A flag that is the last argument has no value to read.
    if (it == rest.end() || it + 1 == rest.end()) return std::nullopt;
    const std::string& v = *(it + 1);
    if (v.size() != 4 || v[0] == '0') return std::nullopt;
    std::uint16_t year = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        // "2021" builds up as 2, 20, 202, 2021; four digits stay within 9999, which fits 16 bits.
        year = static_cast<std::uint16_t>(year * 10 + (c - '0'));
    }
    return year;
}

std::string map_key_from_setting(const char* value) {
    if (value == nullptr) return {};
    std::string_view v(value);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!v.empty() && blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    // Measured after trimming, so eight valid characters followed by a newline pass.
    if (v.size() < 8 || v.size() > 200) return {};
    const bool plain = std::ranges::all_of(v, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    });
    return plain ? std::string(v) : std::string();
}

}  // namespace velmora::map_imagery
