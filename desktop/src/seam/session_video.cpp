/*
 * Answers a session's video request by checks in a fixed order: the session exists, a confirmed
 * alignment exists, every chapter is on disk, the anchors pass, and only then is the JSON built. A
 * failed check returns its own reply at once, so the building code can rely on those before it.
 * Each anchor pairs a moment of the session with a moment of the video, and gets a UTC text when
 * the session has a GPS zero time.
 */
#include "seam/session_video.hpp"

#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/rfc3339.hpp"
#include "base/utc_time.hpp"
#include "library/sessions/read.hpp"
#include "library/sessions/read_gps.hpp"
#include "library/video/video.hpp"
#include "seam/media.hpp"
#include "track/alignment.hpp"

namespace velmora::seam::arms {
namespace {

using nlohmann::json;

constexpr std::string_view kNotHere = "Not available on this computer";

// JSON has no number for NaN or infinity, so either goes out as null.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// The zero time plus `elapsed_s`, to the nanosecond; none when the sum leaves the years.
std::optional<std::string> utc_text(UtcTime zero, double elapsed_s) {
    if (!std::isfinite(elapsed_s)) return std::nullopt;
    const double ns = std::round(elapsed_s * 1e9);
    // Bounded before the cast, because int64 ends near 9.22e18 and converting a larger double is
    // undefined. 1.5 s gives 1500000000 and passes; an infinite product fails the comparison and
    // gives none.
    if (!(std::fabs(ns) < 9.0e18)) return std::nullopt;
    const auto at = add_nanoseconds(zero, static_cast<std::int64_t>(ns));
    if (!at) return std::nullopt;
    return rfc3339::format(*at, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
}

}  // namespace

Reply session_video(library::db::Connection& conn, std::string_view session) {
    auto meta = library::read::session_metadata(conn, session);
    if (!meta) return Reply::fail(meta.error());
    if (!*meta) return Reply::error(404, kNotHere);
    auto confirmed = library::video::confirmed_alignment_for_session(conn, session);
    if (!confirmed) return Reply::fail(confirmed.error());
    if (!*confirmed) return Reply::error(404, kNotHere);
    const auto& [alignment, recording, chapters] = **confirmed;

    // An empty list counts as not here. This check is also what makes the unchecked library_path
    // and local.front() below valid.
    bool here = !chapters.empty();
    for (const auto& c : chapters) here = here && c.on_disk && c.library_path && !c.library_path->empty();
    if (!here) {
        return Reply::error_with_reason(404, "The video of this session is not on this computer.", "not_on_computer");
    }
    // A result here is the objection itself; nothing returned means the anchors passed.
    if (alignment::validate_anchors(alignment.anchors)) {
        return Reply::error_with_reason(409, "The sync points of this video are not in order. Set them again with Edit video.",
                                        "sync_points_out_of_order");
    }
    auto zero = library::read::gps_zero_utc(conn, session);
    if (!zero) return Reply::fail(zero.error());

    json anchors = json::array();
    for (const auto& a : alignment.anchors) {
        json utc = nullptr;
        // Without a GPS zero every "utc" stays null. With one, a single anchor whose time cannot
        // be written fails the whole reply.
        if (*zero) {
            auto text = utc_text(**zero, a.elapsed_s);
            if (!text) return Reply::error(500, "Operation failed");
            utc = *text;
        }
        anchors.push_back({{"elapsed_s", finite_or_null(a.elapsed_s)},
                           {"session_id", std::string(session)},
                           {"utc", std::move(utc)},
                           {"video_s", finite_or_null(a.video_s)}});
    }
    json local = json::array();
    for (const auto& c : chapters) {
        local.push_back({{"duration_s", finite_or_null(c.duration_s)},
                         {"start_s", finite_or_null(c.offset_s)},
                         {"url", media::media_url_for(*c.library_path)}});
    }
    const std::string first_url = local.front()["url"].get<std::string>();
    return Reply::json(200, json{{"anchors", std::move(anchors)},
                                 {"local_chapters", std::move(local)},
                                 {"local_frame_rate", finite_or_null(recording.frame_rate)},
                                 {"local_height", recording.height},
                                 {"local_recording_id", recording.id},
                                 {"local_width", recording.width},
                                 {"scope", "session"},
                                 {"video_id", ""},
                                 {"video_url", first_url}});
}

}  // namespace velmora::seam::arms
