/*
 * Reads the account's tracks, their neighbours and the tracks those were merged into, then brings
 * the library in line with them. All track reading happens first, into one TracksRead, with the
 * library lock held only for short look-ups; the rows, links and listing are then written in one
 * transaction behind the session guard. Sessions without a track, corners and sectors follow,
 * since they build on the stored tracks. Two things cross from reading to writing: the shift
 * generation counts taken at the start, which show shifts the user changed meanwhile, and the
 * library marks, which show whether stored points can have changed. Rows that already hold what
 * was read are left alone.
 */
#include "sync/sync_tracks.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "auth/auth.hpp"
#include "base/clock.hpp"
#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "log/desktop_log.hpp"
#include "library/store/library.hpp"
#include "library/tracks/missing_tracks.hpp"
#include "library/tracks/track_shift.hpp"
#include "sync/sync_corners.hpp"
#include "sync/sync_sectors.hpp"
#include "sync/track_records.hpp"
#include "sync/url_text.hpp"

namespace velmora::sync_tracks {

namespace lt = library::tracks;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Compares ASCII ranges directly, so the result does not depend on the locale. The dot is left out
// on purpose: form_value lets it through itself, path_segment encodes it.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '~';
}

// Takes an unsigned char so that bytes from 0x80 up index the table correctly; 0xC3 becomes "%C3".
void percent(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

template <class T>
using Read = std::expected<T, GetError>;

// A reference GET whose body is read strictly by `reader`; a reading error is an
// unreadable answer.
template <class T, class Reader>
Read<T> get_record(const sync::PassClient& client, cloud::CloudCall call, Reader reader) {
    // Set here for every call made through this helper, so callers fill in just the path, query
    // and limits.
    call.version_header = true;
    call.gated = true;
    auto body = get_text(client, call);
    if (!body) return std::unexpected(std::move(body.error()));
    auto record = reader(*body);
    // The kind `other` keeps a misread body apart from unauthorized, which ends the pass, and from
    // not_found, which has its own meaning for neighbours.
    if (!record)
        return std::unexpected(GetError{GetError::Kind::other, 0,
                                        fmt::format("the cloud's response was not understood: {}", record.error())});
    return std::move(*record);
}

bool finite(double v) { return std::isfinite(v); }

// None with a fault hook set or inside a transaction: nothing is then taken as unchanged (a
// mark read inside a transaction could outlive its rollback).
std::optional<LibraryMark> library_mark(library::db::Connection& conn) {
    if (conn.has_fault_hook() || conn.in_transaction()) return std::nullopt;
    // Each number covers what the others miss: total_changes() counts rows changed by this
    // connection, data_version moves when another connection commits, and schema_version when the
    // schema changes. Two equal marks from the same connection therefore mean no stored row
    // changed in between.
    auto mark = conn.query_row<std::int64_t, std::int64_t, std::int64_t>(
        "SELECT total_changes(), (SELECT data_version FROM pragma_data_version),"
        " (SELECT schema_version FROM pragma_schema_version)");
    // A failed query and a missing row both give no mark, which costs only the shortcut.
    if (!mark || !*mark) return std::nullopt;
    return **mark;
}

std::string problems_text(const std::vector<std::string>& problems) {
    std::string out;
    for (const auto& p : problems) {
        if (!out.empty()) out += "; ";
        out += p;
    }
    return out;
}

}  // namespace

// Encodes byte by byte, so "a.b/c" becomes "a%2Eb%2Fc" and a slash cannot open a new segment.
std::string path_segment(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    for (const char ch : id) {
        const auto c = static_cast<unsigned char>(ch);
        // A dot is written encoded too, so that no id can become a "." or ".." segment.
        if (unreserved(c)) {
            out += ch;
        } else {
            percent(out, c);
        }
    }
    return out;
}

// Encodes a query value in form style: "Ring 24.5" becomes "Ring+24.5", and "&" becomes "%26", so
// a track name cannot add a parameter of its own. A letter outside ASCII is encoded per UTF-8
// byte.
std::string form_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c) || c == '.') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            percent(out, c);
        }
    }
    return out;
}

