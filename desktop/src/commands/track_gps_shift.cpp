/*
 * Saves or removes a track's GPS shift in the cloud, then stores the cloud's reply, not the
 * request, in the local library; a second command probes whether the account may do so. Both try
 * the local track id first and turn to `cloud_identity` for another id only when the cloud answers
 * 404. The library lock is never held during a request, so the session captured at the start is
 * checked again after the answers. The final write holds the library lock first and the sign-in
 * lock second, and runs only when that session is still the current one.
 */
#include "commands/track_gps_shift.hpp"

#include "commands/track_gps_shift_records.hpp"

#include <algorithm>
#include <cmath>

#include "app/dispatcher.hpp"
#include "base/record_codec.hpp"
#include "base/uuid.hpp"
#include "library/store/library.hpp"
#include "library/tracks/track_shift.hpp"
#include "video/start_line/start_line_measure.hpp"

namespace velmora::commands::track_gps_shift {
namespace {

namespace db = ::velmora::library::db;
namespace track_shift = ::velmora::library::track_shift;
using Json = nlohmann::ordered_json;

constexpr std::string_view kLibraryLock = "library lock";
// `state_of_identity_error` recognizes this text, `kOffline` and `kExpired` by their opening
// words, so a new wording here needs the same change there.
constexpr std::string_view kSignInChanged = "The cloud sign-in changed. Refresh this track before editing again.";
constexpr std::string_view kBadTrackId = "The track id is not valid.";
constexpr std::string_view kOffline = "This computer cannot reach the cloud. Connect and try again.";
constexpr std::string_view kExpired = "Your sign-in expired. Sign in again.";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// An empty `active_session` ends both commands before they send anything: the save with an error
// text, the capability check with "signed_out". The other methods answer with a refusal or do
// nothing.
class SignedOut final : public CloudAccess {
public:
    std::optional<Session> active_session() override { return std::nullopt; }
    bool is_current(const Session&) override { return false; }
    SendOutcome send(const Session&, const CloudRequest&) override { return NoAnswer::Other; }
    bool write_if_current(const Session&, const std::function<void()>&) override { return false; }
    void bump_generations(const std::vector<std::string>&) override {}
    void mark_expired(const Session&, db::Connection&) override {}
};

// Takes the library lock itself, so callers come here with it released. When the lock fails the
// session stays unmarked, and the caller still reports the expired sign-in.
void expire_captured(app::AppLibrary& lib, CloudAccess& cloud, const Session& session) {
    auto guard = lib.lock();
    if (!guard || !**guard) return;
    cloud.mark_expired(session, (***guard).connection());
}

// Held, Connect and Timeout are told to the user as being offline; Other is a request that failed
// for another reason.
bool unreachable(NoAnswer n) { return n != NoAnswer::Other; }

// The id goes into the path without escaping, so callers pass only text that came from a parsed
// UUID.
std::string shift_path(const std::string& id) { return "/admin/tracks/" + id + "/gps-shift"; }

// The cloud's id of a local track: from the saved link, else agreed by its synced sessions.
std::expected<std::optional<std::string>, std::string> cloud_identity(app::AppLibrary& lib, CloudAccess& cloud,
                                                                      const Session& s, const std::string& local) {
    // The ids are copied out in the block below, so that the library lock is released before the
    // first request goes out.
    std::vector<std::string> cloud_ids;
    {
        auto guard = lib.lock();
        if (!guard || !**guard) return fail(kLibraryLock);
        auto& conn = (***guard).connection();
        auto link = conn.query_value<std::string>(
            "SELECT cloud_track_id FROM track_cloud_links WHERE base_url=?1 AND account_user_id=?2 AND "
            "local_track_id=?3",
            s.base_url, s.user_id, local);
        if (!link) return std::unexpected(link.error().text());
        // A saved link for this server and account settles the question without a request. The
        // inner optional is empty when no link exists, which is not an error.
        if (*link) {
            auto id = uuid::parse(**link);
            if (!id) return fail("The saved cloud track identity is invalid. Sync tracks and try again.");
            return std::optional<std::string>(id->to_string());
        }
        // Without a link, the track's own recordings serve as witnesses: those not deleted,
        // already known to the cloud, and carrying a cloud id.
        auto rows = conn.query_rows<std::string>(
            "SELECT DISTINCT cloud_id FROM sessions WHERE track_id=?1 AND deleted_at IS NULL AND sync_state IN "
            "('uploaded','duplicate') AND cloud_id IS NOT NULL",
            local);
        if (!rows) return std::unexpected(rows.error().text());
        for (auto& [id] : *rows) cloud_ids.push_back(std::move(id));
    }
    // Every recording the cloud still has must name the same track. With answers 404, T1, T1 the
    // result is T1; with T1, T2 it is an error. No recordings, or nothing but 404, leaves this
    // empty, which callers treat as "not found" rather than as a failure.
    std::optional<std::string> agreed;
    for (const auto& text : cloud_ids) {
        // Checked before each request, so a change of account in the middle of the loop stops
        // further requests with the old token.
        if (!cloud.is_current(s)) return fail(kSignInChanged);
        auto id = uuid::parse(text);
        if (!id) return fail("A synced recording has an invalid cloud identity. Sync recordings and try again.");
        const auto outcome = cloud.send(s, {"GET", "/sessions/" + id->to_string(), std::nullopt});
        if (const auto* none = std::get_if<NoAnswer>(&outcome))
            return fail(unreachable(*none) ? kOffline : "The cloud identity request failed. Try again later.");
        const auto& answer = std::get<CloudAnswer>(outcome);
        // A recording gone from the cloud says nothing about the track, so the others decide.
        if (answer.status == 404) continue;
        if (answer.status == 401) {
            expire_captured(lib, cloud, s);
            return fail(kExpired);
        }
        if (answer.status == 403) return fail("The cloud refused the identity check.");
        if (answer.status < 200 || answer.status > 299)
            return std::unexpected("The cloud identity request failed (status " + status_code_text(answer.status) + ").");
        const auto identity = read_cloud_session_identity(answer.body);
        if (!identity) return fail("The cloud identity response could not be read. Sync recordings and try again.");
        // The sign-in may have changed while the request was out; an identity obtained for the
        // earlier account must not be used.
        if (!cloud.is_current(s)) return fail(kSignInChanged);
        if (identity->id != *id) return fail("The cloud returned a different recording. Sync recordings and try again.");
        if (!identity->track_id)
            return fail("The cloud recording has no track identity. Sync recordings and try again.");
        const auto tid = identity->track_id->to_string();
        if (agreed && *agreed != tid)
            return fail(
                "Synced recordings resolve to different cloud tracks. Correct their track assignments and try again.");
        agreed = tid;
    }
    return agreed;
}

// Finds out whether the account has access by reading an administrator path of the track; only the
// status counts and the body is ignored. It changes nothing in the cloud, and every outcome
// becomes a state word instead of an error.
std::string probe(app::AppLibrary& lib, CloudAccess& cloud, const Session& s, const std::string& id) {
    if (!cloud.is_current(s)) return "signed_out";
    const auto outcome = cloud.send(s, {"GET", "/admin/tracks/" + id + "/line-proposals", std::nullopt});
    if (const auto* none = std::get_if<NoAnswer>(&outcome)) return unreachable(*none) ? "offline" : "unavailable";
    // Checked before the status is read, so that a 401 or 403 meant for an earlier sign-in is not
    // reported for the present one.
    if (!cloud.is_current(s)) return "signed_out";
    const int status = std::get<CloudAnswer>(outcome).status;
    if (status >= 200 && status <= 299) return "available";
    if (status == 401) {
        expire_captured(lib, cloud, s);
        return "signed_out";
    }
    if (status == 404) return "not_found";
    if (status == 403) return "not_admin";
    return "unavailable";
}

// Turns the error text of `cloud_identity` into a state word by its opening. "The cloud refused
// the identity check." gives "not_admin"; a text that matches no opening, such as a database error
// or a status 500, gives "not_found".
std::string state_of_identity_error(std::string_view e) {
    if (e.size() < 12) return "not_found";
    if (e.starts_with("Your sign-in") || e.starts_with("The cloud sign-in")) return "signed_out";
    if (e.starts_with("This computer cannot reach")) return "offline";
    if (e.starts_with("The cloud refused")) return "not_admin";
    return "not_found";
}

// A shift value of the cloud's answer: null is none; anything but a number is invalid.
std::optional<std::optional<double>> shift_value(const nlohmann::json& value, bool& invalid) {
    // Two levels of optional: an empty inner one is a null from the cloud, an empty outer one is a
    // value of the wrong type. `invalid` is set but never cleared, so one flag can serve both
    // coordinates.
    if (value.is_null()) return std::optional<double>{};
    if (!value.is_number()) {
        invalid = true;
        return std::nullopt;
    }
    return std::optional<double>(value.get<double>());
}

// The cloud's answer cached under the sign-in guard: the local row, a row cached under the cloud
// id, the rows linked to it, and the link itself.
std::expected<void, std::string> cache_write(db::Connection& conn, const Session& s, const std::string& local,
                                             const std::string& cloud_id,
                                             const std::optional<gps_shift::GpsShift>& shift,
                                             std::vector<std::string>& changed) {
    // All rows and the link change together: each failure below returns before the commit. The
    // caller holds the library lock and the sign-in lock.
    auto tx = conn.transaction();
    if (!tx) return std::unexpected(tx.error().text());
    auto n = track_shift::write(conn, local, shift);
    if (!n) return std::unexpected(n.error().text());
    // The row existed when the save began, but the library was unlocked during the requests, so it
    // can have been deleted since.
    if (!*n) return fail("the local track disappeared");
    // Here it does not matter whether a row was written, since the cloud's id need not have a row
    // of its own. When both ids are equal, this repeats the same write.
    if (auto m = track_shift::write(conn, cloud_id, shift); !m)
        return std::unexpected(m.error().text());
    if (auto m = track_shift::write_linked(conn, {s.base_url, s.user_id}, cloud_id, shift); !m)
        return std::unexpected(m.error().text());
    // Different ids mean the cloud knows the track under another id. The link is added or brought
    // up to date, so the next lookup in `cloud_identity` needs no request.
    if (cloud_id != local) {
        if (auto m = conn.execute("INSERT INTO track_cloud_links (base_url,account_user_id,local_track_id,cloud_track_id,"
                                  "verified_at) VALUES (?1,?2,?3,?4,strftime('%Y-%m-%dT%H:%M:%fZ','now')) ON "
                                  "CONFLICT(base_url,account_user_id,local_track_id) DO UPDATE SET "
                                  "cloud_track_id=excluded.cloud_track_id, verified_at=excluded.verified_at",
                                  s.base_url, s.user_id, local, cloud_id);
            !m)
            return std::unexpected(m.error().text());
    } else {
        // The cloud accepted the local id itself, so a link to another id no longer applies. The
        // track's sectors are cleared only when a link was really removed.
        auto removed = conn.execute(
            "DELETE FROM track_cloud_links WHERE base_url=?1 AND account_user_id=?2 AND local_track_id=?3", s.base_url,
            s.user_id, local);
        if (!removed) return std::unexpected(removed.error().text());
        if (*removed > 0) {
            if (auto m = conn.execute("UPDATE tracks SET sectors=NULL WHERE id=?1", local); !m)
                return std::unexpected(m.error().text());
        }
    }
    // Collects the ids whose cached track data changed, each once. With local A, cloud id C, and
    // links from A and B to C, the list becomes A, C, B. The links are read after the change
    // above, so they show the new state.
    changed = {local};
    if (cloud_id != local) changed.push_back(cloud_id);
    auto linked = conn.query_rows<std::string>(
        "SELECT local_track_id FROM track_cloud_links WHERE base_url=?1 AND account_user_id=?2 AND cloud_track_id=?3",
        s.base_url, s.user_id, cloud_id);
    if (!linked) return std::unexpected(linked.error().text());
    for (auto& [id] : *linked)
        if (std::ranges::find(changed, id) == changed.end()) changed.push_back(std::move(id));
    // `changed` is meant for use only after this commit succeeds; the caller skips it on an error.
    if (auto c = tx->commit(); !c) return std::unexpected(c.error().text());
    return {};
}

}  // namespace

std::shared_ptr<CloudAccess> signed_out_access() { return std::make_shared<SignedOut>(); }

std::string status_code_text(int status) {
    static const std::pair<int, const char*> kReasons[] = {
        {400, "Bad Request"},          {401, "Unauthorized"},       {402, "Payment Required"},
        {403, "Forbidden"},            {404, "Not Found"},          {405, "Method Not Allowed"},
        {406, "Not Acceptable"},       {408, "Request Timeout"},    {409, "Conflict"},
        {410, "Gone"},                 {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {415, "Unsupported Media Type"}, {422, "Unprocessable Entity"}, {429, "Too Many Requests"},
        {500, "Internal Server Error"}, {501, "Not Implemented"},   {502, "Bad Gateway"},
        {503, "Service Unavailable"},  {504, "Gateway Timeout"},    {300, "Multiple Choices"},
        {301, "Moved Permanently"},    {302, "Found"},              {303, "See Other"},
        {304, "Not Modified"},         {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {100, "Continue"},             {101, "Switching Protocols"},
    };
    for (const auto& [code, reason] : kReasons)
        if (code == status) return std::to_string(status) + " " + reason;
    return std::to_string(status);
}

std::string status_text(int status) { return "(status " + status_code_text(status) + ")"; }

// A missing value and a JSON null both give an empty shift, which `save_track_gps_shift` treats as
// a request to remove the shift. A value that cannot be decoded is an error, so it is never
// mistaken for a removal.
std::expected<std::optional<gps_shift::GpsShift>, std::string> read_shift(const nlohmann::json* value) {
    if (!value || value->is_null()) return std::optional<gps_shift::GpsShift>{};
    auto r = record_codec::from_value<gps_shift::GpsShift>(*value);
    if (!r) return std::unexpected(r.error().text());
    return std::optional<gps_shift::GpsShift>(*r);
}

std::expected<Json, std::string> save_track_gps_shift(app::AppLibrary& lib, CloudAccess& cloud,
                                                      std::string_view track_id,
                                                      const std::optional<gps_shift::GpsShift>& shift) {
    // Checked before anything else, so a refused shift causes neither a database read nor a
    // request.
    if (shift)
        if (auto refused = gps_shift::validate_gps_shift(*shift)) return fail(*refused);
    const auto parsed = uuid::parse(track_id);
    if (!parsed) return fail(kBadTrackId);
    // The parsed id written out again gives one spelling for the queries, the paths and the
    // comparison with the reply.
    const std::string local = parsed->to_string();
    {
        // The track must be in the local library, since the reply is cached in its row. The block
        // ends before the requests, which releases the lock.
        auto guard = lib.lock();
        if (!guard || !**guard) return fail(kLibraryLock);
        auto exists = (***guard).connection().query_value<bool>("SELECT EXISTS(SELECT 1 FROM tracks WHERE id=?1)",
                                                                 local);
        if (!exists) return std::unexpected(exists.error().text());
        if (!exists->value_or(false))
            return fail("This track is not in this computer's cache. Sync tracks and try again.");
    }
    const auto session = cloud.active_session();
    if (!session) return fail("Sign in to the cloud first.");
    if (!cloud.is_current(*session)) return fail(kSignInChanged);

    // The id the cloud finally answered to. The reply must carry it, and `cache_write` compares it
    // with the local id to decide whether a link is needed.
    std::string sent_to = local;
    const auto send = [&](const std::string& id) {
        if (shift) {
            nlohmann::ordered_json body = {{"lat", shift->lat}, {"lon", shift->lon}};
            return cloud.send(*session, {"PUT", shift_path(id), body.dump()});
        }
        return cloud.send(*session, {"DELETE", shift_path(id), std::nullopt});
    };
    // Checks the sign-in after each answer and before its status is looked at, so a 404 or 401 for
    // an earlier account starts no lookup and expires no session.
    const auto answer_of = [&](const SendOutcome& o) -> std::expected<CloudAnswer, std::string> {
        if (const auto* none = std::get_if<NoAnswer>(&o))
            return fail(unreachable(*none) ? kOffline : "The cloud request failed. Try again later.");
        if (!cloud.is_current(*session)) return fail(kSignInChanged);
        return std::get<CloudAnswer>(o);
    };
    auto answer = answer_of(send(local));
    if (!answer) return std::unexpected(answer.error());
    // The cloud may hold this track under another id. One lookup and one more request follow; a
    // second 404 ends the save below.
    if (answer->status == 404) {
        auto identity = cloud_identity(lib, cloud, *session, local);
        if (!identity) return std::unexpected(identity.error());
        if (!*identity)
            return fail("This track cannot be verified in the connected cloud. Sync recordings and tracks, then try again.");
        if (!cloud.is_current(*session)) return fail(kSignInChanged);
        sent_to = **identity;
        answer = answer_of(send(sent_to));
        if (!answer) return std::unexpected(answer.error());
    }
    const int status = answer->status;
    if (status == 404) return fail("The cloud no longer has this verified track.");
    if (status == 403) return fail("This cloud account is not an administrator.");
    if (status == 401) {
        expire_captured(lib, cloud, *session);
        return fail(kExpired);
    }
    if (status < 200 || status > 299)
        return std::unexpected("The cloud refused the adjustment " + status_text(status) + ".");

    // From here on the cloud has accepted the change, so these errors mostly ask for a refresh:
    // the local row may now differ from the cloud's.
    const auto saved = read_cloud_track_shift(answer->body);
    if (!saved) return fail("The cloud's save response could not be read. Refresh the track before trying again.");
    if (!cloud.is_current(*session)) return fail(kSignInChanged);
    if (saved->id.to_string() != sent_to) return fail("The cloud returned a different track. Refresh before trying again.");
    bool invalid = false;
    const auto lat = shift_value(saved->gps_shift_lat, invalid);
    const auto lon = shift_value(saved->gps_shift_lon, invalid);
    if (invalid || !lat || !lon) return fail("The cloud returned an invalid correction. Refresh before trying again.");
    // Both coordinates or neither: a latitude with a null longitude is refused, while two nulls
    // mean that the shift is removed.
    if (lat->has_value() != lon->has_value())
        return fail("The cloud returned an incomplete correction. Refresh before trying again.");
    // The cloud's numbers must pass the same check as the user's before they are cached.
    if (lat->has_value())
        if (auto refused = gps_shift::validate_gps_shift({**lat, **lon})) return fail(*refused);

    // Taken before `write_if_current`, which takes the sign-in lock; the order of the two locks
    // must stay this way. It is held until the function returns.
    auto guard = lib.lock();
    if (!guard || !**guard) return fail(kLibraryLock);
    // Starts as an error and is replaced only inside the callback. `current` tells whether the
    // callback ran, `written` whether the database took the data.
    std::expected<void, std::string> written = fail(kSignInChanged);
    const bool current = cloud.write_if_current(*session, [&] {
        std::vector<std::string> changed;
        const auto cached = lat->has_value() ? std::optional(gps_shift::GpsShift{**lat, **lon}) : std::nullopt;
        written = cache_write((***guard).connection(), *session, local, sent_to, cached, changed);
        // Only after the commit, and still under the sign-in lock, as `bump_generations` requires.
        if (written) cloud.bump_generations(changed);
    });
    if (!current) return fail(kSignInChanged);
    // The cloud keeps its change when the local write fails, and the text says so, so that the
    // user does not take the whole save for lost.
    if (!written)
        return std::unexpected("The cloud saved the adjustment, but this computer could not cache it: " + written.error());
    Json out = Json::object();
    // The answer repeats the caller's own spelling of the id, not the rewritten one, and the
    // values are those the cloud returned.
    out["track_id"] = std::string(track_id);
    out["gps_shift_lat"] = lat->has_value() ? Json(**lat) : Json(nullptr);
    out["gps_shift_lon"] = lon->has_value() ? Json(**lon) : Json(nullptr);
    return out;
}

std::expected<std::string, std::string> track_gps_capability(app::AppLibrary& lib, CloudAccess& cloud,
                                                             std::string_view track_id) {
    // The session comes before the id check, so without a sign-in even a malformed id gives
    // "signed_out". With one, a malformed id is the only case that returns an error.
    const auto session = cloud.active_session();
    if (!session) return std::string("signed_out");
    const auto parsed = uuid::parse(track_id);
    if (!parsed) return fail(kBadTrackId);
    const std::string local = parsed->to_string();
    const std::string state = probe(lib, cloud, *session, local);
    // Only "not_found" leaves room for another id; every other state already answers the question.
    if (state != "not_found") return state;
    auto identity = cloud_identity(lib, cloud, *session, local);
    if (!identity) return state_of_identity_error(identity.error());
    if (!*identity) return std::string("not_found");
    // The second probe is final: a "not_found" under the resolved id is returned as it is.
    return probe(lib, cloud, *session, **identity);
}

// Both handlers hold a share of `cloud`, which keeps it alive as long as they exist. They
// dereference it without a test, so it must not be null.
void add_track_gps_shift_commands(app::Dispatcher& d, std::shared_ptr<CloudAccess> cloud) {
    using app::CommandResult;
    using app::Invocation;
    d.add("save_track_gps_shift", [cloud](Invocation& inv) -> CommandResult {
        auto lib = inv.shell<app::AppLibrary>("lib");
        if (!lib) return std::unexpected(lib.error());
        auto track = inv.arg<std::string>("trackId");
        if (!track) return std::unexpected(track.error());
        auto raw = inv.arg<std::optional<nlohmann::json>>("shift");
        if (!raw) return std::unexpected(raw.error());
        // A null pointer stands for an argument without a value, which `read_shift` treats like a
        // JSON null.
        auto shift = read_shift(*raw ? &**raw : nullptr);
        if (!shift) return std::unexpected("invalid args `shift` for command `save_track_gps_shift`: " + shift.error());
        return save_track_gps_shift(**lib, *cloud, *track, *shift);
    });
    d.add("track_gps_capability", [cloud](Invocation& inv) -> CommandResult {
        auto lib = inv.shell<app::AppLibrary>("lib");
        if (!lib) return std::unexpected(lib.error());
        auto track = inv.arg<std::string>("trackId");
        if (!track) return std::unexpected(track.error());
        auto state = track_gps_capability(**lib, *cloud, *track);
        if (!state) return std::unexpected(state.error());
        return Json(*state);
    });
}

}  // namespace velmora::commands::track_gps_shift
