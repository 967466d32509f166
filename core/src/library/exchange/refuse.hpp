#pragma once
// This computer's own refusal of a waiting session link to a person (a driver or a kart
// profile) that the cloud does not hold: the edit leaves the journal with a history line, the
// group falls back to the cloud's value or the value before the edit, and on request a
// conflict keeps the refused link for the user to restore.
#include <optional>
#include <string_view>
#include <utility>

#include "library/store/db.hpp"

namespace velmora::library::exchange {

// Refuses the edit and records a 'replaced' conflict; true when the edit was refused.
db::Result<bool> refuse_missing_link(db::Connection& conn, std::string_view edit_id, std::string_view sentence);

// In the savepoint "journal_refuse_link". An edit that is not a session edit of "driver" or
// "kart_profile", or no longer in the journal, is left alone (false).
db::Result<bool> refuse_edit(db::Connection& conn, std::string_view edit_id, std::string_view sentence,
                             bool record_conflict);

// The table and session column of a person link: "driver" and "kart_profile" only.
std::optional<std::pair<std::string_view, std::string_view>> link_column(std::string_view group);

}  // namespace velmora::library::exchange
