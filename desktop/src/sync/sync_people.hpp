#pragma once
// The people pass: the account's drivers and kart profiles, as two lists stored together,
// then one by one the drivers and kart profiles that the library names but does not hold
// as listed records. Pending journal edits of a record the cloud does not hold are refused.
// Nothing is read while the change feed already carries both people kinds.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "cloud/cloud_call.hpp"
#include "library/journal/scope.hpp"
#include "library/people/people_json.hpp"
#include "library/store/db.hpp"
#include "sync/cloud_client.hpp"

namespace velmora::sync_people {

inline constexpr std::string_view kTarget = "velmora_desktop::sync_people";

struct PeopleCounts {
    std::uint64_t drivers = 0;
    std::uint64_t kart_profiles = 0;
    std::uint64_t read_by_id = 0;
    std::uint64_t refused = 0;
    std::uint64_t shown = 0;
    bool operator==(const PeopleCounts&) const = default;
};

struct Read {
    PeopleCounts counts;
};
struct FeedCarries {};
struct Failed {
    std::string error;
};
using PeopleDownOutcome = std::variant<Read, FeedCarries, Failed>;

template <class T>
struct Found {
    T record;
};
struct Missing {};
struct NotRead {};
template <class T>
using ById = std::variant<Found<T>, Missing, NotRead>;

using DriverReads = std::vector<std::pair<std::string, ById<library::people::CloudDriver>>>;
using KartProfileReads = std::vector<std::pair<std::string, ById<library::people::CloudKartProfile>>>;

PeopleDownOutcome people_down(app::AppLibrary& library, const sync::PassClient& client, auth::CloudState& cloud,
                              const auth::CloudSession& captured);

// A GET of the base URL followed by `path`, with the pass's headers; built, not sent.
cloud::CloudCall request(const sync::PassClient& client, std::string_view path);

std::string failure_sentence(const sync_tracks::GetError& error);
// "unauthorized", "offline", or "could not read {what}: {sentence}".
std::string list_error(std::string_view what, const sync_tracks::GetError& error);

// The driver ids (sorted, each once) and kart profile ids to read one by one; UUIDs only.
std::expected<std::pair<std::vector<std::string>, std::vector<std::string>>, std::string> ids_to_read(
    app::AppLibrary& library, const library::journal::Scope& scope);

// One record by id: found, missing (404) or not read; fails with "unauthorized" or "offline".
template <class T>
std::expected<ById<T>, std::string> read_by_id(const sync::PassClient& client, std::string_view path);

// The reads by id in one transaction; adds to `read_by_id` and `refused` and sets `shown`.
std::expected<void, std::string> write_reads(library::db::Connection& conn, const library::journal::Scope& scope,
                                             const DriverReads& drivers, const KartProfileReads& kart_profiles,
                                             PeopleCounts& counts);

// One log line for the pass; after a 401 the sign-in is marked expired instead.
void record_people_down_for_session(app::AppLibrary& library, auth::CloudState& cloud,
                                    const auth::CloudSession& captured, const PeopleDownOutcome& outcome);

// The pass, then its recorder: what the sync task, sync now, the sign-in and a cloud
// download run.
PeopleDownOutcome people_pass_for_session(app::AppLibrary& library, const sync::PassClient& client,
                                          auth::CloudState& cloud, const auth::CloudSession& captured);

}  // namespace velmora::sync_people
