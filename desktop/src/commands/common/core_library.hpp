#pragma once
// The library operations the shell's library and device commands call: the import of one
// logger file with the hash lookup that comes before it, the session list, the reset of
// failed uploads and the device assignments. The commands take them through this interface
// so that tests can stand a fake in for the import; `core_library()` is the library's own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "commands/common/session_row.hpp"
#include "library/store/db.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"

namespace velmora::library {
class Library;
namespace import {
struct ParsedFile;
}
}  // namespace velmora::library

namespace velmora::commands::common {

// The library store, named apart from the `commands::library` module.
using StoreLibrary = ::velmora::library::Library;
template <class T>
using StoreResult = ::velmora::library::db::Result<T>;

// What the caller tells the import about the file.
struct ImportArgs {
    std::string file_name;                   // the file's own name
    std::filesystem::path stored_path;       // the library's copy
    std::optional<std::string> driver_name;  // wins over every other pilot source
};

struct NewSession {
    std::string session_id;
    std::uint64_t lap_count = 0;
};
// A live session already holds this content (an import that looks again in its transaction).
struct AlreadyStored {
    std::string session_id;
};
using ImportOutcome = std::variant<NewSession, AlreadyStored>;

// A failed import: the sentence the user sees.
struct ImportFailure {
    std::string user_text;
};

// A file read before the library is locked: what the import's transaction stores, or why it
// cannot be read. An empty one leaves the reading to import_file_hashed.
struct PreparedFile {
    std::shared_ptr<::velmora::library::import::ParsedFile> parsed;
    std::optional<ImportFailure> failure;
};

struct DeviceAssignment {
    std::string driver_name;
    std::optional<Uuid> kart_profile_id;  // none also when the stored text is not a UUID
};

class CoreLibrary {
public:
    // `clock` is the import's "now".
    explicit CoreLibrary(const Clock& clock = system_clock()) : clock_(clock) {}
    virtual ~CoreLibrary() = default;

    // The id of a live session whose stored file has this SHA-256, or none.
    virtual StoreResult<std::optional<std::string>> existing_session_for_hash(StoreLibrary& lib,
                                                                              std::string_view file_hash);
    // Imports one file in one transaction; the caller holds the library lock.
    virtual std::expected<ImportOutcome, ImportFailure> import_file_hashed(StoreLibrary& lib,
                                                                           std::span<const std::uint8_t> bytes,
                                                                           std::string_view file_hash,
                                                                           const ImportArgs& args);
    // Reads the file's bytes into what the import stores; needs no library, so callers run it
    // without the library lock.
    virtual PreparedFile prepare_file(std::span<const std::uint8_t> bytes, std::string_view file_name);
    // Stores a prepared file in one transaction (its failure is answered as it is); the caller
    // holds the library lock. An empty preparation is imported by import_file_hashed.
    virtual std::expected<ImportOutcome, ImportFailure> import_prepared(StoreLibrary& lib, PreparedFile prepared,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        std::string_view file_hash,
                                                                        const ImportArgs& args);
    // Every live session with its video state, in the library's list order.
    virtual StoreResult<std::vector<SessionRow>> list_sessions(StoreLibrary& lib);

    // Every session whose upload failed (in the trash too) goes back to "pending"; the count.
    virtual StoreResult<std::int64_t> reset_failed_to_pending(StoreLibrary& lib);

    // The assignment of the device in force on `day`, or none.
    virtual StoreResult<std::optional<DeviceAssignment>> assignment_for(StoreLibrary& lib, std::string_view kind,
                                                                        std::string_view serial, CalendarDate day);
    // Inside the caller's transaction: closes the device's open assignment on `first_day` and
    // adds the new one; refuses to backdate past an open assignment that starts later.
    virtual StoreResult<void> set_assignment(StoreLibrary& lib, std::string_view kind, std::string_view serial,
                                             std::string_view driver_name, const std::optional<Uuid>& kart_profile_id,
                                             CalendarDate first_day);

private:
    const Clock& clock_;
};

CoreLibrary& core_library();

}  // namespace velmora::commands::common