// Fails only with the stopped or unauthorized text, and both end the whole pass. Any other trouble
// with one track gives TrackSkipped, so a single unreadable track does not cost the others. It
// writes nothing; the caller puts the result into its ReadState.
std::expected<TrackFetch, std::string> fetch_track(const StillCurrent& still_current, std::string_view id,
                                                   std::string_view name, const sync::PassClient& client,
                                                   const StoredPoints& stored_points) {
    if (!still_current()) return std::unexpected(std::string(kStopped));
    const std::string id_text(id);
    // The id goes into the path with the account's token: only one that reads as a UUID.
    const auto segment = sync::cloud_id_segment(id);
    if (!segment) {
        desktop_log::warn(kTarget, "a track id of the cloud is not a UUID; skipping it", {{"track_id", id_text}});
        return TrackSkipped{};
    }
    cloud::CloudCall info_call;
    info_call.path = "/tracks/" + *segment + "/info";
    info_call.body_cap = kTrackInfoCap;
    auto info = get_record<TrackInfoEnvelope>(client, info_call, read_track_info);
    if (!info) {
        if (info.error().kind == GetError::Kind::unauthorized) return std::unexpected(std::string(kUnauthorized));
        desktop_log::debug(kTarget, "could not read this track's info; skipping it",
                           {{"track_id", id_text}, {"error", info.error().sentence()}});
        return TrackSkipped{};
    }
    const TrackInfoTrack& t = info->track;
    // The name used for the search: the caller's first, then the one from the info answer.
    // merge_target passes an empty name because it knows only the id.
    std::string in_hand(name);
    if (in_hand.empty() && t.name) in_hand = *t.name;

    std::optional<models::StartFinishLine> line;
    // A line needs all four values; one with, say, no width is dropped whole.
    if (t.start_finish_lat && t.start_finish_lon && t.start_finish_heading_deg && t.start_finish_width_m)
        line = models::StartFinishLine{*t.start_finish_lat, *t.start_finish_lon, *t.start_finish_heading_deg,
                                       *t.start_finish_width_m};

    std::optional<std::pair<double, double>> point;
    // The reference point is looked for in order: the info's own coordinates if both are finite,
    // then a search by name, then the position of the start/finish line. Without a name there is
    // nothing to search for, so the line is used at once.
    if (t.lat && t.lon && finite(*t.lat) && finite(*t.lon)) {
        point = std::pair{*t.lat, *t.lon};
    } else if (in_hand.empty()) {
        if (line) point = std::pair{line->lat, line->lon};
    } else {
        // Checked again because the info request may have taken long enough for the session to
        // change.
        if (!still_current()) return std::unexpected(std::string(kStopped));
        cloud::CloudCall search;
        search.path = "/tracks";
        search.query = "q=" + form_value(in_hand) + "&limit=5";
        auto hits = get_record<std::vector<TrackSearchHit>>(client, search, read_search_hits);
        if (!hits) {
            // A failed search skips the track even if it has a line; the line steps in only when
            // the search answered without this track.
            if (hits.error().kind == GetError::Kind::unauthorized) return std::unexpected(std::string(kUnauthorized));
            desktop_log::debug(kTarget, "could not search for this track's reference point; skipping it",
                               {{"track_id", id_text}, {"error", hits.error().sentence()}});
            return TrackSkipped{};
        }
        for (const auto& hit : *hits) {
            // Matched by id and not by name, since several tracks can share a name. At most five
            // hits were asked for, so the track can be missing among them.
            if (hit.id == id_text) {
                point = std::pair{hit.lat, hit.lon};
                break;
            }
        }
        if (!point && line) point = std::pair{line->lat, line->lon};
    }
    if (!point) {
        desktop_log::debug(kTarget, "no reference point and no start/finish line; skipping it", {{"track_id", id_text}});
        return TrackSkipped{};
    }
    const auto uuid = uuid::parse(id);
    if (!uuid) {
        desktop_log::debug(kTarget, "the cloud's track id is not a UUID; skipping it",
                           {{"track_id", id_text},
                            {"error", fmt::format("`{}` is not a UUID in any of its text forms", id_text)}});
        return TrackSkipped{};
    }
    // A footprint that has not changed since the last pass is mostly the same thousands of
    // points: when its list is the stored text, its numbers are not read again.
    const std::optional<std::string> stored = t.footprint && stored_points ? stored_points(*uuid) : std::nullopt;
    // A null pointer stands for a fact the answer did not give. The stored text is passed along so
    // that an equal footprint need not have its numbers read again.
    auto identity = lt::TrackIdentityFacts::from_info_text(t.footprint ? &t.footprint->text : nullptr,
                                                           t.alias_of ? &*t.alias_of : nullptr,
                                                           stored ? &*stored : nullptr);
    if (!identity.issues.empty())
        desktop_log::warn(kTarget, "a track fact of the decision did not read; it is stored as none",
                          {{"track_id", id_text}, {"problems", problems_text(identity.issues)}});

    TrackRead read;
    auto& track = read.track;
    track.id = *uuid;
    // The name falls back to the id text, so a track is not stored with an empty name.
    if (!name.empty()) {
        track.name = std::string(name);
    } else if (t.name && !t.name->empty()) {
        track.name = *t.name;
    } else {
        track.name = id_text;
    }
    track.lat = point->first;
    track.lon = point->second;
    track.start_finish = line;
    track.start_finish_source = t.start_finish_source;
    // Both halves must be there and finite; a latitude without a longitude gives no shift.
    if (t.gps_shift_lat && t.gps_shift_lon && finite(*t.gps_shift_lat) && finite(*t.gps_shift_lon))
        track.gps_shift = gps_shift::GpsShift{*t.gps_shift_lat, *t.gps_shift_lon};
    track.country = t.country;
    track.country_code = t.country_code;
    track.city = t.city;
    track.track_length_m = t.track_length_m;
    read.identity = std::move(identity);
    read.names = TrackNameFacts{info->shown_short_name(), t.name_state, t.osm_next_try_at, t.name_admin_set};
    read.has_line = track.start_finish.has_value();
    read.has_shift = track.gps_shift.has_value();
    // Compares the whole text, so one differing character makes it false. `take` keeps a library
    // mark only when this is true.
    read.points_as_stored = stored && read.identity.points && *read.identity.points == *stored;
    return read;
}

namespace {

// The working state of one read.
struct ReadState {
    StoredPoints stored_points;
    std::map<Uuid, LibraryMark> stored_marks;  // the mark of each stored points text read
    // Ids already asked for, whether or not the read worked, while `read_map` holds only the
    // tracks that were read. An id in `seen` but not in `read_map` was skipped or still waits in
    // the queue, and is not requested a second time.
    std::set<std::string> seen;
    std::unordered_map<std::string, std::optional<Uuid>> read_map;  // UUID text -> alias_of
    TracksRead out;

