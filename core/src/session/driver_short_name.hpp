#pragma once
// Driver display names, their comparison key, ordinal identifiers that tell apart two drivers
// of one name ("Cruz (2nd)"), and the three-character short names timing screens show.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace velmora::driver_short_name {

struct NameParts {
    std::optional<std::string> first;
    std::optional<std::string> middle;
    std::optional<std::string> last;
    bool operator==(const NameParts&) const = default;
};

// The present parts trimmed, empty ones left out, joined by one blank.
std::string compose_name(std::optional<std::string_view> first, std::optional<std::string_view> middle,
                         std::optional<std::string_view> last);

// Trimmed and fully lower-cased: names are the same driver's name when their keys are equal.
std::string driver_name_key(std::string_view name);

struct SplitName {
    std::string first;
    std::optional<std::string> rest;
    bool operator==(const SplitName&) const = default;
};
// The first word (up to the first white space) and the trimmed rest, if any.
SplitName split_driver_name(std::string_view name);

// "(2nd)", "(11th)", "(21st)".
std::string ordinal_identifier(std::uint64_t k);

// The parts with an identifier added (from 2 on) so that the display name's key is none of
// the keys of `names_in_use`; an identifier the name already carries is replaced.
NameParts with_identifier(std::optional<std::string_view> first, std::optional<std::string_view> middle,
                          std::optional<std::string_view> last, std::span<const std::string> names_in_use);

inline constexpr std::string_view kNoShortName = "XXX";

// A short name of A–Z and 0–9 that `taken` does not hold, or "XXX" when none is left.
std::string generate_short_name(std::string_view first, std::optional<std::string_view> last,
                                const std::unordered_set<std::string>& taken);

// Where the exhaustive A–Z/0–9 scan of the overload below starts. The codes before it were all
// taken when it was left; a caller whose `taken` only grows between calls can keep one scan
// for all of them and skip re-testing those codes (many names of no letters otherwise cost a
// scan from "AAA" each).
struct ShortNameScan {
    std::size_t next = 0;
};
std::string generate_short_name(std::string_view first, std::optional<std::string_view> last,
                                const std::unordered_set<std::string>& taken, ShortNameScan& scan);

}  // namespace velmora::driver_short_name
