#pragma once
// The upload of one waiting session's logger file to the cloud, and the small steps around
// it: which sessions wait, storing the cloud's verdict on the session row, the per-session
// result of the pass report, and showing the cloud's stored values on a session that took
// the id of a session the cloud already held.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/journal/scope.hpp"
#include "library/exchange/show_stored.hpp"
#include "library/sessions/sync.hpp"
#include "sync/cloud_client.hpp"
#include "sync/truncate_message.hpp"
#include "sync/sync_report.hpp"

namespace velmora::library {
class Library;
}

namespace velmora::sync {

using PendingSession = library::sync::UploadRow;
using UploadOutcome = library::sync::UploadOutcome;
using UploadState = library::sync::SyncState;

// The cloud answered 401: nothing is stored, the caller marks the sign-in expired.
struct UploadUnauthorized {};
// No answer came (or the server check held the request): the session stays pending.
struct UploadNoAnswer {
    std::string text;
};
using UploadAnswer = std::variant<UploadOutcome, UploadUnauthorized, UploadNoAnswer>;

inline constexpr std::size_t kErrorLimit = 2'000;
inline constexpr std::size_t kPayloadLimit = 65'536;


UploadOutcome failed_outcome(std::string_view session_id, std::string_view message);
UploadResult outcome_to_result(const UploadOutcome& outcome);

// The "metadata" part: "kart_profile_id" with the kart's cloud id, "racer" with a pilot the
// user set by hand; "{}" with neither.
std::string upload_metadata_json(const std::optional<std::string>& pilot_source,
                                 const std::optional<std::string>& pilot,
                                 const std::optional<std::string>& kart_cloud_id);
// The file name the cloud sees: the name the user imported, else the stored file's own
// name when it is valid UTF-8, else "upload".
std::string upload_name(const PendingSession& session);

// Reads the session's file and sends it; takes no lock and writes nothing. `confirm_unique`
// tells the cloud the user keeps the session as one of its own.
UploadAnswer upload_one(const PassClient& client, const PendingSession& session, bool confirm_unique);

// With the library locked by the caller. Failures are the library error's display text.
std::expected<std::vector<PendingSession>, std::string> pending_sessions(library::Library& lib);
std::expected<void, std::string> write_outcome(library::Library& lib, const UploadOutcome& outcome);
// Logs what it showed or why it could not; never fails its caller.
void show_stored_images(library::Library& lib, const library::journal::Scope& scope, std::string_view session_id,
                        library::exchange::GroupSet set);

}  // namespace velmora::sync