    // Appends to `points_seen`, `identities`, `name_facts` and `tracks` together, so index i means
    // the same track in all four; `store` relies on that.
    void take(TrackRead read) {
        const Uuid id = read.track.id;
        const auto mark = stored_marks.find(id);
        // A mark is passed on only if the points matched and a mark was taken with their text;
        // otherwise the store compares the points itself.
        out.points_seen.push_back(read.points_as_stored && mark != stored_marks.end()
                                      ? std::optional<LibraryMark>(mark->second)
                                      : std::nullopt);
        // The alias must be copied out before the identity facts are moved on the next line.
        read_map[id.to_string()] = read.identity.alias_of;
        out.identities.emplace_back(id, std::move(read.identity));
        out.name_facts.emplace_back(id, std::move(read.names));
        out.tracks.push_back(std::move(read.track));
    }
};

// The merge walk of one carried neighbour: the track it was merged into, if the chain
// resolves within the look-ups allowed.
std::expected<std::optional<Uuid>, std::string> merge_target(ReadState& state, const Uuid& carried,
                                                             const StillCurrent& still_current,
                                                             const sync::PassClient& client) {
    // Follows alias_of from track to track. With A merged into B and B into C, the walk goes A, B,
    // C and returns C, because C has no alias. A track that was not merged at all gives none, as
    // it has no target to list. Only stopped and unauthorized come back as errors.
    const std::string n_text = carried.to_string();
    std::string current = n_text;
    std::set<std::string> visited{n_text};
    for (int steps = 0;; ++steps) {
        // Bounds the look-ups, and with them the requests, even for a long chain without a cycle.
        if (steps == lt::kMaxAliasSteps + 1) {
            desktop_log::warn(kTarget, "the chain of aliases of a carried neighbour is too long; it lists no target",
                              {{"track_id", n_text}});
            return std::optional<Uuid>{};
        }
        const auto it = state.read_map.find(current);
        // The track was skipped, either earlier or by the fetch in the previous round, so the
        // chain cannot be followed further.
        if (it == state.read_map.end()) {
            desktop_log::debug(kTarget, "could not read the track that this carried neighbour was merged into",
                               {{"track_id", n_text}, {"target", current}});
            return std::optional<Uuid>{};
        }
        if (!it->second) {
            if (current == n_text) return std::optional<Uuid>{};
            // `current` differs from the start only after it was set from a Uuid's own text, so
            // this parse has a value to dereference.
            return std::optional<Uuid>(*uuid::parse(current));
        }
        const Uuid m = *it->second;
        const std::string m_text = m.to_string();
        // Without this test a chain such as A to B to A would circle until the step limit and be
        // reported as too long.
        if (visited.contains(m_text)) {
            desktop_log::warn(kTarget, "the aliases of a carried neighbour form a cycle", {{"track_id", n_text}});
            return std::optional<Uuid>{};
        }
        visited.insert(m_text);
        // Fetches a target only if no earlier step asked for it. A skipped fetch leaves `read_map`
        // without the id, which ends the walk at the top of the next round.
        if (!state.read_map.contains(m_text) && !state.seen.contains(m_text)) {
            state.seen.insert(m_text);
            auto fetched = fetch_track(still_current, m_text, "", client, state.stored_points);
            if (!fetched) return std::unexpected(std::move(fetched.error()));
            if (auto* read = std::get_if<TrackRead>(&*fetched)) {
                ++state.out.summary.neighbours;
                state.take(std::move(*read));
            }
        }
        current = m_text;
    }
}

}  // namespace

