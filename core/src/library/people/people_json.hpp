#pragma once
// The JSON shapes of people records: what the local API answers for drivers, kart profiles
// and weight readings (the cloud's own shapes, so a screen reads one shape from both), and
// the driver and kart profile records the cloud sends down.
//
// Body values (height, weights, date of birth, photo link, biography) are in these shapes as
// stored; the routes that answer them null what the driver's privacy rules do not show.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record_codec.hpp"
#include "library/people/people_records.hpp"
#include "library/store/db.hpp"

namespace velmora::library::people {

// The short-name source of a record whose short name nobody chose.
std::string_view auto_source();

// The driver objects of `drivers` in the order given, each with its latest weight read in the
// driver's own scope, and a blank short name filled from the pilot short names.
db::Result<std::vector<nlohmann::json>> drivers_to_cloud_json(db::Connection& conn,
                                                              const std::vector<LocalDriver>& drivers);

// A driver as the cloud sends it, in a list or by id.
struct CloudDriver {
    std::string id;
    std::string name;
    std::string first_name;
    std::optional<std::string> middle_names;
    std::optional<std::string> last_name;
    std::optional<std::string> short_name;
    std::string short_name_source{"auto"};
    bool operator==(const CloudDriver&) const = default;
};

struct CloudKartProfile {
    std::string id;
    std::string name;
    std::optional<std::string> chassis;
    std::optional<std::string> engine;
    std::optional<std::string> kart_class;  // "class"
    std::optional<std::string> engine_class;
    bool operator==(const CloudKartProfile&) const = default;
};

namespace detail {
inline std::string auto_text() { return "auto"; }
}  // namespace detail

constexpr auto describe_record(record_codec::Tag<CloudDriver>) {
    using namespace record_codec;
    return record("CloudDriver", required<&CloudDriver::id>("id"), required<&CloudDriver::name>("name"),
                  defaulted<&CloudDriver::first_name>("first_name"),
                  optional<&CloudDriver::middle_names>("middle_names"),
                  optional<&CloudDriver::last_name>("last_name"), optional<&CloudDriver::short_name>("short_name"),
                  defaulted_to<&CloudDriver::short_name_source, &detail::auto_text>("short_name_source"));
}

constexpr auto describe_record(record_codec::Tag<CloudKartProfile>) {
    using namespace record_codec;
    return record("CloudKartProfile", required<&CloudKartProfile::id>("id"),
                  required<&CloudKartProfile::name>("name"), optional<&CloudKartProfile::chassis>("chassis"),
                  optional<&CloudKartProfile::engine>("engine"), optional<&CloudKartProfile::kart_class>("class"),
                  optional<&CloudKartProfile::engine_class>("engine_class"));
}

}  // namespace velmora::library::people
