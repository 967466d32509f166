#pragma once
// The bridge between a record's groups and its local row: which texts name a record kind and
// the sentence of a record the cloud refused, the row read back as group values, one
// canonical group value written into the row, the record's waiting journal edits, the
// sessions and device assignments moved from one person id to another, and a new create of a
// record that exists here. Nothing here opens a transaction.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/journal/scope.hpp"
#include "library/journal/time_evidence.hpp"
#include "library/store/db.hpp"

namespace velmora::library::edits::records {

using journal::Scope;
using journal::TimeEvidence;

// "driver", "kart_profile", "driver_weight" or "track_log_entry".
bool is_record_type(std::string_view record_type);

// The sentence the user sees for a record the cloud refused with `refusal`.
std::string refused_record_sentence(std::string_view record_type, std::string_view refusal);

// The refusal sentence of the record the key names in the scope; none without a scope, when
// the key names no row, or when the row is not refused.
db::Result<std::optional<std::string>> record_refusal_sentence(db::Connection& conn, const std::optional<Scope>& scope,
                                                               std::string_view record_type, std::string_view key);

// Every group of the kind that the row carries; none without a row or for an unknown type.
db::Result<std::optional<nlohmann::json>> local_record_groups(db::Connection& conn, const Scope& scope,
                                                              std::string_view record_type, std::string_view local_id);
// None without a row; null when the row has no such group.
db::Result<std::optional<nlohmann::json>> local_group_value(db::Connection& conn, const Scope& scope,
                                                            std::string_view record_type, std::string_view local_id,
                                                            std::string_view group);
// The same for any key of the record (local id, cloud id, alias).
db::Result<std::optional<nlohmann::json>> record_group_value(db::Connection& conn, const Scope& scope,
                                                             std::string_view record_type, std::string_view key,
                                                             std::string_view group);

// Writes a canonical value into the row; `time` is the local edit's time, none for a value
// shown from the cloud. An unknown type or group writes nothing.
db::Result<void> apply_record_value(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view local_id, std::string_view group, const nlohmann::json& value,
                                    const std::optional<std::string>& time);

db::Result<std::optional<std::string>> stored_cloud_id(db::Connection& conn, const Scope& scope,
                                                       std::string_view record_type, std::string_view local_id);

struct PendingRecordEdit {
    std::string edit_id;
    std::string record_id;
    std::string group_name;
    nlohmann::json value;  // null when the stored text is no JSON
    bool operator==(const PendingRecordEdit&) const = default;
};
// The record's waiting journal edits under any of its keys, in journal order.
db::Result<std::vector<PendingRecordEdit>> pending_record_edits(db::Connection& conn, const Scope& scope,
                                                                std::string_view record_type,
                                                                std::string_view record_id);

// Moves the sessions of this scope (or of none) from one driver or kart profile id to another
// (none clears the link), and the device assignments too when no other scope knows the old id.
db::Result<void> repoint_sessions(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                  std::string_view from_id, const std::optional<std::string>& to_id);

// Journals a create of the record from its local row, so that the next push creates it in
// the cloud; answers the create's edit id.
db::Result<std::string> journal_upload_again(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                             std::string_view local_id, const TimeEvidence& evidence);

// Whether the row's "deleted" group is the boolean true; false for a missing row.
db::Result<bool> is_deleted_locally(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view local_id);
// Whether one of the record's waiting journal edits is an edit of that group.
db::Result<bool> group_edit_waits(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                  std::string_view local_id, std::string_view group);
// Makes the row show a value the cloud holds; answers the value it showed before when it
// wrote, none when nothing changed (no row, the same value, or a value that breaks the
// group's rules, which is logged and otherwise ignored).
db::Result<std::optional<nlohmann::json>> show_cloud_value(db::Connection& conn, const Scope& scope,
                                                           std::string_view record_type, std::string_view local_id,
                                                           std::string_view group, const nlohmann::json& value);
// The same, given the group's value as the row shows it now (read with
// local_record_groups): a record's groups write disjoint columns, so one read serves them all.
db::Result<std::optional<nlohmann::json>> show_cloud_value_over(db::Connection& conn, const Scope& scope,
                                                                std::string_view record_type,
                                                                std::string_view local_id, std::string_view group,
                                                                const nlohmann::json& current,
                                                                const nlohmann::json& value);
// The row's deleted state follows the newest waiting "deleted" edit, else the cloud's image
// under `image_key` (deleted only when the image holds true).
db::Result<void> show_deleted_state(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view local_id, std::string_view image_key);
// The row takes the cloud id; a local twin that held it is merged in, and the waiting local
// edits are shown again on top. Answers the id the record now lives under.
db::Result<std::string> adopt_cloud_record(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                           std::string_view local_id, std::string_view cloud_id);

}  // namespace velmora::library::edits::records
