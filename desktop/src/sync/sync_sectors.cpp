/*
 * Fetches the sector definitions of tracks from the cloud and stores, for each track, the one that
 * applies to the user and the shared one. sectors_down takes the account's own tracks plus those
 * named by live sessions, makes one or two requests per track and writes the result to the track
 * and to the local tracks linked to it, in one savepoint. Throughout, an empty Definition means
 * the cloud has none and is written, while Keep means no usable answer came and nothing is
 * written. Tracks finished before an error stay written, as each has its own savepoint.
 */
#include "sync/sync_sectors.hpp"

#include <algorithm>

#include "base/record_codec.hpp"
#include "log/desktop_log.hpp"
#include "library/store/library.hpp"
#include "library/tracks/track_library.hpp"
#include "sync/reference_codecs.hpp"

namespace velmora::sync_sectors {

namespace {

// The answer as the cloud sends it; the stored record is built from it.
struct DefinitionAnswer {
    UuidBytes id{};
    UuidBytes track_id{};
    // Its presence decides the flow in sectors_down: with a user id the definition is a user's
    // own, without one it is the shared definition itself.
    std::optional<UuidBytes> user_id;
    std::string name;
    std::vector<models::SectorBoundary> boundaries;
    std::vector<std::string> sector_names;
    std::uint32_t sector_count = 0;
    bool is_default = false;
    std::string source;
};

// Maps the JSON keys to the members; user_id is the only one declared optional. A mismatch
// surfaces in read_answer, which then keeps what is stored.
constexpr auto describe_record(record_codec::Tag<DefinitionAnswer>) {
    using namespace record_codec;
    using D = DefinitionAnswer;
    return record("SectorDefinitionResponse", required<&D::id, sync::UuidBytesCodec>("id"),
                  required<&D::track_id, sync::UuidBytesCodec>("track_id"),
                  optional<&D::user_id, OptionalCodec<sync::UuidBytesCodec>>("user_id"), required<&D::name>("name"),
                  required<&D::boundaries>("boundaries"), required<&D::sector_names>("sector_names"),
                  required<&D::sector_count, sync::U32Codec>("sector_count"), required<&D::is_default>("is_default"),
                  required<&D::source>("source"));
}

// The values are matched by position, so their order must follow the target's members. id and
// track_id have the same type, and swapping them would still compile. The parameter is taken by
// value so that its strings and vectors can be moved out.
sectors::SectorDefinitionResponse stored_form(DefinitionAnswer a) {
    return {a.id,
            a.track_id,
            a.user_id,
            std::move(a.name),
            std::move(a.boundaries),
            std::move(a.sector_names),
            a.sector_count,
            a.is_default,
            std::move(a.source)};
}

using sync_tracks::GetError;

}  // namespace

// Separates "none" from "unknown": an object that parses gives a filled Definition, `null` gives
// an empty one that will be written, and anything else, such as `[]` or an object lacking a
// required member, gives Keep.
ReadResult read_answer(std::string_view track_id, const nlohmann::json& value) {
    if (value.is_object()) {
        auto read = record_codec::from_value<DefinitionAnswer>(value);
        if (!read) {
            desktop_log::warn(kTarget, "the sectors answer cannot be read; keeping the stored definition",
                              {{"track_id", track_id}, {"error", read.error().text()}});
            return Keep{};
        }
        return Definition(stored_form(std::move(*read)));
    }
    if (value.is_null()) return Definition{};
    desktop_log::warn(kTarget, "the sectors answer is not a definition; keeping the stored one", {{"track_id", track_id}});
    return Keep{};
}

// Fails only when the pass must end, on a lost session or a 401; every other trouble with this one
// track comes back as Keep.
std::expected<ReadResult, std::string> read_definition(const sync::PassClient& client, const Uuid& track_id,
                                                       std::string_view route, std::chrono::milliseconds timeout,
                                                       const sync_tracks::StillCurrent& still_current) {
    const std::string id = track_id.to_string();
    cloud::CloudCall call;
    call.path = "/tracks/" + id + "/" + std::string(route);
    call.total_timeout = timeout;
    auto body = sync_tracks::get_text(client, call);
    // Checked before the body is looked at, so a 401 that belongs to a former session is reported
    // as stopped and not as unauthorized.
    if (!still_current()) return std::unexpected(std::string(sync_tracks::kStopped));
    std::optional<GetError> failure;
    nlohmann::json value;
    if (!body) {
        failure = std::move(body.error());
    } else if (auto parsed = record_codec::from_text<nlohmann::json>(*body)) {
        value = std::move(*parsed);
    } else {
        failure = GetError{GetError::Kind::other, 0, "the cloud's response was not understood: " + parsed.error().text()};
    }
    if (failure) {
        if (failure->kind == GetError::Kind::unauthorized) return std::unexpected(std::string(sync_tracks::kUnauthorized));
        desktop_log::debug(kTarget, "could not read this track's sectors; keeping the stored definition",
                           {{"track_id", id}, {"route", route}, {"error", failure->sentence()}});
        return ReadResult(Keep{});
    }
    return read_answer(id, value);
}

// The own tracks come first in their given order, then those that live sessions name and the list
// does not hold yet: own {A, B} and live {B, C} give {A, B, C}.
std::expected<std::vector<Uuid>, std::string> track_ids(app::AppLibrary& library, const std::vector<Uuid>& own_read) {
    std::vector<Uuid> out = own_read;
    std::vector<std::string> live;
    {
        auto lib = library.lock();
        if (!lib || !**lib) return std::unexpected(std::string(sync_tracks::kPoisoned));
        auto named = library::track_library::tracks_named_by_live_sessions((**lib)->connection());
        if (!named) return std::unexpected(named.error().text());
        live = std::move(*named);
    }
    for (const auto& text : live) {
        const auto id = uuid::parse(text);
        // Text that is no UUID cannot name a track in the cloud's routes, so it is passed over
        // without an error.
        if (!id) continue;
        if (std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
    }
    return out;
}

// The returned bool comes from the user's definition alone. The shared one is written even when
// empty, which records that there is none; on Keep the stored shared definition stays. Both writes
// rely on the caller's savepoint to stand or fall together.
std::expected<bool, std::string> write_track(library::db::Connection& conn, std::string_view track_id, const Definition& user,
                                             const ReadResult& shared) {
    auto matched = library::track_library::set_track_sectors(conn, track_id, user);
    if (!matched) return std::unexpected(matched.error().text());
    if (const auto* definition = std::get_if<Definition>(&shared)) {
        if (auto r = library::track_library::set_track_shared_sectors(conn, track_id, *definition); !r)
            return std::unexpected(r.error().text());
    }
    return *matched;
}

// Links belong to one server and one account, so both are part of the filter. The last condition
// leaves out a link from the track to itself, as in_savepoint has already written that row.
std::expected<std::vector<std::string>, std::string> linked_local_tracks(library::db::Connection& conn,
                                                                         const sync_tracks::LinkScope& scope,
                                                                         std::string_view track_id) {
    static constexpr std::string_view kSql =
        "SELECT local_track_id FROM track_cloud_links WHERE base_url=?1 AND account_user_id=?2 AND cloud_track_id=?3 "
        "AND local_track_id<>?3";
    auto rows = conn.query_rows<std::string>(kSql, scope.base_url, scope.user_id, track_id);
    if (!rows) return std::unexpected(rows.error().message);
    std::vector<std::string> out;
    for (auto& [id] : *rows) out.push_back(std::move(id));
    return out;
}

std::expected<std::uint64_t, std::string> tracks_with_shared(app::AppLibrary& library) {
    auto lib = library.lock();
    if (!lib || !**lib) return std::unexpected(std::string(sync_tracks::kPoisoned));
    auto n = library::track_library::tracks_with_shared_sectors((**lib)->connection());
    if (!n) return std::unexpected(n.error().text());
    return *n;
}

namespace {

// The track and every local track that stands for it, in one savepoint.
std::expected<bool, std::string> in_savepoint(library::db::Connection& conn, const sync_tracks::LinkScope& scope,
                                              const std::string& track_id, const Definition& user,
                                              const ReadResult& shared) {
    auto sp = conn.savepoint("track_sectors");
    if (!sp) return std::unexpected(sp.error().message);
    // Undoes the track's writes and returns the error that caused it. If the rollback fails too,
    // that is only logged, so the first cause is not hidden.
    auto fail = [&](std::string error) -> std::expected<bool, std::string> {
        if (auto r = sp->rollback(); !r)
            desktop_log::warn(kTarget, "could not roll back the sector writes", {{"error", r.error().message}});
        return std::unexpected(std::move(error));
    };
    auto matched = write_track(conn, track_id, user, shared);
    if (!matched) return fail(std::move(matched.error()));
    auto locals = linked_local_tracks(conn, scope, track_id);
    if (!locals) return fail(std::move(locals.error()));
    // Whether a local track matched is ignored here; the result speaks for the cloud track alone,
    // so a track with two linked locals adds at most 1 to with_sectors.
    for (const auto& local : *locals)
        if (auto r = write_track(conn, local, user, shared); !r) return fail(std::move(r.error()));
    if (auto r = sp->release(); !r) return std::unexpected(r.error().message);
    return *matched;
}

}  // namespace

std::expected<SectorsCounts, std::string> sectors_down(const std::vector<Uuid>& own_read, app::AppLibrary& library,
                                                       const sync::PassClient& client, auth::CloudState& cloud,
                                                       const auth::CloudSession& captured,
                                                       const sync_tracks::StillCurrent& still_current) {
    auto ids = track_ids(library, own_read);
    if (!ids) return std::unexpected(std::move(ids.error()));
    // Built from the client's base URL and the captured user, so only links made under this
    // account on this server are followed.
    const sync_tracks::LinkScope scope{client.base_url, captured.user_id};
    SectorsCounts counts;
    for (const auto& id : *ids) {
        if (!still_current()) return std::unexpected(std::string(sync_tracks::kStopped));
        auto own = read_definition(client, id, "sectors", sync::kShortTotal, still_current);
        if (!own) return std::unexpected(std::move(own.error()));
        // Without a usable first answer the second request is not sent, and neither definition of
        // this track is touched.
        if (std::holds_alternative<Keep>(*own)) continue;
        const Definition& answered = std::get<Definition>(*own);
        Definition user = answered;
        // Three cases. A definition with a user id needs a second request for the default; one
        // without is itself the shared definition and is stored as both; a null answer leaves
        // `shared` empty, so both are written as none.
        ReadResult shared = Definition{};
        if (answered && answered->user_id) {
            auto fallback = read_definition(client, id, "sectors/default", sync::kShortTotal, still_current);
            if (!fallback) return std::unexpected(std::move(fallback.error()));
            // This may be Keep if the default could not be read; the user's definition is still
            // written and only the stored shared one is left alone.
            shared = std::move(*fallback);
        } else if (answered) {
            shared = answered;
        }
        const std::string track_id = id.to_string();
        // Locked anew for each track after its requests are done, and released at the end of the
        // iteration, so other users of the library can get in between tracks.
        auto lib = library.lock();
        if (!lib || !**lib) return std::unexpected(std::string(sync_tracks::kPoisoned));
        auto& conn = (**lib)->connection();
        auto written = cloud.write_if_current(
            captured, [&](auth::CloudStateInner&) { return in_savepoint(conn, scope, track_id, user, shared); });
        // The outer result is empty when the session changed before the write; the inner one holds
        // the savepoint's error, after which no further track is tried.
        if (!written) return std::unexpected(std::string(sync_tracks::kStopped));
        if (!*written) return std::unexpected(std::move(written->error()));
        if (**written) ++counts.with_sectors;
    }
    // Counted from the library after the loop, so the number covers all tracks that hold a shared
    // definition, including ones stored by earlier passes, while with_sectors counts this pass
    // alone.
    auto shared = tracks_with_shared(library);
    if (!shared) return std::unexpected(std::move(shared.error()));
    counts.with_shared = *shared;
    return counts;
}

}  // namespace velmora::sync_sectors
