/*
 * Pulls the cloud's change feed into the local library page by page. The kinds to ask for follow
 * from what the server offers, and the starting horizon comes from the store. Each page is
 * fetched, parsed, given canonical record ids and applied before the next is requested with the
 * token it carried. The loop ends on a completed pull, a missing token, a failure, a session that
 * is no longer current or the request limit. After it, waiting entries are shown unless the cloud
 * gave no answer or the pull was unauthorized.
 */
#include "sync/change_feed.hpp"

#include <chrono>

#include <fmt/format.h>

#include "cloud/cloud_call.hpp"
#include "log/desktop_log.hpp"
#include "library/exchange/feed.hpp"
#include "library/exchange/pull.hpp"
#include "library/exchange/record_pull.hpp"
#include "library/exchange/records.hpp"
#include "library/exchange/show_stored.hpp"
#include "library/store/library.hpp"
#include "sync/pulled_ids.hpp"
#include "sync/routes_missing.hpp"
#include "sync/truncate_message.hpp"
#include "sync/url_text.hpp"

namespace velmora::sync_journal {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync_journal";
using Json = nlohmann::json;
namespace journal = library::journal;
namespace exchange = library::exchange;

std::int64_t wall_now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A system clock set before 1970 gives 0 instead of a negative time.
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Each of the three steps runs even when one before it failed. Two of them, the people images and
// the weight readings, add to the same links_shown count.
void show_waiting(library::db::Connection& conn, const journal::Scope& scope, PullSummary& summary) {
    if (auto n = exchange::show_waiting_track_images(conn, scope))
        summary.tracks_shown = *n;
    else desktop_log::warn(kTarget, "could not show the waiting track choices", {{"error", n.error().text()}});
    if (auto n = exchange::show_waiting_people_images(conn, scope))
        summary.links_shown += *n;
    else desktop_log::warn(kTarget, "could not show the waiting links", {{"error", n.error().text()}});
    if (auto n = exchange::records::show_waiting_weight_readings(conn, scope))
        summary.links_shown += *n;
    else desktop_log::warn(kTarget, "could not show the waiting weight readings", {{"error", n.error().text()}});
}

}  // namespace

// With both optional parts the result is horizon=H&page=P&kinds=K, with neither just kinds=K. The
// kinds text is appended as it comes, so the caller must pass it ready for a URL.
std::string changes_query(const std::optional<std::string>& horizon, const std::optional<std::string>& page,
                          std::string_view kinds_query) {
    std::string out;
    if (horizon) out += "horizon=" + sync::query_token(*horizon) + "&";
    if (page) out += "page=" + sync::query_token(*page) + "&";
    out += "kinds=";
    out += kinds_query;
    return out;
}

exchange::OfferedKinds offered_of(const server_check::OfferedKinds& offered) {
    if (std::holds_alternative<server_compat::NotNamed>(offered)) return {exchange::OfferedKinds::Case::Unnamed, {}};
    if (const auto* names = std::get_if<std::vector<std::string>>(&offered))
        return {exchange::OfferedKinds::Case::Named, *names};
    // Any alternative other than the two above becomes the default offer.
    return {};
}

PullSummary pull_changes(app::AppLibrary& library, const sync::PassClient& client,
                         const sync::CurrentSessionTest& current) {
    auto& runtime = server_check::Runtime::process();
    // Whatever the verdict, the request itself is gated again when it is sent.
    (void)runtime.wait_ready(cloud::cloud_url(client.base_url, "/sync/changes"));
    // The offered kinds are read after the wait, so that a check finished in the meantime counts.
    return pull_changes_offered(offered_of(runtime.offered_kinds_for(client.base_url)), library, client, current);
}

