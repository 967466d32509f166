#pragma once
// The set-up sheet of a session in session_setups, read and written one set-up group at a
// time, carried forward into a session that has none, and the account's custom set-up field
// definitions from the cloud. What a group and a column mean, and the canonical form of their
// values, are session_setup's.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"
#include "library/journal/scope.hpp"
#include "base/record_codec.hpp"
#include "session/session_setup.hpp"

namespace velmora::library::setup {

using journal::Scope;

// One row of session_setups.
struct StoredSetup {
    std::string id;
    std::string session_id;
    std::string created_at;
    std::string updated_at;
    // All 20 set-up columns by name; null where the row holds NULL or a value that did not read.
    nlohmann::json columns = nlohmann::json::object();

    // Each column in canonical form; a value its column refuses stays as stored.
    nlohmann::json canonical_columns() const;
    // {"id", "session_id", "created_at", "updated_at", and the 20 columns as read}.
    nlohmann::json to_cloud_json() const;
};

db::Result<std::optional<StoredSetup>> stored_row(db::Connection& conn, std::string_view session_id);

// The group's current value: none when no session has that id, null without a sheet.
db::Result<std::optional<nlohmann::json>> group_value(db::Connection& conn, std::string_view session_id,
                                                      const session_setup::SetupGroup& group);

// Stores the columns of one group, as session_setup::group_columns gives them. A sheet left
// with no value is removed; a session without one gets a new sheet.
db::Result<void> write_group(db::Connection& conn, std::string_view session_id, const session_setup::SetupGroup& group,
                             std::span<const std::pair<std::string, nlohmann::json>> columns);

// Whether a set-up group of the session waits in the journal or holds a value from the cloud.
db::Result<bool> setup_was_touched(db::Connection& conn, std::string_view session_id);

// The newest live sheet of another session in the session's scope (or in any scope without
// one), or none.
db::Result<std::optional<StoredSetup>> carried_forward(db::Connection& conn, std::string_view session_id);

struct SetupAnswer {
    std::optional<StoredSetup> setup;
    bool carried = false;
};

// The session's own sheet; none when it was emptied here or in the cloud; else the sheet
// carried forward, flagged as carried even when there is none.
db::Result<SetupAnswer> setup_answer(db::Connection& conn, std::string_view session_id);

// One custom set-up field as the cloud sends it.
struct CloudFieldDefinition {
    std::string id;
    std::optional<std::string> user_id;
    std::string field_key;
    std::string label;
    std::string field_type = "text";
    std::optional<std::string> unit;
    nlohmann::json options;  // any JSON value; null when absent
    std::int32_t sort_order = 0;
    std::string created_at;
};

inline std::string default_field_type_value() { return "text"; }

constexpr auto describe_record(record_codec::Tag<CloudFieldDefinition>) {
    using namespace record_codec;
    using D = CloudFieldDefinition;
    return record("CloudFieldDefinition", required<&D::id>("id"), optional<&D::user_id>("user_id"),
                  required<&D::field_key>("field_key"), required<&D::label>("label"),
                  defaulted_to<&D::field_type, &default_field_type_value>("field_type"), optional<&D::unit>("unit"),
                  defaulted<&D::options>("options"), defaulted<&D::sort_order>("sort_order"),
                  required<&D::created_at>("created_at"));
}

std::string_view default_field_type();

// The scope's custom fields, by sort order then key, each in the form of CloudFieldDefinition.
db::Result<std::vector<nlohmann::json>> field_definitions(db::Connection& conn, const Scope& scope);

// Replaces the scope's definitions by the list, in one savepoint; of two with the same key
// the later one stays.
db::Result<void> replace_field_definitions(db::Connection& conn, const Scope& scope,
                                           std::span<const CloudFieldDefinition> definitions);

}  // namespace velmora::library::setup
