#pragma once
// The write side of the people records: drivers and kart profiles downloaded from the cloud
// are stored without overwriting local edits that wait to be sent; a record the cloud adopted
// is merged with a local twin that already carries its cloud id; and the ids the cloud
// passes still have to fetch are listed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/journal/scope.hpp"
#include "library/people/people_json.hpp"
#include "library/store/db.hpp"

namespace velmora::library::edits {

using journal::Scope;

// True when the row has a cloud id, is not refused and no waiting journal edit names it.
db::Result<bool> download_may_overwrite(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                        std::string_view local_id);

db::Result<void> upsert_driver(db::Connection& conn, const Scope& scope, const people::CloudDriver& driver,
                               bool archived, bool listed);
db::Result<void> upsert_archived_driver(db::Connection& conn, const Scope& scope, const people::CloudDriver& driver);
db::Result<void> upsert_kart_profile(db::Connection& conn, const Scope& scope, const people::CloudKartProfile& profile,
                                     bool listed);
db::Result<void> upsert_unlisted_kart_profile(db::Connection& conn, const Scope& scope,
                                              const people::CloudKartProfile& profile);

// A full list download, in its own savepoint: afterwards exactly the listed records, the
// records created here and those that local edits still hold are listed.
db::Result<std::size_t> upsert_drivers(db::Connection& conn, const Scope& scope,
                                       const std::vector<people::CloudDriver>& drivers);
db::Result<std::size_t> upsert_kart_profiles(db::Connection& conn, const Scope& scope,
                                             const std::vector<people::CloudKartProfile>& profiles);

// The record `local_id` created here is the cloud's record `cloud_id`: it takes that id, and a
// local twin that already carried it is merged into it (savepoint "people_merge"). Answers
// the id merged away; none when there was no twin (or two readings that do not match).
db::Result<std::optional<std::string>> merge_adopted(db::Connection& conn, const Scope& scope,
                                                     std::string_view record_type, std::string_view local_id,
                                                     std::string_view cloud_id);

// Driver ids that live sessions (or the cloud's image of them) name and no driver answers to.
db::Result<std::vector<std::string>> missing_driver_ids(db::Connection& conn, const Scope& scope);
// Ids that waiting session edits name and this computer does not list.
db::Result<std::vector<std::string>> unlisted_pending_ids(db::Connection& conn, const Scope& scope,
                                                          std::string_view record_type);

// The cloud refused for good a session's link to a driver it purged: the driver is settled
// as erased, that session included.
db::Result<void> driver_purge(db::Connection& conn, const Scope& scope, std::string_view key,
                              std::string_view session_id);

}  // namespace velmora::library::edits
