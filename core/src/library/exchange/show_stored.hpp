#pragma once
// Puts stored server images onto local sessions: after a pull or an acknowledgement, when a
// session first gets its cloud id, after a migration added groups that local sessions did not
// hold, and later for images that waited for their track or person. A group is never shown
// over a waiting local edit, and every value shown leaves a history row with the value it
// replaced. Each operation answers how many values it showed.
#include <cstddef>
#include <map>
#include <string>
#include <span>
#include <string_view>

#include "library/journal/scope.hpp"
#include "library/journal/server_images.hpp"
#include "library/store/db.hpp"

namespace velmora::library::journal::records {
class PulledHistoryBatch;
}

namespace velmora::library::exchange {

using journal::Scope;

// Shows the session images of the given groups, in order, on one local session; runs inside
// the caller's savepoint. A value the session refuses is logged and skipped.
db::Result<std::size_t> show_session_groups(db::Connection& conn, const Scope& scope, std::string_view session_cloud_id,
                                            std::string_view session_id, std::span<const std::string_view> groups);

using RecordImages = std::map<std::string, journal::ServerImage, std::less<>>;
// The same with the record's images read already (record_images), in one read for all groups:
// showing a value writes no image (nor a journal row), so the images (and the waiting edits)
// read before the first group are those each group would read. With `held`, the history lines
// of the values shown are added to it instead of written (a pull page writes them together).
db::Result<std::size_t> show_session_images(db::Connection& conn, const Scope& scope, std::string_view session_id,
                                            std::span<const std::string_view> groups, const RecordImages& images,
                                            journal::records::PulledHistoryBatch* held = nullptr);

// Which of the 25 session groups a session that just took its cloud id shows.
enum class GroupSet {
    Editable = 0,      // the first 23: neither "archived" nor "deleted"
    WithArchived = 1,  // adds "archived"
    All = 2,           // adds "deleted"
};

// Shows the stored images of a session that has a cloud id, then its lap roles, in the
// savepoint "journal_show_stored"; 0 for a session without a cloud id.
db::Result<std::size_t> show_stored_images(db::Connection& conn, const Scope& scope, std::string_view session_id,
                                           GroupSet set);

// Shows the stored images of the given groups on every local session that carries one of their
// records' cloud ids, in the stored account scope ("sync_scope", else "sync_last_scope"); 0
// without one.
db::Result<std::size_t> show_stored_groups(db::Connection& conn, std::span<const std::string_view> groups);

// Shows the pulled track choices whose track now exists here, on sessions without a waiting
// track edit. Keeps what it showed before a failure.
db::Result<std::size_t> show_waiting_track_images(db::Connection& conn, const Scope& scope);

// Shows the pulled driver and kart profile links whose person is now in the library, in the
// savepoint "journal_waiting_people".
db::Result<std::size_t> show_waiting_people_images(db::Connection& conn, const Scope& scope);

namespace laps {

// Shows the cloud's lap roles on the matched local laps (never over a waiting local edit); a
// role that matches no local lap opens one 'unmatched_lap' conflict, closed again once it no
// longer holds. Answers the number of roles shown.
db::Result<std::size_t> show_lap_roles(db::Connection& conn, const Scope& scope, std::string_view session_cloud_id,
                                       std::string_view session_id);

}  // namespace laps

}  // namespace velmora::library::exchange
