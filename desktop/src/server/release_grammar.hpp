#pragma once
// Release numbers "major.minor.patch": three unsigned 64-bit parts of plain decimal digits,
// no leading zeros, no sign, no suffix; ordered part by part.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::release_grammar {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    auto operator<=>(const Version&) const = default;

    static std::optional<Version> parse(std::string_view text);
    std::string to_string() const;  // "2.18.0"
};

}  // namespace velmora::release_grammar
