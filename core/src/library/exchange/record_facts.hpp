#pragma once
// What the cloud keeps about a record besides its groups (creation time, a driver's short
// name code and age answers, a track-log entry's delete time), the title a conflict names a
// record by, the conflict rows of records, and the fact images a weight reading drops once it
// found its place. All run inside the caller's savepoint.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/edits/record_rows.hpp"
#include "library/journal/scope.hpp"
#include "library/journal/server_images.hpp"
#include "library/store/db.hpp"

namespace velmora::library::exchange::records {

using journal::Scope;

// Members that are absent are left alone; one that does not read is logged and skipped.
// `pending`, when given, are the record's waiting edits as read since the journal last changed.
db::Result<void> store_record_facts(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view local_id, const nlohmann::json& facts,
                                    const std::vector<edits::records::PendingRecordEdit>* pending = nullptr);

// None for a missing record or an unknown type.
db::Result<std::optional<std::string>> record_title(db::Connection& conn, const Scope& scope,
                                                    std::string_view record_type, std::string_view local_id);

// `kind` is "replaced" or "refused". Answers the new conflict's id; track-log entries get no
// conflict rows, so for them nothing is written and the id is empty.
db::Result<std::string> insert_record_conflict(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                               std::string_view local_id, std::string_view group, std::string_view kind,
                                               const std::optional<journal::Side>& kept, const journal::Side& replaced,
                                               const std::optional<std::string>& reason);

db::Result<void> drop_reading_fact_images(db::Connection& conn, const Scope& scope, std::string_view cloud_id);

}  // namespace velmora::library::exchange::records
