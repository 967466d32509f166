#pragma once
// The error of journal operations that check input. Callers that answer the front end show
// it by its text and tell a Storage failure apart from the refusals.
#include <expected>
#include <string>
#include <utility>

#include "library/store/error.hpp"

namespace velmora::library::journal {

struct JournalError {
    enum class Kind { Storage, Invalid, SessionNotFound, LiveTwin, Conflict };
    Kind kind = Kind::Storage;
    LibraryError storage{LibraryError::Kind::Sqlite, {}, 0};  // Storage only
    std::string message;  // Invalid and Conflict: the sentence; LiveTwin: the live session's id

    static JournalError from(LibraryError e) { return {Kind::Storage, std::move(e), {}}; }
    static JournalError invalid(std::string m) { return {Kind::Invalid, {}, std::move(m)}; }
    static JournalError session_not_found() { return {Kind::SessionNotFound, {}, {}}; }
    static JournalError live_twin(std::string session_id) { return {Kind::LiveTwin, {}, std::move(session_id)}; }
    static JournalError conflict(std::string m) { return {Kind::Conflict, {}, std::move(m)}; }

    bool is_storage() const { return kind == Kind::Storage; }
    // "sqlite: …" and the like for Storage; "session not found"; "the same file is live as
    // session {id}"; the message itself for Invalid and Conflict.
    std::string text() const;
    bool operator==(const JournalError&) const = default;
};

template <class T>
using JournalResult = std::expected<T, JournalError>;

inline std::unexpected<JournalError> storage_failure(LibraryError e) {
    return std::unexpected(JournalError::from(std::move(e)));
}
inline std::unexpected<JournalError> refusal(std::string message) {
    return std::unexpected(JournalError::invalid(std::move(message)));
}

}  // namespace velmora::library::journal
