/*
 * Brings the account's drivers and kart profiles from the cloud into the library and logs how that
 * went. people_down asks whether the change feed already covers them, stores both lists in one
 * transaction, works out which ids are still unresolved, reads those one by one and hands the
 * results to write_reads. The library lock is taken for each database step and released before the
 * next request. The captured session is checked between requests and again around each write, so
 * an answer for a former session is not stored. The outcome then goes to the recorder, which alone
 * decides between a log line and an expired sign-in.
 */
#include "sync/sync_people.hpp"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include "auth/auth.hpp"
#include "base/record_codec.hpp"
#include "base/uuid.hpp"
#include "log/desktop_log.hpp"
#include "library/exchange/pull_kinds.hpp"
#include "library/exchange/record_pull.hpp"
#include "library/exchange/refuse.hpp"
#include "library/exchange/show_stored.hpp"
#include "library/edits/people_downloads.hpp"
#include "library/people/people_records.hpp"
#include "library/store/library.hpp"
#include "sync/url_text.hpp"

namespace velmora::sync_people {

namespace lp = library::people;
using sync_tracks::GetError;

namespace {

constexpr std::string_view kStopped = "stopped";
// This exact text is a signal as well as a message: the recorder compares a failure with it to
// decide that the sign-in has expired.
constexpr std::string_view kUnauthorized = "unauthorized";
constexpr std::string_view kOffline = "offline";
constexpr std::string_view kPoisoned = "the library lock was poisoned";

// The body of a 2xx answer read strictly as T; an unreadable body is a failure of its own.
template <class T>
std::expected<T, GetError> get_record(const sync::PassClient& client, std::string_view path) {
    // A transport error keeps its kind, which the callers branch on; a body that does not parse
    // becomes kind other, so read_by_id treats it as a row not read and never as a missing one.
    auto body = sync_tracks::get_text(client, request(client, path));
    if (!body) return std::unexpected(std::move(body.error()));
    auto record = record_codec::from_text<T>(*body);
    if (!record)
        return std::unexpected(GetError{GetError::Kind::other, 0,
                                        "the cloud's response was not understood: " + record.error().text()});
    return std::move(*record);
}

// The cloud's ids become the rows' keys and go into the routes that address them again: each
// is kept in its canonical form, and a row whose id reads as no UUID is left out with a
// warning, so that no path text is stored and no UUID is held under two texts.
template <class T>
void keep_canonical_ids(std::vector<T>& rows, std::string_view record_type) {
    std::erase_if(rows, [record_type](T& row) {
        auto canonical = uuid::canonical(row.id);
        if (!canonical) {
            desktop_log::warn(kTarget, "a pulled record with a value that does not read was left out",
                              {{"record_type", record_type}, {"field", "id"}});
            return true;
        }
        row.id = std::move(*canonical);
        return false;
    });
}

}  // namespace

cloud::CloudCall request(const sync::PassClient&, std::string_view path) {
    cloud::CloudCall call;
    call.method = "GET";
    call.path = std::string(path);
    call.version_header = true;
    call.gated = true;
    return call;
}

std::string failure_sentence(const GetError& error) { return error.short_sentence(); }

// The two special kinds are returned as bare words without `what`, because the recorder matches
// "unauthorized" by equality and a longer sentence would not be recognised.
std::string list_error(std::string_view what, const GetError& error) {
    if (error.kind == GetError::Kind::unauthorized) return std::string(kUnauthorized);
    if (error.kind == GetError::Kind::no_answer) return std::string(kOffline);
    return fmt::format("could not read {}: {}", what, failure_sentence(error));
}

// Gathers three database queries under one lock and returns plain strings, so the lock is gone
// before the caller sends requests. A failure in any query fails the whole call.
std::expected<std::pair<std::vector<std::string>, std::vector<std::string>>, std::string> ids_to_read(
    app::AppLibrary& library, const library::journal::Scope& scope) {
    auto lib = library.lock();
    if (!lib || !**lib) return std::unexpected(std::string(kPoisoned));
    auto& conn = (**lib)->connection();
    auto missing = library::edits::missing_driver_ids(conn, scope);
    if (!missing) return std::unexpected(missing.error().text());
    auto pending_drivers = library::edits::unlisted_pending_ids(conn, scope, "driver");
    if (!pending_drivers) return std::unexpected(pending_drivers.error().text());
    auto karts = library::edits::unlisted_pending_ids(conn, scope, "kart_profile");
    if (!karts) return std::unexpected(karts.error().text());
    std::vector<std::string> drivers = std::move(*missing);
    drivers.insert(drivers.end(), pending_drivers->begin(), pending_drivers->end());
    // std::unique drops only neighbouring duplicates, so the sort must come first: missing {b, a}
    // and pending {b} join to {b, a, b}, sort to {a, b, b} and end as {a, b}.
    std::sort(drivers.begin(), drivers.end());
    drivers.erase(std::unique(drivers.begin(), drivers.end()), drivers.end());
    // people_down dereferences cloud_id_segment for each id returned here without testing it, so
    // this filter is what keeps that dereference valid. Both lists must pass through it.
    auto not_uuid = [](const std::string& id) { return !sync::cloud_id_segment(id); };
    std::erase_if(drivers, not_uuid);
    std::vector<std::string> profiles = std::move(*karts);
    std::erase_if(profiles, not_uuid);
    return std::pair{std::move(drivers), std::move(profiles)};
}

// Sorts one read into three cases that write_reads treats differently, and reserves the error
// return for failures that should end the pass. A row that could not be read is a value here, so
// one bad row does not stop the others.
template <class T>
std::expected<ById<T>, std::string> read_by_id(const sync::PassClient& client, std::string_view path) {
    auto read = get_record<T>(client, path);
    if (read) {
        // Wrapped in a vector of one to reuse the id check of the lists. If the id is rejected the
        // vector comes back empty and the result is NotRead, not Missing, so no pending edit is
        // refused over an unreadable answer.
        std::vector<T> one{std::move(*read)};
        keep_canonical_ids(one, std::is_same_v<T, lp::CloudDriver> ? "driver" : "kart_profile");
        if (one.empty()) return ById<T>(NotRead{});
        return ById<T>(Found<T>{std::move(one.front())});
    }
    // A 404 is a real answer about the row and is passed on as Missing. A 401 or no answer ends
    // the pass, and the remaining kinds fall through to be logged and skipped.
    switch (read.error().kind) {
        case GetError::Kind::not_found: return ById<T>(Missing{});
        case GetError::Kind::unauthorized: return std::unexpected(std::string(kUnauthorized));
        case GetError::Kind::no_answer: return std::unexpected(std::string(kOffline));
        default: break;
    }
    desktop_log::debug(kTarget, "could not read this row; it is read again next pass",
                       {{"path", path}, {"error", failure_sentence(read.error())}});
    return ById<T>(NotRead{});
}

// The template's body lives in this source file, so each record type used elsewhere must be
// instantiated here. Another type would also need its own name in read_by_id, which calls
// everything but CloudDriver a "kart_profile".
template std::expected<ById<lp::CloudDriver>, std::string> read_by_id<lp::CloudDriver>(const sync::PassClient&,
                                                                                      std::string_view);
template std::expected<ById<lp::CloudKartProfile>, std::string> read_by_id<lp::CloudKartProfile>(
    const sync::PassClient&, std::string_view);

namespace {

// Applies the reads of one kind inside the transaction that write_reads has open; it starts none
// itself. Found rows are upserted, Missing ones have their pending edits refused, and NotRead
// matches neither branch, so the row and its edits stay as they are.
template <class T, class Upsert>
std::expected<void, std::string> write_kind(library::db::Connection& conn, const library::journal::Scope& scope,
                                            const std::vector<std::pair<std::string, ById<T>>>& reads,
                                            std::string_view record_type, std::string_view sentence, Upsert upsert,
                                            PeopleCounts& counts) {
    for (const auto& [id, by_id] : reads) {
        if (const auto* found = std::get_if<Found<T>>(&by_id)) {
            if (auto r = upsert(conn, scope, found->record); !r) return std::unexpected(r.error().text());
            ++counts.read_by_id;
        } else if (std::holds_alternative<Missing>(by_id)) {
            // One missing id can be named by several pending edits, and each is handled on its
            // own. `refused` therefore counts edits, not records: one missing driver named by
            // three edits can add 3.
            auto edits = lp::pending_edits_naming(conn, scope, record_type, id);
            if (!edits) return std::unexpected(edits.error().text());
            for (const auto& edit : *edits) {
                auto refused = library::exchange::refuse_missing_link(conn, edit, sentence);
                if (!refused) return std::unexpected(refused.error().text());
                if (*refused) ++counts.refused;
            }
        }
    }
    return {};
}

}  // namespace

// All writes share one transaction and all counting goes to a copy, so an early return neither
// commits nor touches the caller's counts.
std::expected<void, std::string> write_reads(library::db::Connection& conn, const library::journal::Scope& scope,
                                             const DriverReads& drivers, const KartProfileReads& kart_profiles,
                                             PeopleCounts& counts) {
    auto tx = conn.transaction();
    if (!tx) return std::unexpected(tx.error().text());
    PeopleCounts next = counts;
    if (auto r = write_kind(conn, scope, drivers, "driver", "Driver not found", library::edits::upsert_archived_driver,
                            next);
        !r)
        return r;
    if (auto r = write_kind(conn, scope, kart_profiles, "kart_profile", "Kart profile not found",
                            library::edits::upsert_unlisted_kart_profile, next);
        !r)
        return r;
    // Runs after both kinds are written and before the commit, so it works on the rows this
    // transaction has just stored and becomes permanent together with them.
    auto images = library::exchange::show_waiting_people_images(conn, scope);
    if (!images) return std::unexpected(images.error().text());
    auto readings = library::exchange::records::show_waiting_weight_readings(conn, scope);
    if (!readings) return std::unexpected(readings.error().text());
    // Assigned, not added, unlike the other two counters: 2 images and 3 readings give 5 whatever
    // `shown` held before.
    next.shown = *images + *readings;
    if (auto r = tx->commit(); !r) return std::unexpected(r.error().text());
    // The counters move only with a write that stayed.
    counts = next;
    return {};
}

// Each step that fails returns Failed at once. Steps already committed remain, so a failure during
// the single reads still leaves the two lists stored.
PeopleDownOutcome people_down(app::AppLibrary& library, const sync::PassClient& client, auth::CloudState& cloud,
                              const auth::CloudSession& captured) {
    const auto scope = library::journal::Scope::make(client.base_url, captured.user_id);
    auto failed = [](std::string text) { return PeopleDownOutcome(Failed{std::move(text)}); };
    if (!cloud.is_current_session(captured)) return failed(std::string(kStopped));
    {
        // The block ends the lock's lifetime before the first request; the later blocks do the
        // same for their own locks.
        auto lib = library.lock();
        if (!lib || !**lib) return failed(std::string(kPoisoned));
        auto ready = library::exchange::people_kinds_ready((**lib)->connection(), scope);
        if (!ready) return failed(ready.error().text());
        if (*ready) return FeedCarries{};
    }
    auto drivers = get_record<std::vector<lp::CloudDriver>>(client, "/drivers");
    if (!drivers) return failed(list_error("the drivers", drivers.error()));
    if (!cloud.is_current_session(captured)) return failed(std::string(kStopped));
    auto profiles = get_record<std::vector<lp::CloudKartProfile>>(client, "/kart-profiles");
    if (!profiles) return failed(list_error("the kart profiles", profiles.error()));
    // Both lists have arrived by now and nothing is stored yet, so a failed second request leaves
    // the stored drivers untouched too. The ids are made canonical before they become row keys.
    keep_canonical_ids(*drivers, "driver");
    keep_canonical_ids(*profiles, "kart_profile");
    {
        auto lib = library.lock();
        if (!lib || !**lib) return failed(std::string(kPoisoned));
        auto& conn = (**lib)->connection();
        // The transaction opens inside the session check and covers both kinds: if the kart
        // profiles fail, the function returns before the commit and the drivers are not committed
        // alone.
        auto stored = cloud.write_if_current(captured, [&](auth::CloudStateInner&) -> std::expected<void, std::string> {
            auto tx = conn.transaction();
            if (!tx) return std::unexpected(tx.error().text());
            if (auto r = library::edits::upsert_drivers(conn, scope, *drivers); !r)
                return std::unexpected(r.error().text());
            if (auto r = library::edits::upsert_kart_profiles(conn, scope, *profiles); !r)
                return std::unexpected(r.error().text());
            if (auto r = tx->commit(); !r) return std::unexpected(r.error().text());
            return {};
        });
        // An empty outer result means the session was no longer the captured one; the inner result
        // carries the database error.
        if (!stored) return failed(std::string(kStopped));
        if (!*stored) return failed(std::move(stored->error()));
    }
    // Has to follow the commit above, because it queries the library: before that, drivers the
    // list has just delivered could still look missing and be requested again one by one.
    auto ids = ids_to_read(library, scope);
    if (!ids) return failed(std::move(ids.error()));

    DriverReads driver_reads;
    for (const auto& id : ids->first) {
        if (!cloud.is_current_session(captured)) return failed(std::string(kStopped));
        // Only ids that read as UUIDs are read (ids_to_read), and in their canonical form.
        auto read = read_by_id<lp::CloudDriver>(client, "/drivers/" + *sync::cloud_id_segment(id));
        if (!read) return failed(std::move(read.error()));
        // Paired with the id as the library holds it, not the canonical form used in the path,
        // since write_reads looks up pending edits by this text.
        driver_reads.emplace_back(id, std::move(*read));
    }
    KartProfileReads kart_reads;
    for (const auto& id : ids->second) {
        if (!cloud.is_current_session(captured)) return failed(std::string(kStopped));
        auto read = read_by_id<lp::CloudKartProfile>(client, "/kart-profiles/" + *sync::cloud_id_segment(id));
        if (!read) return failed(std::move(read.error()));
        kart_reads.emplace_back(id, std::move(*read));
    }

    PeopleCounts counts;
    // Sizes are taken after the id check, so they count the rows handed to the upserts: 12 drivers
    // in the answer with one unreadable id give 11.
    counts.drivers = drivers->size();
    counts.kart_profiles = profiles->size();
    {
        auto lib = library.lock();
        if (!lib || !**lib) return failed(std::string(kPoisoned));
        auto& conn = (**lib)->connection();
        // The session is checked once more, since the single reads may have taken many requests.
        // `counts` is passed by reference and gains its remaining numbers here only if the
        // transaction commits.
        auto written = cloud.write_if_current(
            captured, [&](auth::CloudStateInner&) { return write_reads(conn, scope, driver_reads, kart_reads, counts); });
        if (!written) return failed(std::string(kStopped));
        if (!*written) return failed(std::move(written->error()));
    }
    return Read{counts};
}

void record_people_down_for_session(app::AppLibrary& library, auth::CloudState& cloud,
                                    const auth::CloudSession& captured, const PeopleDownOutcome& outcome) {
    const auto* failure = std::get_if<Failed>(&outcome);
    // Handled before the session check below, and it returns without a log line of its own.
    if (failure && failure->error == kUnauthorized) {
        auth::mark_expired_locked(library, cloud, captured);
        return;
    }
    // The outcome of a session that has been replaced is dropped silently, so an ordinary sign-out
    // during the pass does not show up as a warning.
    if (!cloud.is_current_session(captured)) return;
    if (failure) {
        desktop_log::warn(kTarget, "could not read the cloud's drivers and kart profiles",
                          {{"base_url", captured.base_url}, {"error", failure->error}});
    } else if (std::holds_alternative<FeedCarries>(outcome)) {
        desktop_log::debug(kTarget, "the change feed carries the drivers and kart profiles; no list read",
                           {{"base_url", captured.base_url}});
    } else {
        // std::get cannot throw here: Failed and FeedCarries were ruled out by the branches above,
        // which leaves Read. A further alternative in the variant would need its own branch before
        // this one.
        const auto& c = std::get<Read>(outcome).counts;
        desktop_log::info(kTarget, "read the cloud's drivers and kart profiles",
                          {{"base_url", captured.base_url},
                           {"drivers", c.drivers},
                           {"kart_profiles", c.kart_profiles},
                           {"read_by_id", c.read_by_id},
                           {"refused", c.refused},
                           {"shown", c.shown}});
    }
}

PeopleDownOutcome people_pass_for_session(app::AppLibrary& library, const sync::PassClient& client,
                                          auth::CloudState& cloud, const auth::CloudSession& captured) {
    auto outcome = people_down(library, client, cloud, captured);
    record_people_down_for_session(library, cloud, captured, outcome);
    return outcome;
}

}  // namespace velmora::sync_people