// The order matters: own tracks first, then the neighbour lists, then the carried neighbours of
// parents whose list failed, then the queued tracks, and the merge walks last. A failed list of
// own tracks ends the pass, while a failed neighbour list costs only that parent its fresh list.
std::expected<TracksRead, std::string> read_tracks(const library::journal::Scope& scope, app::AppLibrary& library,
                                                   const StillCurrent& still_current,
                                                   const sync::PassClient& client) {
    if (!still_current()) return std::unexpected(std::string(kStopped));
    cloud::CloudCall mine_call;
    mine_call.path = "/tracks/mine";
    auto mine = get_record<std::vector<TrackSummary>>(client, mine_call, read_track_list);
    if (!mine) {
        if (mine.error().kind == GetError::Kind::unauthorized) return std::unexpected(std::string(kUnauthorized));
        return std::unexpected(mine.error().sentence());
    }

    // The function stored in it below refers back to this object, so the state must stay where it
    // is; only `out` is moved away at the end.
    ReadState state;
    // Read one at a time under the lock, so that a pass holds at most one stored footprint
    // beside the ones it read. A failed read only costs the shortcut.
    // The mark is read first: a commit of another connection before the text then shows in
    // the mark the store compares it with.
    state.stored_points = [&library, &state](const Uuid& id) -> std::optional<std::string> {
        auto lib = library.lock();
        if (!lib || !**lib) return std::nullopt;
        auto& conn = (**lib)->connection();
        const auto mark = library_mark(conn);
        auto text = conn.query_value<std::string>(
            "SELECT footprint_points FROM tracks WHERE id = ?1 AND footprint_state = 'seeded' AND footprint_points IS "
            "NOT NULL",
            id.to_string());
        if (!text) return std::nullopt;
        // The mark is kept only beside a text that exists, and a later read of the same track
        // replaces it.
        if (mark && *text) state.stored_marks.insert_or_assign(id, *mark);
        return std::move(*text);
    };
    auto& out = state.out;
    // Counts the entries as answered, so an id given twice counts twice here although it is
    // fetched once.
    out.summary.fetched = mine->size();
    out.listing.pass_id = uuid::v4().to_string();
    out.listing.scope = scope;

    for (const auto& entry : *mine) {
        // Ids are compared in lower case, so two spellings of the same UUID lead to one fetch.
        std::string key = text::to_lower(entry.id);
        if (state.seen.contains(key)) continue;
        state.seen.insert(std::move(key));
        const auto id = uuid::parse(entry.id);
        // Added before the fetch, so a track of the account stays in the listing even if its info
        // cannot be read this time.
        if (id) out.listing.mine.push_back(*id);
        auto fetched = fetch_track(still_current, entry.id, entry.name, client, state.stored_points);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        if (std::holds_alternative<TrackSkipped>(*fetched)) {
            ++out.summary.skipped;
            continue;
        }
        auto& read = std::get<TrackRead>(*fetched);
        if (read.has_line) ++out.summary.with_line;
        if (read.has_shift) ++out.summary.with_shift;
        // Only own tracks that were really read go here; the corner and sector steps later work
        // from this list.
        out.own_read.push_back(read.track.id);
        state.take(std::move(read));
    }

    std::vector<std::pair<std::string, std::string>> queue;
    for (const auto& entry : *mine) {
        if (!still_current()) return std::unexpected(std::string(kStopped));
        const auto parent = uuid::parse(entry.id);
        if (!parent) continue;  // skipped above, and never put into a path
        cloud::CloudCall call;
        call.path = "/tracks/" + parent->to_string() + "/neighbours";
        auto neighbours = get_record<NeighboursEnvelope>(client, call, read_neighbours);
        if (!neighbours) {
            if (neighbours.error().kind == GetError::Kind::unauthorized)
                return std::unexpected(std::string(kUnauthorized));
            // Not found counts as an answer: the parent is not put among the unread ones, so its
            // earlier neighbours are not carried over.
            if (neighbours.error().kind == GetError::Kind::not_found) {
                desktop_log::debug(kTarget, "the cloud has no neighbours for this track", {{"track_id", entry.id}});
                continue;
            }
            // Remembered so that the neighbours of the earlier listing can be looked up below and
            // kept for this parent.
            if (parent) out.listing.unread_parents.push_back(*parent);
            desktop_log::warn(kTarget,
                              "could not read the neighbours of this track; the neighbours that the earlier pass "
                              "listed for it stay listed",
                              {{"track_id", entry.id}, {"error", neighbours.error().sentence()}});
            continue;
        }
        // Takes in each neighbour with a readable id, even one already seen, while the queue gets
        // just the new ones. An own track that is also a neighbour is thus listed here but not
        // fetched twice.
        std::vector<Uuid> ids;
        for (const auto& n : neighbours->tracks) {
            if (const auto nid = uuid::parse(n.id)) ids.push_back(*nid);
            std::string key = text::to_lower(n.id);
            if (!state.seen.contains(key)) {
                state.seen.insert(std::move(key));
                queue.emplace_back(n.id, n.name);
            }
        }
        if (parent) out.listing.fresh.push_back(lt::NeighbourRead{*parent, std::move(ids)});
    }

    std::vector<lt::CarriedTrack> carried;
    // The stored listing is needed only when some parent's list failed, so a pass that read
    // everything skips this lock and query.
    if (!out.listing.unread_parents.empty()) {
        auto lib = library.lock();
        if (!lib || !**lib) return std::unexpected(std::string(kPoisoned));
        auto found = lt::carried_with_parents((**lib)->connection(), out.listing.unread_parents);
        if (!found) return std::unexpected(found.error().text());
        carried = std::move(*found);
    }
    // A carried neighbour is fetched like a fresh one, which also puts its alias into `read_map`
    // for the merge walk.
    for (const auto& c : carried) {
        std::string key = c.id.to_string();
        if (!state.seen.contains(key)) {
            state.seen.insert(key);
            queue.emplace_back(std::move(key), c.name);
        }
    }

    // Runs after all neighbour lists are in, so a track near several parents is fetched once,
    // under the name that was queued first.
    for (const auto& [id, name] : queue) {
        auto fetched = fetch_track(still_current, id, name, client, state.stored_points);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        if (auto* read = std::get_if<TrackRead>(&*fetched)) {
            ++out.summary.neighbours;
            state.take(std::move(*read));
        }
    }

    // Must follow the queue loop: the walk starts from the carried track's own entry in
    // `read_map`, which that loop fills.
    for (const auto& c : carried) {
        auto target = merge_target(state, c.id, still_current, client);
        if (!target) return std::unexpected(std::move(target.error()));
        if (!*target) continue;
        // The merge target is listed under each parent of the carried track. With parents P and Q
        // and a target T this adds two entries, P with T and Q with T.
        for (const auto& parent : c.parents) out.listing.carried.push_back(lt::NeighbourRead{parent, {**target}});
    }
    // `out` is a reference, so a plain return would copy all the tracks with their footprints.
    return std::move(out);
}

