/*
 * Fetches the corners of each given track from the cloud, one request at a time, and stores each
 * answer as compact JSON text through the library. A track goes through request, parse, shape
 * check and write before the next one starts, so tracks written before an early end stay written.
 * A lost session, a 401, an unusable library or a failed write ends the whole run, while any other
 * failed read skips just that track.
 */
#include "sync/sync_corners.hpp"

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/record_codec.hpp"
#include "log/desktop_log.hpp"
#include "library/store/library.hpp"
#include "library/tracks/gate_options.hpp"

namespace velmora::sync_corners {

std::expected<std::uint64_t, std::string> corners_down_impl(const std::vector<Uuid>& own_read,
                                                            app::AppLibrary& library,
                                                            const sync::PassClient& client,
                                                            auth::CloudState& cloud,
                                                            const auth::CloudSession& captured,
                                                            const sync_tracks::StillCurrent& still_current) {
    std::uint64_t with_corners = 0;
    for (const auto& id : own_read) {
        const std::string track_id = id.to_string();
        if (!still_current()) return std::unexpected(std::string(sync_tracks::kStopped));
        cloud::CloudCall call;
        call.path = "/tracks/" + track_id + "/corners";
        call.total_timeout = sync::kShortTotal;
        auto body = sync_tracks::get_text(client, call);
        // Asked again because the session can change while the request waits; the answer then
        // counts for nothing, not even as a 401.
        if (!still_current()) return std::unexpected(std::string(sync_tracks::kStopped));
        // Read with the record reader's nesting limit: a hostile answer cannot nest without end.
        std::expected<nlohmann::json, sync_tracks::GetError> value = std::unexpected(sync_tracks::GetError{});
        if (body) {
            auto parsed = record_codec::from_text<nlohmann::json>(*body);
            if (parsed) {
                value = std::move(*parsed);
            } else {
                value = std::unexpected(sync_tracks::GetError{
                    sync_tracks::GetError::Kind::other, 0,
                    "the cloud's response was not understood: " + parsed.error().text()});
            }
        } else {
            value = std::unexpected(std::move(body.error()));
        }
        // From here a transport error and an unparsable body take the same path; only the
        // unauthorized kind ends the run.
        if (!value) {
            if (value.error().kind == sync_tracks::GetError::Kind::unauthorized)
                return std::unexpected(std::string(sync_tracks::kUnauthorized));
            desktop_log::debug(kTarget, "could not read this track's corners; keeping the stored ones",
                               {{"track_id", track_id}, {"error", value.error().sentence()}});
            continue;
        }
        if (!value->is_array()) {
            desktop_log::debug(kTarget, "the corners answer is not a list; keeping the stored ones",
                               {{"track_id", track_id}});
            continue;
        }
        const std::string text = json_text::compact(*value);
        // Locked only after the answer is in and checked, so the library is not held during a
        // request.
        auto lib = library.lock();
        if (!lib || !**lib) return std::unexpected(std::string(sync_tracks::kPoisoned));
        auto& store = ***lib;
        auto written = cloud.write_if_current(captured, [&](auth::CloudStateInner&) {
            return library::comparison::set_track_corners(store, track_id, text);
        });
        // Three layers to unwrap: the outer one is empty when the captured session is no longer
        // current, the next holds the store's error, and the inner bool tells whether the write
        // counts.
        if (!written) return std::unexpected(std::string(sync_tracks::kStopped));
        if (!*written) return std::unexpected(written->error().text());
        if (**written) ++with_corners;
    }
    return with_corners;
}

}  // namespace velmora::sync_corners
