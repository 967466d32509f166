/*
 * Reads tracks from the local database: one by id, the end of an alias chain, or those within 3000
 * m of a position. Single reads and the candidate search share one column list and one row reader,
 * read_track, so both fill LocalTrack alike. They differ on a bad row: local_track returns the
 * error, while import_candidates passes over the row and goes on.
 */
#include "stand_in/library_tracks.hpp"

#include <algorithm>
#include <set>

namespace velmora::library::tracks {
namespace {

// read_track fetches these columns by position, 0 for id up to 14 for track_length_m. A column
// added or moved here needs the same change there, and footprint_state, appended for candidates,
// would no longer be column 15.
#define VELMORA_TRACK_COLUMNS \
    "id, name, lat, lon, start_finish_lat, start_finish_lon, start_finish_heading_deg, start_finish_width_m, " \
    "start_finish_source, gps_shift_lat, gps_shift_lon, country, country_code, city, track_length_m"
constexpr std::string_view kOneTrack = "SELECT " VELMORA_TRACK_COLUMNS " FROM tracks WHERE id = ?1";
constexpr std::string_view kCandidates =
    "SELECT " VELMORA_TRACK_COLUMNS ", footprint_state FROM tracks WHERE alias_of IS NULL";
#undef VELMORA_TRACK_COLUMNS

db::Result<LocalTrack> read_track(const db::Statement& st) {
    LocalTrack t;
    auto id = st.get<std::string>(0);
    if (!id) return std::unexpected(id.error());
    auto parsed = uuid::parse(*id);
    if (!parsed) return std::unexpected(LibraryError::sqlite(0, "Conversion error from type Text at index: 0"));
    t.id = *parsed;
    auto name = st.get<std::string>(1);
    auto lat = st.get<double>(2);
    auto lon = st.get<double>(3);
    auto sl = st.get<std::optional<double>>(4);
    auto so = st.get<std::optional<double>>(5);
    auto sh = st.get<std::optional<double>>(6);
    auto sw = st.get<std::optional<double>>(7);
    auto src = st.get<std::optional<std::string>>(8);
    auto gl = st.get<std::optional<double>>(9);
    auto go = st.get<std::optional<double>>(10);
    auto country = st.get<std::optional<std::string>>(11);
    auto code = st.get<std::optional<std::string>>(12);
    auto city = st.get<std::optional<std::string>>(13);
    auto length = st.get<std::optional<std::int32_t>>(14);
    if (!name || !lat || !lon || !sl || !so || !sh || !sw || !src || !gl || !go || !country || !code || !city ||
        !length)
        return std::unexpected(LibraryError::sqlite(0, "a track row does not read"));
    t.name = std::move(*name);
    t.lat = *lat;
    t.lon = *lon;
    // The line is set only when both coordinates, the heading and the width are all present; one
    // null among the four leaves it empty.
    if (*sl && *so && *sh && *sw) t.start_finish = models::StartFinishLine{**sl, **so, **sh, **sw};
    t.start_finish_source = std::move(*src);
    // Likewise, half a shift is dropped rather than completed with a 0.
    if (*gl && *go) t.gps_shift = GpsShift{**gl, **go};
    t.country = std::move(*country);
    t.country_code = std::move(*code);
    t.city = std::move(*city);
    t.track_length_m = *length;
    return t;
}

}  // namespace

db::Result<std::optional<LocalTrack>> local_track(db::Connection& conn, std::string_view track_id) {
    auto st = conn.prepare(kOneTrack);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(track_id); !b) return std::unexpected(b.error());
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<LocalTrack>{};
    auto t = read_track(*st);
    if (!t) return std::unexpected(t.error());
    return std::optional<LocalTrack>(std::move(*t));
}

// Walks alias_of to the track that has no further alias. With a to b to c, asking for a gives c.
// If the chain breaks at a missing row, loops, or is too long, the id passed in comes back
// unchanged, so an id that comes back may name no track at all.
db::Result<std::string> resolve_track_alias(db::Connection& conn, std::string_view track_id) {
    std::set<std::string> seen{std::string(track_id)};
    std::string current(track_id);
    for (int lookup = 1; lookup <= 32; ++lookup) {
        auto row = conn.query_row<std::optional<std::string>>("SELECT alias_of FROM tracks WHERE id = ?1", current);
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::string(track_id);
        auto& alias = std::get<0>(**row);
        if (!alias) return current;
        // A failed insert means this id was already visited, so the chain is a cycle.
        if (!seen.insert(*alias).second) return std::string(track_id);
        current = *alias;
        // The lookup that finds the end counts too, so a chain of 31 hops still resolves and one
        // of 32 gives back the starting id.
        if (lookup == 32) return std::string(track_id);
    }
    return std::string(track_id);
}

db::Result<std::vector<std::pair<track_identity::Candidate, LocalTrack>>> import_candidates(db::Connection& conn,
                                                                                            double lat, double lon) {
    auto st = conn.prepare(kCandidates);
    if (!st) return std::unexpected(st.error());
    struct Kept {
        track_identity::Candidate c;
        LocalTrack t;
        double d;
    };
    std::vector<Kept> kept;
    for (;;) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto t = read_track(*st);
        if (!t) continue;
        auto state = st->get<std::optional<std::string>>(15);
        const double d = models::great_circle_m(lat, lon, t->lat, t->lon);
        // Written as a negation so that a NaN distance is dropped as well; exactly 3000 m is kept.
        if (!(d <= 3000.0)) continue;
        track_identity::Candidate c;
        c.id = t->id;
        c.lat = t->lat;
        c.lon = t->lon;
        // A null state, or one that fails to read, counts as a single layout.
        c.several_layouts = state && *state == std::optional<std::string>("several_layouts");
        kept.push_back({std::move(c), std::move(*t), d});
    }
    // The query has no ORDER BY, so equal distances are settled by id to make the result order
    // repeatable.
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        if (a.d != b.d) return a.d < b.d;
        return a.c.id < b.c.id;
    });
    std::vector<std::pair<track_identity::Candidate, LocalTrack>> out;
    for (auto& k : kept) out.emplace_back(std::move(k.c), std::move(k.t));
    return out;
}

}  // namespace velmora::library::tracks