namespace {

constexpr std::string_view kLinkedSql =
    "SELECT local_track_id FROM track_cloud_links WHERE base_url=?1 AND account_user_id=?2 AND cloud_track_id=?3";
constexpr std::string_view kUnlinkSql =
    "DELETE FROM track_cloud_links WHERE base_url=?1 AND account_user_id=?2 AND local_track_id=?3";

using Shift = std::optional<gps_shift::GpsShift>;

// An id without an entry counts as 0, so a track whose first change fell within the pass shows as
// 1 against 0.
std::uint64_t count_of(const ShiftCounts& counts, const std::string& id) {
    const auto it = counts.find(id);
    return it == counts.end() ? 0 : it->second;
}

std::expected<Shift, std::string> stored_shift(library::db::Connection& conn, const std::string& id) {
    auto shift = library::track_shift::stored(conn, id);
    if (!shift) return std::unexpected(shift.error().message);
    return *shift;
}

std::expected<std::vector<std::string>, std::string> linked(library::db::Connection& conn, const LinkScope& scope,
                                                            const std::string& cloud_id) {
    auto rows = conn.query_rows<std::string>(kLinkedSql, scope.base_url, scope.user_id, cloud_id);
    if (!rows) return std::unexpected(rows.error().message);
    std::vector<std::string> out;
    out.reserve(rows->size());
    for (auto& [id] : *rows) out.push_back(std::move(id));
    return out;
}

// The view points into the argument, so the string must outlive its use; the same holds for
// trimmed_or_null.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}
// Text of nothing but white space becomes null, so " " and a missing value compare as the same.
std::optional<std::string_view> trimmed_or_null(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    const auto t = text::trim(*s);
    return t.empty() ? std::nullopt : std::optional<std::string_view>(t);
}

// Whether the stored row already holds every value the store would write for the track: the
// columns of its upsert but the time of the fetch, its identity facts and its name facts, each
// compared as the writers compare it. A track's row is thousands of points long, so a pass
// over tracks that did not change writes none of them.
//
// With `points_known` the points are not compared: the caller knows the stored text is the one
// read, and the compare would copy the whole of it out of the library once more.
std::expected<bool, std::string> stored_as_read(library::db::Connection& conn, const lt::LocalTrack& t,
                                                const lt::TrackIdentityFacts& f, const TrackNameFacts& names,
                                                bool points_known) {
    // With the points known, ?17 is bound as null and the stored points are not read at all.
    static constexpr std::string_view kSqlOf =
        "SELECT name IS ?2 AND lat IS ?3 AND lon IS ?4 AND country IS ?5 AND city IS ?6 AND country_code IS ?7 AND "
        "track_length_m IS ?8 AND start_finish_lat IS ?9 AND start_finish_lon IS ?10 AND start_finish_heading_deg IS "
        "?11 AND start_finish_width_m IS ?12 AND start_finish_source IS ?13 AND gps_shift_lat IS ?14 AND gps_shift_lon "
        "IS ?15 AND footprint_state IS ?16 AND {} AND footprint_lap_m IS ?18 AND "
        "footprint_radius_m IS ?19 AND footprint_sessions IS ?20 AND footprint_single_device IS ?21 AND alias_of IS "
        "?22 AND short_name IS ?23 AND name_state IS ?24 AND osm_next_try_at IS ?25 AND name_admin_set IS ?26 FROM "
        "tracks WHERE id = ?1";
    // Both forms keep the parameter ?17, so one list of bound values serves either. They are built
    // once, on first use.
    static const std::string kSql = fmt::format(kSqlOf, "footprint_points IS ?17");
    static const std::string kSqlPointsKnown = fmt::format(kSqlOf, "?17 IS NULL");
    static const std::optional<std::string> kNoPoints;
    const auto& line = t.start_finish;
    const auto& shift = t.gps_shift;
    // Gives null for each column of a line or shift that is absent. The SQL compares with IS,
    // under which null equals null; with = the whole condition would turn null.
    auto part = [](const auto& whole, auto member) {
        return whole ? std::optional<double>((*whole).*member) : std::nullopt;
    };
    using gps_shift::GpsShift;
    using models::StartFinishLine;
    const std::optional<std::string> alias = f.alias_of ? std::optional(f.alias_of->to_string()) : std::nullopt;
    // Values are bound by position, from ?1 for the id to ?26 for the admin flag, so a new column
    // needs its number in the SQL and its place here changed together. A missing admin flag is
    // compared as false, the value the store writes for it.
    auto same = conn.query_value<bool>(
        points_known ? kSqlPointsKnown : kSql, t.id.to_string(), t.name, t.lat, t.lon, t.country, t.city,
        t.country_code, t.track_length_m, part(line, &StartFinishLine::lat), part(line, &StartFinishLine::lon),
        part(line, &StartFinishLine::heading_deg), part(line, &StartFinishLine::width_m), t.start_finish_source,
        part(shift, &GpsShift::lat), part(shift, &GpsShift::lon), f.state, points_known ? kNoPoints : f.points, f.lap_m,
        f.radius_m, f.sessions, f.single_device, alias,
        trimmed_or_null(names.short_name), trimmed_or_null(names.name_state), trimmed_or_null(names.osm_next_try_at),
        names.name_admin_set.value_or(false));
    if (!same) return std::unexpected(same.error().text());
    // No row with this id yields no value and so false: a new track counts as different and is
    // written.
    return same->value_or(false);
}

// Whether the account's links name any of the tracks read: the store then unlinks them or
// hands their shifts on.
std::expected<bool, std::string> links_touch(library::db::Connection& conn, const LinkScope& scope,
                                             const std::set<std::string>& read_ids) {
    auto rows = conn.query_rows<std::string, std::string>(
        "SELECT cloud_track_id, local_track_id FROM track_cloud_links WHERE base_url=?1 AND account_user_id=?2",
        scope.base_url, scope.user_id);
    if (!rows) return std::unexpected(rows.error().message);
    // Either side counts: a read track may be the cloud end of a link or the local one, and the
    // store handles both.
    for (const auto& [cloud_id, local_id] : *rows)
        if (read_ids.contains(cloud_id) || read_ids.contains(local_id)) return true;
    return false;
}

// First compares every track with its row and returns without a transaction if nothing differs.
// Otherwise it writes rows, links, identity facts, name facts and the listing under one commit, so
// readers do not meet a new listing beside old rows. The caller holds the library lock and the
// session guard throughout.
std::expected<void, std::string> store(library::db::Connection& conn, const std::vector<lt::LocalTrack>& tracks,
                                       const std::vector<std::pair<Uuid, lt::TrackIdentityFacts>>& identities,
                                       const std::vector<std::pair<Uuid, TrackNameFacts>>& name_facts,
                                       const lt::TrackListing& listing, const ShiftCounts& now,
                                       const ShiftCounts& start, const LinkScope& scope,
                                       const std::vector<std::optional<LibraryMark>>& points_seen) {
    // True if the track's shift was saved or cleared here since the pass began: a count of 3 at
    // the start and 4 now means the user acted while the cloud was being read.
    auto changed = [&](const std::string& id) { return count_of(now, id) > count_of(start, id); };
    std::set<std::string> read_ids;
    for (const auto& track : tracks) read_ids.insert(track.id.to_string());

    // The tracks whose rows already hold what this pass read; a track whose shift was saved
    // here while the pass ran is never one of them, its own rule decides what it keeps.
    std::vector<bool> as_stored(tracks.size(), false);
    bool all_as_stored = true;
    const bool aligned = identities.size() == tracks.size() && name_facts.size() == tracks.size();
    // A footprint whose stored points the read found unchanged, in a library where no row has
    // changed since (the same mark), still has those points: only the rest of its row is compared.
    const auto mark_now = points_seen.size() == tracks.size() ? library_mark(conn) : std::nullopt;
    // The library mark must be taken outside a transaction, as library_mark gives none inside one;
    // that is why this comparison runs before one is begun.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& track = tracks[i];
        // If the lists do not line up, index i could pair one track with another's facts, so such
        // a track is not compared and takes the full write.
        if (!aligned || identities[i].first != track.id || name_facts[i].first != track.id ||
            changed(track.id.to_string())) {
            all_as_stored = false;
            continue;
        }
        // Testing `mark_now` first matters twice: two empty marks would compare equal, and with a
        // `points_seen` of another length `mark_now` is empty, so the index is not used.
        const bool points_known = mark_now && points_seen[i] == mark_now;
        auto same = stored_as_read(conn, track, identities[i].second, name_facts[i].second, points_known);
        if (!same) return std::unexpected(same.error());
        as_stored[i] = *same;
        all_as_stored = all_as_stored && *same;
    }
    // Nothing to write: no transaction is begun, and the listing in force stays current.
    if (all_as_stored) {
        // Equal rows are not enough to stop here: a link to one of these tracks may still have to
        // be removed, or a shift handed on to its local track.
        auto touched = links_touch(conn, scope, read_ids);
        if (!touched) return std::unexpected(touched.error());
        if (!*touched) {
            auto in_force = lt::listing_in_force(conn, listing);
            if (!in_force) return std::unexpected(in_force.error().text());
            if (*in_force) return {};
        }
    }

