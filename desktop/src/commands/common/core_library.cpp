/*
 * Forwards the shell's library operations to the store's free functions, passing the library's
 * connection and translating their results into the types of this interface. An import can take
 * two routes. One reads and stores the bytes in a single call; the other has prepare_file parse
 * them first and import_prepared store the outcome later, so that the parsing stays outside the
 * library lock. Both routes use the same clock and answer with the same outcome and failure types.
 */
#include "commands/common/core_library.hpp"

#include "library/sessions/device_assignments.hpp"
#include "library/import/import.hpp"
#include "library/sessions/sessions.hpp"
#include "library/sessions/sync.hpp"
#include "library/store/library.hpp"

namespace velmora::commands::common {
namespace {

namespace store = ::velmora::library;

}  // namespace

// The answer has two layers: the outer result tells whether the query worked, the inner optional
// whether a session was found. `!id` is therefore a failed lookup and `!*id` a successful one
// without a match.
store::db::Result<std::optional<std::string>> CoreLibrary::existing_session_for_hash(store::Library& lib,
                                                                                     std::string_view file_hash) {
    auto id = store::sessions::existing_session_for_hash(lib.connection(), file_hash);
    if (!id) return std::unexpected(id.error());
    if (!*id) return std::optional<std::string>{};
    return std::optional<std::string>((*id)->to_string());
}

// Success is always answered as NewSession here; the AlreadyStored alternative is not produced by
// this implementation, but callers must still handle it for others behind the interface.
std::expected<ImportOutcome, ImportFailure> CoreLibrary::import_file_hashed(store::Library& lib,
                                                                            std::span<const std::uint8_t> bytes,
                                                                            std::string_view file_hash,
                                                                            const ImportArgs& args) {
    const store::import::ImportSource source{args.file_name, args.stored_path, args.driver_name};
    auto imported = store::import::import_file_hashed(lib.connection(), bytes, file_hash, source, clock_);
    if (!imported) return std::unexpected(ImportFailure{imported.error().user_text()});
    return NewSession{imported->session_id, imported->lap_count};
}

// Sets exactly one of the two members: the parsed file on success, the failure otherwise.
// import_prepared relies on this to tell a file that cannot be read from one that was not
// prepared.
PreparedFile CoreLibrary::prepare_file(std::span<const std::uint8_t> bytes, std::string_view file_name) {
    auto parsed = store::import::parse_file(bytes, file_name, clock_);
    if (!parsed) return PreparedFile{nullptr, ImportFailure{parsed.error().user_text()}};
    return PreparedFile{std::make_shared<store::import::ParsedFile>(std::move(*parsed)), std::nullopt};
}

std::expected<ImportOutcome, ImportFailure> CoreLibrary::import_prepared(store::Library& lib, PreparedFile prepared,
                                                                         std::span<const std::uint8_t> bytes,
                                                                         std::string_view file_hash,
                                                                         const ImportArgs& args) {
    // The failure must be tested before the null check, because a failed preparation has no parsed
    // file either. In the other order an unreadable file would be read a second time under the
    // library lock.
    if (prepared.failure) return std::unexpected(std::move(*prepared.failure));
    if (!prepared.parsed) return import_file_hashed(lib, bytes, file_hash, args);
    const store::import::ImportSource source{args.file_name, args.stored_path, args.driver_name};
    auto imported =
        store::import::store_parsed_file(lib.connection(), std::move(*prepared.parsed), file_hash, source, clock_);
    if (!imported) return std::unexpected(ImportFailure{imported.error().user_text()});
    return NewSession{imported->session_id, imported->lap_count};
}

store::db::Result<std::vector<SessionRow>> CoreLibrary::list_sessions(store::Library& lib) {
    return store::sessions::list_sessions(lib.connection());
}

store::db::Result<std::int64_t> CoreLibrary::reset_failed_to_pending(store::Library& lib) {
    return store::sync::reset_failed_to_pending(lib.connection());
}

// As with the hash lookup, a failed query is an error and a day without an assignment is a
// successful empty answer.
store::db::Result<std::optional<DeviceAssignment>> CoreLibrary::assignment_for(store::Library& lib,
                                                                               std::string_view kind,
                                                                               std::string_view serial,
                                                                               CalendarDate day) {
    auto found = store::assignment_for(lib.connection(), kind, serial, day);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<DeviceAssignment>{};
    return std::optional<DeviceAssignment>(DeviceAssignment{(*found)->driver_name, (*found)->kart_profile_id});
}

store::db::Result<void> CoreLibrary::set_assignment(store::Library& lib, std::string_view kind, std::string_view serial,
                                                    std::string_view driver_name,
                                                    const std::optional<Uuid>& kart_profile_id,
                                                    CalendarDate first_day) {
    return store::set_assignment(lib.connection(), kind, serial, driver_name, kart_profile_id, first_day);
}

// Built on the first call with the default system clock and shared from then on; the language
// makes that first construction safe when several threads arrive together.
CoreLibrary& core_library() {
    static CoreLibrary library;
    return library;
}

}  // namespace velmora::commands::common
