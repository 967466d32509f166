#pragma once
// The download of chosen cloud sessions into the library: the reference data first, then
// each id in turn: its file fetched into a staging folder of its own (streamed to disk while
// hashed, its length and hash checked, removed on every way out), its class read, the file
// imported through the library's own import and the new session linked to its cloud id, or
// the live session that already holds the file linked instead. One pass runs at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/runtime.hpp"
#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "commands/common/core_library.hpp"
#include "commands/library/import_files.hpp"
#include "library/journal/scope.hpp"
#include "sync/cloud_client.hpp"

namespace velmora::sync_sessions_down {

// The key a size of the front end and an id meet under: a UUID in its lower-case hyphenated
// form, any other text trimmed and lower-cased.
std::string size_key(std::string_view text);

struct PassSizes {
    bool complete = true;
    std::uint64_t total = 0;
    std::map<std::string, std::uint64_t> sizes;

    static PassSizes make(const std::vector<std::string>& ids, const std::map<std::string, std::uint64_t>& given);
    std::optional<std::uint64_t> size_of(std::string_view id) const;
};

struct CloudDownloadResult {
    std::string cloud_id;
    std::string outcome;  // "imported", "already_here", "not_stored", "failed"
    std::optional<std::string> session_id;
    std::uint64_t lap_count = 0;
    std::optional<std::string> message;

    static CloudDownloadResult failed(std::string cloud_id, std::string message);
    nlohmann::ordered_json to_value() const;
    bool operator==(const CloudDownloadResult&) const = default;
};

CloudDownloadResult already_here(std::string cloud_id, std::string session_id);

struct CloudDownloadReport {
    std::vector<CloudDownloadResult> results;
    bool offline = false;
    bool unauthorized = false;
    bool cancelled = false;
    bool stopped = false;
    std::optional<std::string> message;

    nlohmann::ordered_json to_value() const;
};

struct CloudDownloadProgress {
    std::string cloud_id;
    std::uint64_t index = 0;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    std::uint64_t expected = 0;
    std::uint64_t done_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    std::string phase;  // "downloading", "importing"

    nlohmann::ordered_json to_value() const;
};

// Owns one staging folder; its end removes the folder with everything in it.
class StagingDir {
public:
    explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
    StagingDir(StagingDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;
    StagingDir& operator=(StagingDir&&) = delete;
    ~StagingDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

namespace fetch {
struct Fetched {
    StagingDir dir;
    std::filesystem::path file;
};
struct AlreadyHere {
    std::string session_id;
};
struct NotStored {};
struct Gone {};
struct Failed {
    std::string text;
};
struct Unauthorized {};
struct NoAnswer {
    std::string text;
};
struct Cancelled {};
}  // namespace fetch

using FetchOutcome = std::variant<fetch::Fetched, fetch::AlreadyHere, fetch::NotStored, fetch::Gone, fetch::Failed,
                                  fetch::Unauthorized, fetch::NoAnswer, fetch::Cancelled>;

// The file's name from a Content-Disposition value: a "filename*=" part wins, else the last
// non-empty "filename=" part; none without either.
std::optional<std::string> filename_from_disposition(std::string_view value);

// The received byte count and the announced length (0 for none).
using FetchProgress = std::function<void(std::uint64_t received, std::uint64_t expected)>;

struct FetchInputs {
    const sync::PassClient& client;
    std::string_view cloud_id;  // lower-case hyphenated
    const std::filesystem::path& staging_root;
    const std::filesystem::path& sessions_dir;
    const commands::library::FreeSpaceProbe& probe;
    app::AppLibrary& lib;
    commands::common::CoreLibrary& core;
    const std::atomic<bool>& stop;
    const FetchProgress& progress;
};

FetchOutcome fetch_one(const FetchInputs& in);

// The class the cloud holds for the session, or none; never fails. Watches `stop` every 50 ms.
std::optional<std::string> cloud_class(const sync::PassClient& client, std::string_view cloud_id,
                                       std::chrono::milliseconds timeout, const std::atomic<bool>& stop);

// The library is locked by the caller.
std::expected<void, std::string> link_existing(library::Library& lib, std::string_view session_id,
                                               std::string_view cloud_id);
void adopt_class(library::Library& lib, std::string_view session_id, std::string_view cloud_id,
                 const std::optional<std::string>& klass);
CloudDownloadResult import_and_link(library::Library& lib, const std::filesystem::path& sessions_dir,
                                    const std::filesystem::path& file, std::string_view cloud_id,
                                    const library::journal::Scope& scope, const std::optional<std::string>& klass,
                                    const commands::library::FreeSpaceProbe& probe, commands::common::CoreLibrary& core);

// What the pass takes from the sync runner and the reference-data passes. Each pass runs with
// the pass's client and the captured session, records its own outcome and answers its
// failure text ("unauthorized" when the cloud refused the sign-in), or none on success.
using ReferencePass = std::function<std::optional<std::string>(app::AppLibrary& lib, auth::CloudState& cloud,
                                                                const sync::PassClient& client,
                                                                const auth::CloudSession& session)>;

struct DownloadServices {
    ReferencePass tracks_pass;
    ReferencePass people_pass;
    ReferencePass setup_fields_pass;
    // Starts the journal's pull after a download in the background, without waiting for it.
    std::function<void(app::AppLibrary& lib, auth::CloudState& cloud, const auth::CloudSession& session)> start_pull;
    commands::library::FreeSpaceProbe probe;
    commands::common::CoreLibrary* core = nullptr;
    app::TaskRunner* runner = nullptr;  // its blocking pool runs the import; none: inline
    std::function<std::chrono::steady_clock::time_point()> now;  // none: the steady clock
};

using ProgressSink = std::function<void(const CloudDownloadProgress&)>;

struct PassAnswer {
    CloudDownloadReport report;
    bool pull_started = false;
};

// Starts the pull when the pass neither went offline nor lost the sign-in and at least one
// result holds a session.
bool pull_after_download(const DownloadServices& services, app::AppLibrary& lib, auth::CloudState& cloud,
                         const auth::CloudSession& session, const CloudDownloadReport& report);

std::expected<PassAnswer, std::string> download_pass(app::AppLibrary& lib, auth::CloudState& cloud,
                                                     app::CloudDownloadControl& control,
                                                     const std::vector<std::string>& ids,
                                                     const std::map<std::string, std::uint64_t>& sizes,
                                                     const std::filesystem::path& staging_root,
                                                     const std::filesystem::path& sessions_dir,
                                                     const DownloadServices& services, const ProgressSink& progress);

}  // namespace velmora::sync_sessions_down
