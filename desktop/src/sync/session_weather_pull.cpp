/*
 * Pulls the account's session weather from the cloud page by page and stores each page in the
 * library before asking for the next. The stored horizon is read once, then a loop sends a
 * request, decodes the answer and applies it until a page reports completion, no further page is
 * named, or something fails. The returned summary carries the counts and the reason for most early
 * ends.
 */
#include "sync/session_weather_pull.hpp"

#include <fmt/format.h>

#include "http/http_client.hpp"
#include "log/desktop_log.hpp"
#include "library/store/library.hpp"
#include "sync/routes_missing.hpp"
#include "sync/weather_route_note.hpp"
#include "sync/truncate_message.hpp"
#include "sync/url_text.hpp"

namespace velmora::sync_weather {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync_weather";
namespace weather = library::session_weather;
using sync_journal::JournalAnswer;
using sync_journal::SendFailure;

}  // namespace

std::expected<weather::WeatherPage, record_codec::Error> read_weather_page(std::string_view text) {
    return record_codec::from_text<weather::WeatherPage>(text);
}

// With both values set the result is "horizon=...&page=..."; with only a page it starts at
// "page=", as the separator is added only after earlier text.
std::string weather_query(const std::optional<std::string>& horizon, const std::optional<std::string>& page) {
    std::string out;
    if (horizon) out += "horizon=" + sync::query_token(*horizon);
    if (page) {
        if (!out.empty()) out += '&';
        out += "page=" + sync::query_token(*page);
    }
    return out;
}

WeatherPullSummary pull_session_weather(const sync::CurrentSessionTest& current, app::AppLibrary& library,
                                        const sync::PassClient& client) {
    WeatherPullSummary summary;
    // The scope is built from the user id, so without one nothing is read or requested.
    if (!client.user_id) return summary;
    const auto scope = library::journal::Scope::make(client.base_url, *client.user_id);

    std::optional<std::string> horizon;
    {
        // The inner block drops the library lock before the first request, so a slow network does
        // not hold the library.
        auto lib = library.lock();
        if (!lib || !**lib) return summary;
        auto read = weather::pull_horizon((**lib)->connection(), scope);
        if (!read) {
            const std::string text = read.error().text();
            desktop_log::warn(kTarget, "could not read the horizon of the weather feed", {{"error", text}});
            summary.error = text;
            return summary;
        }
        horizon = *read;
    }

    std::optional<std::string> page_token;
    // The cap ends a feed that keeps naming further pages; complete then stays false.
    for (std::uint64_t requests = 0; requests < 10'000; ++requests) {
        if (!current()) {
            summary.stopped = true;
            break;
        }
        cloud::CloudCall call;
        call.path = "/sync/session-weather";
        // The horizon stays the same for the whole pull; only the page token moves on.
        call.query = weather_query(horizon, page_token);
        auto outcome = sync_journal::send(std::move(call), client);
        if (auto* failure = std::get_if<SendFailure>(&outcome)) {
            if (failure->kind == SendFailure::Kind::no_answer) {
                desktop_log::info(kTarget, "the cloud gave no answer; the weather pull waits", {{"error", failure->text}});
                summary.offline = true;
            } else if (failure->kind == SendFailure::Kind::failed) {
                desktop_log::warn(kTarget, "the weather feed could not be requested", {{"error", failure->text}});
                summary.error = sync::truncate_message(failure->text);
            } else {
                summary.unauthorized = true;
            }
            break;
        }
        const auto& answer = std::get<JournalAnswer>(outcome);
        // A 404 is noted for this scope and flagged apart from errors, so summary.error stays
        // unset.
        if (answer.status == 404) {
            note_route_missing(scope);
            summary.route_missing = true;
            break;
        }
        // Stays empty both for a status outside 200 to 299 and for a body that does not decode.
        std::optional<weather::WeatherPage> page;
        if (answer.status >= 200 && answer.status <= 299) {
            if (auto read = read_weather_page(answer.body)) page = std::move(*read);
        }
        if (!page) {
            const std::string text =
                sync::truncate_message(fmt::format("the weather pull was refused with status {}", http::status_line(answer.status)));
            desktop_log::warn(kTarget, "the weather feed could not be read", {{"error", text}});
            summary.error = text;
            break;
        }
        auto lib = library.lock();
        if (!lib || !**lib) break;
        auto stored = weather::apply_page((**lib)->connection(), scope, *page);
        if (!stored) {
            const std::string text = stored.error().text();
            desktop_log::warn(kTarget, "could not store a page of the weather feed", {{"error", text}});
            summary.error = text;
            break;
        }
        ++summary.pages;
        summary.weather_rows += stored->rows;
        // Tested before next_page, so a complete page ends the pull even if it names another.
        if (stored->complete) {
            summary.complete = true;
            break;
        }
        if (!page->next_page) break;
        page_token = page->next_page;
    }
    return summary;
}

}  // namespace velmora::sync_weather
