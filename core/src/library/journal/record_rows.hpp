#pragma once
// The bridge between a record's groups and its local row: the row read back as group
// values, one canonical group value written into the row, the record's waiting journal
// edits, the sessions and device assignments moved from one person id to another, and a
// new create of a record that exists here. Nothing here opens a transaction.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/db.hpp"
#include "library/journal/scope.hpp"
#include "library/journal/time_evidence.hpp"

namespace velmora::library::journal::records {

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

}  // namespace velmora::library::journal::records