PullSummary pull_changes_offered(const exchange::OfferedKinds& offered, app::AppLibrary& library,
                                 const sync::PassClient& client, const sync::CurrentSessionTest& current) {
    PullSummary summary;
    const std::vector<std::string> kinds = exchange::pull_kinds(offered);
    const std::string kinds_text = exchange::kinds_query(kinds);
    // Without a user id no scope can be made, so nothing is requested and the summary goes back
    // empty.
    if (!client.user_id) return summary;
    const auto scope = journal::Scope::make(client.base_url, *client.user_id);
    // Taken once, so that all pages of this pull and the closing note carry the same time.
    const std::int64_t now_ms = wall_now_ms();

    exchange::PullStart start;
    {
        auto lib = library.lock();
        if (!lib || !**lib) return summary;
        // A start that cannot be read pulls from the beginning.
        if (auto read = exchange::pull_start_for((**lib)->connection(), scope, kinds, now_ms)) start = *read;
    }
    // A pull that continues from a horizon does not cover what came before it, so only one without
    // a horizon is noted as made from the start.
    const bool from_beginning = !start.horizon;
    std::optional<std::string> page_token;
    // Gathered over all pages: a single lap record without its lap part sets it for the whole
    // pull.
    bool lap_key_missing = false;

    // The limit bounds a feed that keeps handing out page tokens. When it is reached, the pages
    // already stored stay and complete remains false.
    for (std::uint64_t requests = 0; requests < kFeedRequestLimit; ++requests) {
        // Asked before each request, so nothing more is sent once the session is no longer
        // current.
        if (!current()) {
            summary.stopped = true;
            break;
        }
        cloud::CloudCall call;
        call.path = "/sync/changes";
        // The horizon stays the one read at the start; only the page token moves on.
        call.query = changes_query(start.horizon, page_token, kinds_text);
        auto outcome = send(std::move(call), client);
        if (auto* failure = std::get_if<SendFailure>(&outcome)) {
            // No answer counts as offline, not as an error, and leaves the summary's error text
            // unset.
            if (failure->kind == SendFailure::Kind::no_answer) {
                desktop_log::info(kTarget, "the cloud gave no answer; the pull waits", {{"error", failure->text}});
                summary.offline = true;
            } else if (failure->kind == SendFailure::Kind::failed) {
                desktop_log::warn(kTarget, "the change feed could not be requested", {{"error", failure->text}});
                summary.error = sync::truncate_message(failure->text);
            } else {
                summary.unauthorized = true;
            }
            break;
        }
        const auto& answer = std::get<JournalAnswer>(outcome);
        // A 404 is taken to mean that the server lacks this route; it is noted for the scope and
        // not set as an error.
        if (answer.status == 404) {
            note_routes_missing(scope, "/sync/changes");
            summary.routes_missing = true;
            break;
        }
        std::optional<exchange::PullPage> page;
        Json raw;
        if (answer.status >= 200 && answer.status <= 299) {
            // The last argument turns exceptions off, so text that is not JSON gives a discarded
            // value and ends in the failure branch below.
            raw = Json::parse(answer.body, nullptr, false);
            // A key given twice makes the page unreadable: the page is read from its text.
            if (!raw.is_discarded()) {
                if (auto read = exchange::read_pull_page(answer.body)) page = std::move(*read);
            }
        }
        // A status outside 200 to 299 and a 2xx body that could not be read both arrive here, so
        // the message can name a status of 200.
        if (!page) {
            const std::string text = sync::truncate_message(
                fmt::format("the pull was refused with status {}: {}", http::status_line(answer.status), answer.body));
            desktop_log::warn(kTarget, "the change feed could not be read", {{"error", text}});
            summary.error = text;
            break;
        }
        // The parsed JSON is kept beside the typed page because the extras are read from it.
        auto extras = exchange::records::PageExtras::from_page(raw);
        canonical_record_ids(*page, extras);
        page->scope = scope;
        for (const auto& record : page->records)
            if (record.record_type == "lap" && !record.lap) lap_key_missing = true;
        extras.from_start = start.from_start;
        extras.now_ms = now_ms;
        extras.asked_kinds = kinds;

        // Taken only once the answer is in and given back at the end of this turn of the loop, so
        // the library is not locked while a request is under way.
        auto lib = library.lock();
        if (!lib || !**lib) break;
        auto& conn = (**lib)->connection();
        auto stored = exchange::apply_pull_page_with(conn, *page, extras);
        if (!stored) {
            desktop_log::warn(kTarget, "could not store a page of the change feed", {{"error", stored.error().text()}});
            summary.error = sync::truncate_message(stored.error().text());
            break;
        }
        ++summary.pages;
        summary.records += stored->records;
        summary.shown_changed += stored->shown;
        summary.purged += stored->purged;
        if (stored->complete) {
            summary.complete = true;
            if (from_beginning) {
                // A note that fails is only logged, and the pull still counts as complete.
                if (auto noted = exchange::note_pull_from_start(conn, scope, lap_key_missing, now_ms); !noted)
                    desktop_log::warn(kTarget, "could not note the pull from the start",
                                      {{"error", noted.error().text()}});
            }
            break;
        }
        // Going on without a token would request the first page again.
        if (!page->next_page) break;
        page_token = page->next_page;
    }

    // Also runs after a stop, an error or a missing route, since earlier pages may already be
    // stored.
    if (!summary.offline && !summary.unauthorized) {
        auto lib = library.lock();
        if (lib && **lib) show_waiting((**lib)->connection(), scope, summary);
    }
    return summary;
}

}  // namespace velmora::sync_journal
