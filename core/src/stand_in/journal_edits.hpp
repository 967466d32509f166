#pragma once
// Stand-in until the journal's edit recording lands in main, with its names and contract:
// one local edit of a session group becomes one journal row, bound to a scope later.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/db.hpp"
#include "library/journal/scope.hpp"
#include "library/journal/time_evidence.hpp"

namespace velmora::library::journal {

struct JournalError {
    enum class Kind { Invalid, SessionNotFound, Storage };
    Kind kind = Kind::Storage;
    std::string message;   // Invalid
    LibraryError storage;  // Storage
    std::string text() const;
};

// The new edit's id (UUID version 7 text).
std::expected<std::string, JournalError> record_edit(db::Connection& conn, std::string_view session_id,
                                                     std::string_view group, const nlohmann::json& value,
                                                     const TimeEvidence& evidence);

// Binds the rows whose scope is still unset; bound rows stay as they are.
db::Result<void> bind_scope(db::Connection& conn, std::span<const std::string> edit_ids, const Scope& scope);

}  // namespace velmora::library::journal