    auto tx = conn.transaction();
    if (!tx) return std::unexpected(tx.error().text());

    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& track = tracks[i];
        const std::string id = track.id.to_string();
        if (!changed(id)) {
            // A track with a changed shift does not get here; its entry in `as_stored` stayed
            // false, and its shift is decided below.
            if (as_stored[i]) continue;
            if (auto r = lt::upsert_track(conn, track); !r) return std::unexpected(r.error().text());
            continue;
        }
        // A shift saved or cleared here while the pass ran wins over the cloud's older value.
        auto own = stored_shift(conn, id);
        if (!own) return std::unexpected(own.error());
        Shift keep = *own;
        // The track's own row may hold no shift while the user set one on a local track linked to
        // it. The first linked track that was changed during the pass and has a shift provides it;
        // if there is none, the shift stays empty, so one the user cleared does not come back from
        // the cloud.
        if (!keep) {
            auto locals = linked(conn, scope, id);
            if (!locals) return std::unexpected(locals.error());
            for (const auto& local : *locals) {
                const auto local_id = uuid::parse(local);
                if (!local_id) return std::unexpected(fmt::format("`{}` is not a UUID in any of its text forms", local));
                const std::string local_text = local_id->to_string();
                if (!changed(local_text)) continue;
                auto shift = stored_shift(conn, local_text);
                if (!shift) return std::unexpected(shift.error());
                if (*shift) {
                    keep = *shift;
                    break;
                }
            }
        }
        // Only the shift is replaced; name, line and the other values still come from the cloud.
        auto copy = track;
        copy.gps_shift = keep;
        if (auto r = lt::upsert_track(conn, copy); !r) return std::unexpected(r.error().text());
    }

    // A second loop, because it hands on the shifts as they stand in the rows after the upserts
    // above.
    for (const auto& track : tracks) {
        const std::string id = track.id.to_string();
        // Removes a link in which the track just read is the local side, unless its shift was
        // changed here during the pass.
        if (!changed(id)) {
            if (auto r = conn.execute(kUnlinkSql, scope.base_url, scope.user_id, id); !r)
                return std::unexpected(r.error().message);
        }
        auto shift = stored_shift(conn, id);
        if (!shift) return std::unexpected(shift.error());
        auto locals = linked(conn, scope, id);
        if (!locals) return std::unexpected(locals.error());
        for (const auto& local : *locals) {
            // A local track whose shift the user just changed keeps it, and its link too.
            if (changed(local)) continue;
            // A linked track that was itself read has its own values from the cloud, so it is
            // unlinked and not overwritten with another track's shift.
            if (read_ids.contains(local)) {
                if (auto r = conn.execute(kUnlinkSql, scope.base_url, scope.user_id, local); !r)
                    return std::unexpected(r.error().message);
                continue;
            }
            // An empty shift is handed on as well, so one removed from the cloud track also goes
            // from its local tracks.
            if (auto r = library::track_shift::write(conn, local, *shift); !r)
                return std::unexpected(r.error().message);
        }
    }

    // A row that holds what was read is passed over: its setters would find every value equal.
    for (std::size_t i = 0; i < identities.size(); ++i) {
        // The length test is needed because `as_stored` is sized by `tracks`, and the fact lists
        // may be longer when the three do not line up.
        if (i < as_stored.size() && as_stored[i]) continue;
        const auto& [id, facts] = identities[i];
        if (auto r = lt::set_track_identity(conn, id, facts); !r) return std::unexpected(r.error().text());
    }
    for (std::size_t i = 0; i < name_facts.size(); ++i) {
        if (i < as_stored.size() && as_stored[i]) continue;
        const auto& [id, names] = name_facts[i];
        if (auto r = lt::set_track_short_name(conn, id, view_of(names.short_name)); !r)
            return std::unexpected(r.error().text());
        if (auto r = lt::set_track_name_state(conn, id, view_of(names.name_state), view_of(names.osm_next_try_at)); !r)
            return std::unexpected(r.error().text());
        if (auto r = lt::set_track_name_admin_set(conn, id, names.name_admin_set.value_or(false)); !r)
            return std::unexpected(r.error().text());
    }
    // Recorded under the same commit as the rows, so the listing does not take effect without the
    // tracks it names.
    if (auto r = lt::record_track_listing(conn, listing); !r) return std::unexpected(r.error().text());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error().message);
    return {};
}

}  // namespace

