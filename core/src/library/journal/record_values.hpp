#pragma once
// The rule book of record values: the groups of each record kind, the groups of a create,
// the canonical form of every group value with the sentence that refuses a bad one, and when
// two values of a group count as the same. Pure.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::library::journal::records {

// The kind's groups in their fixed order; empty for an unknown type.
std::span<const std::string_view> record_groups(std::string_view record_type);
// The groups a create carries: the groups without "deleted" (and a driver's "short_name").
std::vector<std::string_view> create_groups(std::string_view record_type);
bool is_record_group(std::string_view record_type, std::string_view group);

std::expected<nlohmann::json, std::string> canonical_record_value(std::string_view record_type,
                                                                  std::string_view group,
                                                                  const nlohmann::json& value);

// A create value checked group by group: each create group with its canonical value (nulls
// included), in group order.
using CreateMap = std::vector<std::pair<std::string, nlohmann::json>>;
std::expected<CreateMap, std::string> canonical_create_value(std::string_view record_type,
                                                             const nlohmann::json& value);
nlohmann::json create_value_object(std::string_view record_type, const CreateMap& map);

// A kart profile's "tires" of more than 4096 bytes of compact JSON is refused.
std::optional<std::string> tires_within_limit(std::string_view record_type, std::string_view group,
                                              const nlohmann::json& value);

// Numbers by value (70 and 70.0), lists and objects member by member, the rest by content.
bool same_value(const nlohmann::json& a, const nlohmann::json& b);
// The same after each side's canonical form (a refused side stands as it is).
bool same_record_value(std::string_view record_type, std::string_view group, const nlohmann::json& a,
                       const nlohmann::json& b);
bool is_empty_record_value(std::string_view record_type, std::string_view group, const nlohmann::json& value);

std::string not_valid_sentence(std::string_view group);
std::string does_not_sync_sentence(std::string_view group);

// A date text in its canonical form; the sentence names `group` when it does not read.
std::expected<nlohmann::json, std::string> canonical_record_date(std::string_view group, const nlohmann::json& value);

}  // namespace velmora::library::journal::records
