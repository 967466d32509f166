/*
 * Reads and writes the sector definitions a track row holds as JSON text, one in column sectors
 * and one in shared_sectors. Reads fetch the column, parse it and, for the track's own definition,
 * check its user against the account in force; shared_sectors and session_track_boundaries both
 * build on that result. Throughout, a missing track, a track without a usable definition and a
 * definition stay distinct until a caller merges them. Database errors are passed up, while
 * unreadable stored text only logs a warning and counts as no definition. Writes turn the
 * definition into text first and then update one column.
 */
#include "library/track_library.hpp"

#include <cstddef>
#include <unordered_set>
#include <utility>

#include "library/people.hpp"
#include "library/tracks.hpp"
#include "library/value_readers.hpp"
#include "logging.hpp"
#include "uuid.hpp"

namespace velmora::library::track_library {
namespace {

using nlohmann::json;

constexpr std::string_view kUnreadableDefinition =
    "the stored sector definition of a track cannot be read; it counts as none";
constexpr std::string_view kUnreadableBoundaries = "the boundaries of the stored sector definition of a track cannot be read";

void warn(std::string_view message, std::string_view track_id) {
    log::get("velmora::library::tracks")->warn("{} track_id={}", message, track_id);
}

// The object a column holds; none (with the warning) when the text is not a JSON object.
std::optional<json> read_stored_definition(std::string_view text, std::string_view track_id) {
    auto value = read_json(text);
    // A stored JSON null, array or number parses but is refused here too, so callers may use find
    // on the result without testing its type.
    if (!value || !value->is_object()) {
        warn(kUnreadableDefinition, track_id);
        return std::nullopt;
    }
    return value;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z only, independent of the locale; bytes of non-ASCII characters must match
        // exactly.
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Compares as UUIDs when both texts parse, so a braced or unhyphenated form equals the hyphenated
// one. If either does not parse, the texts themselves are compared, ignoring ASCII case.
bool same_user(std::string_view stored, std::string_view account) {
    const auto a = uuid::parse(stored);
    const auto b = uuid::parse(account);
    if (a && b) return *a == *b;
    return ascii_equal_ignoring_case(stored, account);
}

// Whether the account in force may use a definition with this "user_id".
db::Result<bool> owned_by_account_in_force(db::Connection& conn, const json& definition) {
    const auto it = definition.find("user_id");
    // A definition without a user belongs to nobody in particular and is open to every account.
    if (it == definition.end() || it->is_null()) return true;
    // A user_id of another type, such as a number, cannot be matched to an account, so the
    // definition is withheld.
    if (!it->is_string()) return false;
    auto scope = people::scope_in_force(conn);
    if (!scope) return std::unexpected(scope.error());
    // With no scope in force there is no account to compare with, and the definition is usable
    // whoever it names.
    if (!*scope) return true;
    return same_user(it->get_ref<const std::string&>(), (*scope)->account_user_id);
}

// The two optionals keep two cases apart: the outer one is empty when no row has this id, the
// inner one when the row exists but its column is NULL.
db::Result<std::optional<std::optional<std::string>>> column_of_track(db::Connection& conn, std::string_view sql,
                                                                      std::string_view track_id) {
    auto row = conn.query_row<std::optional<std::string>>(sql, track_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::optional<std::string>>{};
    return std::optional<std::optional<std::string>>(std::move(std::get<0>(**row)));
}

// Expects SQL that takes the track id as ?1 and the new text as ?2. No definition writes NULL,
// which clears the column. The result is false when no track has the id; SQLite counts a matched
// row as changed even if the text stays the same, so rewriting an equal definition still gives
// true.
db::Result<bool> store_definition(db::Connection& conn, std::string_view sql, std::string_view track_id,
                                  const std::optional<sectors::SectorDefinitionResponse>& definition) {
    std::optional<std::string> text;
    if (definition) text = definition_text(*definition);
    auto changed = text ? conn.execute(sql, track_id, std::string_view(*text)) : conn.execute(sql, track_id, db::Null{});
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
}

}  // namespace

// NULL, unreadable text and a definition of another user all end as NoDefinition, so a caller
// cannot tell them apart. Only a row that does not exist gives TrackMissing.
db::Result<OwnSectors> own_sectors(db::Connection& conn, std::string_view track_id) {
    auto column = column_of_track(conn, "SELECT sectors FROM tracks WHERE id = ?1", track_id);
    if (!column) return std::unexpected(column.error());
    if (!*column) return OwnSectors(TrackMissing{});
    if (!**column) return OwnSectors(NoDefinition{});
    auto definition = read_stored_definition(***column, track_id);
    if (!definition) return OwnSectors(NoDefinition{});
    auto owned = owned_by_account_in_force(conn, *definition);
    if (!owned) return std::unexpected(owned.error());
    if (!*owned) return OwnSectors(NoDefinition{});
    return OwnSectors(std::move(*definition));
}

// Flattens the three outcomes of own_sectors: none for a missing track, a JSON null for a track
// without a usable definition, otherwise the object.
db::Result<std::optional<json>> sectors(db::Connection& conn, std::string_view track_id) {
    auto own = own_sectors(conn, track_id);
    if (!own) return std::unexpected(own.error());
    if (std::holds_alternative<TrackMissing>(*own)) return std::optional<json>{};
    if (std::holds_alternative<NoDefinition>(*own)) return std::optional<json>(json(nullptr));
    return std::optional<json>(std::move(std::get<json>(*own)));
}

db::Result<std::optional<json>> shared_sectors(db::Connection& conn, std::string_view track_id) {
    auto column = column_of_track(conn, "SELECT shared_sectors FROM tracks WHERE id = ?1", track_id);
    if (!column) return std::unexpected(column.error());
    if (!*column) return std::optional<json>{};
    // An unreadable shared text does not end the search: after the warning, the track's own
    // definition is tried as if the column were NULL.
    if (**column) {
        if (auto shared = read_stored_definition(***column, track_id)) return std::optional<json>(std::move(*shared));
    }
    auto own = own_sectors(conn, track_id);
    if (!own) return std::unexpected(own.error());
    auto* definition = std::get_if<json>(&*own);
    if (!definition) return std::optional<json>(json(nullptr));
    const auto it = definition->find("user_id");
    // The own definition stands in for the shared one only if it names no user. One with a user_id
    // gives JSON null even when that user is the account in force, so a personal definition is not
    // passed off as shared.
    if (it != definition->end() && !it->is_null()) return std::optional<json>(json(nullptr));
    return std::optional<json>(std::move(*definition));
}

std::string definition_text(const sectors::SectorDefinitionResponse& d) {
    // ordered_json writes the keys in the order they are added below, where plain json would sort
    // them; moving a line changes the stored text.
    nlohmann::ordered_json out;
    out["id"] = Uuid{d.id}.to_string();
    out["track_id"] = Uuid{d.track_id}.to_string();
    out["user_id"] = d.user_id ? nlohmann::ordered_json(Uuid{*d.user_id}.to_string()) : nlohmann::ordered_json(nullptr);
    out["name"] = d.name;
    auto boundaries = nlohmann::ordered_json::array();
    for (const auto& b : d.boundaries) {
        nlohmann::ordered_json line;
        line["lat"] = b.lat;
        line["lon"] = b.lon;
        line["heading"] = b.heading;
        boundaries.push_back(std::move(line));
    }
    out["boundaries"] = std::move(boundaries);
    out["sector_names"] = d.sector_names;
    out["sector_count"] = d.sector_count;
    out["is_default"] = d.is_default;
    out["source"] = d.source;
    // Compact output with non-ASCII characters left as they are. The replace handler puts U+FFFD
    // in place of invalid UTF-8 in a name; the default handler would throw.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

db::Result<bool> set_track_sectors(db::Connection& conn, std::string_view track_id,
                                   const std::optional<sectors::SectorDefinitionResponse>& definition) {
    return store_definition(conn, "UPDATE tracks SET sectors = ?2 WHERE id = ?1", track_id, definition);
}

db::Result<bool> set_track_shared_sectors(db::Connection& conn, std::string_view track_id,
                                          const std::optional<sectors::SectorDefinitionResponse>& definition) {
    return store_definition(conn, "UPDATE tracks SET shared_sectors = ?2 WHERE id = ?1", track_id, definition);
}

db::Result<std::uint64_t> tracks_with_shared_sectors(db::Connection& conn) {
    auto count = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM tracks WHERE shared_sectors IS NOT NULL");
    if (!count) return std::unexpected(count.error());
    // Clamped before the cast because a negative number would turn into a huge unsigned one.
    return static_cast<std::uint64_t>(count->value_or(0) < 0 ? 0 : count->value_or(0));
}

db::Result<std::vector<std::string>> tracks_named_by_live_sessions(db::Connection& conn) {
    // The join leaves out sessions without a track and those whose track_id matches no row in
    // tracks.
    auto rows = conn.query_rows<std::string>(
        "SELECT DISTINCT t.id FROM sessions s JOIN tracks t ON t.id = s.track_id"
        " WHERE s.deleted_at IS NULL ORDER BY t.id ASC");
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (auto& [id] : *rows) {
        auto resolved = tracks::resolve_track_alias(conn, id);
        if (!resolved) return std::unexpected(resolved.error());
        // Different ids may resolve to one track, so duplicates are dropped after resolving. The
        // order follows the ids before resolving: if a and c both lead to z, the rows a, b, c give
        // z, b. The insert copies the text, which leaves it free to be moved into the list.
        if (seen.insert(*resolved).second) out.push_back(std::move(*resolved));
    }
    return out;
}

// Accepts an object with lat, lon and heading, where other keys are ignored, or an array of
// exactly three numbers in that order: [50.1, 7.2, 90] has heading 90. Integers are converted to
// double.
std::optional<models::SectorBoundary> read_boundary(const json& value) {
    if (value.is_object()) {
        const auto lat = value.find("lat");
        const auto lon = value.find("lon");
        const auto heading = value.find("heading");
        if (lat == value.end() || lon == value.end() || heading == value.end()) return std::nullopt;
        if (!lat->is_number() || !lon->is_number() || !heading->is_number()) return std::nullopt;
        return models::SectorBoundary{lat->get<double>(), lon->get<double>(), heading->get<double>()};
    }
    if (value.is_array() && value.size() == 3 && value[0].is_number() && value[1].is_number() && value[2].is_number())
        return models::SectorBoundary{value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
    return std::nullopt;
}

db::Result<std::optional<std::vector<models::SectorBoundary>>> session_track_boundaries(db::Connection& conn,
                                                                                        std::string_view session_id) {
    using Answer = std::optional<std::vector<models::SectorBoundary>>;
    auto row = conn.query_row<std::optional<std::string>>("SELECT track_id FROM sessions WHERE id = ?1", session_id);
    if (!row) return std::unexpected(row.error());
    // An unknown session and a session without a track both give none, with no warning.
    if (!*row || !std::get<0>(**row)) return Answer{};
    auto track = tracks::resolve_track_alias(conn, *std::get<0>(**row));
    if (!track) return std::unexpected(track.error());
    auto own = own_sectors(conn, *track);
    if (!own) return std::unexpected(own.error());
    const auto* definition = std::get_if<json>(&*own);
    // Covers a missing track as well as one without a usable definition. The pointer refers into
    // own, which has to outlive the loop below.
    if (!definition) return Answer{};
    const auto it = definition->find("boundaries");
    std::vector<models::SectorBoundary> out;
    bool readable = it != definition->end() && it->is_array();
    if (readable) {
        out.reserve(it->size());
        for (const auto& element : *it) {
            auto boundary = read_boundary(element);
            // One bad element discards the whole list: with three elements and the second
            // unreadable, the answer is none and not the two others, since a gap would merge
            // neighbouring sectors unnoticed.
            if (!boundary) {
                readable = false;
                break;
            }
            out.push_back(*boundary);
        }
    }
    // A definition that lacks the boundaries key ends here too, with the warning. An empty array
    // does not: it is readable and gives an empty list, which differs from none.
    if (!readable) {
        warn(kUnreadableBoundaries, *track);
        return Answer{};
    }
    return Answer(std::move(out));
}

}  // namespace velmora::library::track_library