std::expected<void, std::string> write_tracks_locked_scoped(
    library::db::Connection& conn, const std::vector<lt::LocalTrack>& tracks,
    const std::vector<std::pair<Uuid, lt::TrackIdentityFacts>>& identities,
    const std::vector<std::pair<Uuid, TrackNameFacts>>& name_facts, const lt::TrackListing& listing,
    const ShiftCounts& counts_now, const ShiftCounts& counts_at_start, const LinkScope& link_scope,
    const std::vector<std::optional<LibraryMark>>& points_seen) {
    // A failed store returns before the time is set, so `tracks_synced_at` keeps the last pass
    // that worked.
    if (auto stored =
            store(conn, tracks, identities, name_facts, listing, counts_now, counts_at_start, link_scope, points_seen);
        !stored)
        return stored;
    // Reached also when the store found nothing to write: the time says when the tracks were last
    // compared with the cloud, not when a row last changed. By now the tracks are committed, so an
    // error from here on does not take them back.
    const auto now = rfc3339::format(system_clock().now_utc(), rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
    if (!now) return std::unexpected(std::string("the current time cannot be written as a date"));
    return auth::put_setting(conn, "tracks_synced_at", *now);
}

// Plans, then decides one session per lock, then records the result, so other users of the library
// get in between sessions. It returns nothing: failures are logged and do not fail the track pass.
void link_sessions_without_track(app::AppLibrary& library, const StillCurrent& still_current) {
    namespace mt = library::missing_tracks;
    auto warn = [](const std::string& error) {
        desktop_log::warn(kTarget, "the sessions without a track could not be decided again; the next track pass "
                                   "tries again",
                          {{"error", error}});
    };
    std::optional<mt::MissingTrackPlan> plan;
    {
        auto lib = library.lock();
        if (!lib || !**lib) return warn(std::string(kPoisoned));
        auto planned = mt::plan((**lib)->connection());
        if (!planned) return warn(planned.error().text());
        plan = std::move(*planned);
    }
    // No plan means there is nothing to decide again.
    if (!plan) return;
    std::vector<std::pair<std::string, mt::LinkOutcome>> outcomes;
    for (const auto& session_id : plan->pending) {
        // Leaving here skips `finish`, so a plan decided only in part is not recorded as done.
        if (!still_current()) return;
        auto lib = library.lock();
        if (!lib || !**lib) return warn(std::string(kPoisoned));
        auto outcome = mt::link_one((**lib)->connection(), session_id);
        if (!outcome) return warn(outcome.error().text());
        outcomes.emplace_back(session_id, *outcome);
    }
    if (!still_current()) return;
    {
        auto lib = library.lock();
        if (!lib || !**lib) return warn(std::string(kPoisoned));
        if (auto r = mt::finish((**lib)->connection(), *plan, outcomes); !r) return warn(r.error().text());
    }
    std::uint64_t linked = 0;
    for (const auto& [id, outcome] : outcomes)
        if (outcome == mt::LinkOutcome::Linked) ++linked;
    if (linked > 0) desktop_log::info(kTarget, "sessions without a track got a cached track", {{"linked", linked}});
}

namespace {

// Every stored footprint is read up to three times in one pass: by the fetch, which takes an
// unchanged one without reading its numbers, by the store, which compares the row with what
// was read, and by the planning of the sessions without a track, whose digest covers every
// footprint. The library's page cache holds a small part of them, so each read went to the
// file again, page by page. For the length of the pass the cache may hold them all (it grows
// only as far as pages are read), and it is given back its own size when the pass ends.
class PassPageCache {
public:
    // Any failure leaves `before_` empty: the pass then runs with the usual cache and the
    // destructor has nothing to restore.
    explicit PassPageCache(app::AppLibrary& library) : library_(library) {
        auto lib = library_.lock();
        if (!lib || !**lib) return;
        auto& conn = (**lib)->connection();
        auto size = conn.query_value<std::int64_t>("PRAGMA cache_size");
        // SQLite reads a negative cache_size as KiB and a positive one as pages. A setting of
        // -200000 is already larger than -131072 and is kept; -2000 or a page count is replaced.
        if (!size || !*size || **size <= -kPassCacheKiB) return;
        if (!conn.execute_batch(fmt::format("PRAGMA cache_size = {}", -kPassCacheKiB))) return;
        // Set only once the new size was accepted, so the destructor does not undo a change that
        // was not made.
        before_ = **size;
    }
    // Takes the library lock itself, so the object must end outside any block that holds it;
    // tracks_down holds the lock only in an inner block.
    ~PassPageCache() {
        if (!before_) return;
        auto lib = library_.lock();
        if (!lib || !**lib) return;
        (void)(**lib)->connection().execute_batch(fmt::format("PRAGMA cache_size = {}", *before_));
    }
    PassPageCache(const PassPageCache&) = delete;
    PassPageCache& operator=(const PassPageCache&) = delete;

private:
    // In KiB, as a negative cache_size gives it: room for an account of a few hundred tracks
    // with footprints of thousands of points each.
    static constexpr std::int64_t kPassCacheKiB = 128 * 1024;
    app::AppLibrary& library_;
    std::optional<std::int64_t> before_;
};

}  // namespace

// Runs the steps of one pass in order. The tracks are committed before corners and sectors are
// read, so an error from those fails the outcome while the stored tracks stay.
TracksOutcome tracks_down(app::AppLibrary& library, const sync::PassClient& client, auth::CloudState& cloud,
                          const auth::CloudSession& captured) {
    // Declared first so that it is destroyed last and the larger cache covers each step below.
    const PassPageCache page_cache(library);
    // Taken before the first request. A later snapshot would miss a shift saved while the cloud
    // was being read, and the cloud's older value would overwrite it.
    const ShiftCounts at_start = cloud.gps_shift_generations();
    const auto scope = library::journal::Scope::make(captured.base_url, captured.user_id);
    const StillCurrent still_current = [&cloud, &captured] { return cloud.is_current_session(captured); };
    auto read = read_tracks(scope, library, still_current, client);
    if (!read) return std::unexpected(std::move(read.error()));
    const LinkScope link_scope{client.base_url, captured.user_id};
    {
        auto lib = library.lock();
        if (!lib || !**lib) return std::unexpected(std::string(kPoisoned));
        auto& conn = (**lib)->connection();
        // The current shift counts are read inside the guard, from the state it hands over, so
        // they are compared with the starting ones at the moment of the write.
        auto stored = cloud.write_if_current(captured, [&](auth::CloudStateInner& inner) {
            return write_tracks_locked_scoped(conn, read->tracks, read->identities, read->name_facts, read->listing,
                                              inner.gps_shift_generations, at_start, link_scope, read->points_seen);
        });
        // The outer result means the session changed and nothing was written; the inner one
        // carries the store's own error.
        if (!stored) return std::unexpected(std::string(kStopped));
        if (!*stored) return std::unexpected(std::move(stored->error()));
    }
    // Comes after the store, so sessions can be matched with tracks this pass has just added, and
    // after the block above has released the lock this call takes for itself.
    link_sessions_without_track(library, still_current);
    auto corners = sync_corners::corners_down_impl(read->own_read, library, client, cloud, captured, still_current);
    if (!corners) return std::unexpected(std::move(corners.error()));
    read->summary.with_corners = *corners;
    auto sectors = sync_sectors::sectors_down(read->own_read, library, client, cloud, captured, still_current);
    if (!sectors) return std::unexpected(std::move(sectors.error()));
    read->summary.with_sectors = sectors->with_sectors;
    read->summary.with_shared = sectors->with_shared;
    return read->summary;
}

void record_tracks_down_for_session(app::AppLibrary& library, auth::CloudState& cloud,
                                    const auth::CloudSession& captured, const TracksOutcome& outcome) {
    // An expired session is marked and not logged as a failed read. This precedes the check below
    // because mark_expired_locked is handed the captured session itself.
    if (!outcome && outcome.error() == kUnauthorized) {
        auth::mark_expired_locked(library, cloud, captured);
        return;
    }
    // The result of a session no longer in use is dropped without a log entry, which covers most
    // passes that ended as stopped.
    if (!cloud.is_current_session(captured)) return;
    if (!outcome) {
        desktop_log::warn(kTarget, "could not read the cloud's tracks",
                          {{"base_url", captured.base_url}, {"error", outcome.error()}});
        return;
    }
    const auto& s = *outcome;
    desktop_log::info(kTarget, "read the cloud's tracks",
                      {{"base_url", captured.base_url},
                       {"fetched", s.fetched},
                       {"with_line", s.with_line},
                       {"with_shift", s.with_shift},
                       {"skipped", s.skipped},
                       {"with_corners", s.with_corners},
                       {"with_sectors", s.with_sectors},
                       {"with_shared", s.with_shared},
                       {"neighbours", s.neighbours}});
}

TracksOutcome tracks_pass_for_session(app::AppLibrary& library, const sync::PassClient& client,
                                      auth::CloudState& cloud, const auth::CloudSession& captured) {
    auto outcome = tracks_down(library, client, cloud, captured);
    record_tracks_down_for_session(library, cloud, captured, outcome);
    return outcome;
}

}  // namespace velmora::sync_tracks
