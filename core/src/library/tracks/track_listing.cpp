/*
 * The current listing lives in three places that have to agree: the listed_pass and listed_as
 * columns of tracks, the pairs in track_neighbour_parents, and one settings row with the pass id
 * and scope. Recording rewrites all three, while the in-force check works out the same end state
 * in memory and compares it with what is stored, so a change to the rules of one must be made in
 * the other. No function here opens a transaction; after an error, the statements that already ran
 * are the caller's to keep or roll back.
 */
#include "library/tracks/track_listing.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "library/store/settings.hpp"
#include "library/tracks/tracks.hpp"

namespace velmora::library::tracks {
namespace {

// Neighbours of pass ?1 that no pair names. The answer depends on the pairs present at that
// moment: once a parent's rows are deleted, neighbours that only it brought show up here too.
constexpr std::string_view kOrphans =
    "SELECT id, name FROM tracks WHERE listed_pass = ?1 AND listed_as = 'neighbour' AND id NOT IN (SELECT track_id "
    "FROM track_neighbour_parents)";

// OR IGNORE because the same pair can arrive twice: a kept parent's rows stay in the table and the
// carried list may name them again.
db::Result<void> link(db::Connection& conn, const std::string& parent, const std::string& track) {
    auto n = conn.execute("INSERT OR IGNORE INTO track_neighbour_parents (parent_id, track_id) VALUES (?1, ?2)", parent,
                          track);
    if (!n) return std::unexpected(n.error());
    return {};
}

// listing_in_force compares this text as a whole, so key order and the explicit null count.
// ordered_json writes keys in insertion order; pass p1 without a scope gives
// {"pass_id":"p1","scope":null}.
std::string setting_text(const std::string& pass_id, const std::optional<journal::Scope>& scope) {
    nlohmann::ordered_json setting = nlohmann::ordered_json::object();
    setting["pass_id"] = pass_id;
    if (scope) {
        nlohmann::ordered_json s = nlohmann::ordered_json::object();
        s["base_url"] = scope->base_url;
        s["account_user_id"] = scope->account_user_id;
        setting["scope"] = std::move(s);
    } else {
        setting["scope"] = nullptr;
    }
    return setting.dump();
}

}  // namespace

db::Result<std::vector<CarriedTrack>> carried_with_parents(db::Connection& conn, const std::vector<Uuid>& parents) {
    std::vector<CarriedTrack> out;
    if (parents.empty()) return out;
    auto pass = current_listing_pass(conn);
    if (!pass) return std::unexpected(pass.error());
    if (!*pass) return out;
    // Ids that do not read as UUIDs are left out, but still hold their place while merging.
    std::vector<std::pair<std::string, CarriedTrack>> entries;
    auto orphans = conn.query_rows<std::string, std::string>(kOrphans, **pass);
    if (!orphans) return std::unexpected(orphans.error());
    // No pair tells who brought these, so each gets the full list of given parents.
    for (const auto& [id, name] : *orphans) entries.push_back({id, CarriedTrack{name, {}, parents}});
    for (const auto& parent : parents) {
        auto rows = conn.query_rows<std::string, std::string>(
            "SELECT t.id, t.name FROM tracks t JOIN track_neighbour_parents p ON p.track_id = t.id WHERE p.parent_id = "
            "?1",
            parent.to_string());
        if (!rows) return std::unexpected(rows.error());
        for (const auto& [id, name] : *rows) {
            // Merged by track id in order of first sight: if A and B both brought X, the row under
            // A creates X with {A} and the row under B extends it to {A, B}.
            auto it = std::ranges::find(entries, id, &std::pair<std::string, CarriedTrack>::first);
            if (it == entries.end()) {
                entries.push_back({id, CarriedTrack{name, {}, {parent}}});
            } else if (std::ranges::find(it->second.parents, parent) == it->second.parents.end()) {
                it->second.parents.push_back(parent);
            }
        }
    }
    for (auto& [id, entry] : entries) {
        auto parsed = uuid::parse(id);
        if (!parsed) continue;
        entry.id = *parsed;
        out.push_back(std::move(entry));
    }
    return out;
}

// The order of steps matters: read orphans, drop old pairs, link the new ones, derive the roles
// from the pairs, then name the pass in settings.
db::Result<void> record_track_listing(db::Connection& conn, const TrackListing& listing) {
    auto previous = current_listing_pass(conn);
    if (!previous) return std::unexpected(previous.error());

    // An unread parent keeps its old pairs only while it is still an own track; otherwise they are
    // deleted like those of a parent that was read.
    std::vector<std::string> kept;
    for (const auto& p : listing.unread_parents)
        if (std::ranges::find(listing.mine, p) != listing.mine.end()) kept.push_back(p.to_string());
    const auto is_kept = [&kept](const std::string& id) { return std::ranges::find(kept, id) != kept.end(); };

    // Read before the deletes below, which would make neighbours of dropped parents look like
    // orphans. With no kept parent there is nothing to attach them to, so they are not read.
    std::vector<std::string> orphans;
    if (*previous && !kept.empty()) {
        auto rows = conn.query_rows<std::string, std::string>(kOrphans, **previous);
        if (!rows) return std::unexpected(rows.error());
        for (const auto& [id, name] : *rows) orphans.push_back(id);
    } else if (!*previous) {
        // Without a pass in force the stored pairs belong to no listing, so even those of kept
        // parents go; what is carried can still bring theirs back.
        if (auto n = conn.execute("DELETE FROM track_neighbour_parents"); !n) return std::unexpected(n.error());
    }

    auto parents = conn.query_rows<std::string>("SELECT DISTINCT parent_id FROM track_neighbour_parents");
    if (!parents) return std::unexpected(parents.error());
    for (const auto& [parent] : *parents) {
        if (is_kept(parent)) continue;
        if (auto n = conn.execute("DELETE FROM track_neighbour_parents WHERE parent_id = ?1", parent); !n)
            return std::unexpected(n.error());
    }
    for (const auto& read : listing.fresh)
        for (const auto& t : read.track_ids)
            if (auto r = link(conn, read.parent_id.to_string(), t.to_string()); !r) return r;
    for (const auto& read : listing.carried) {
        const auto parent = read.parent_id.to_string();
        if (!is_kept(parent)) continue;
        for (const auto& t : read.track_ids)
            if (auto r = link(conn, parent, t.to_string()); !r) return r;
    }
    // An orphan may have come through any kept parent, so it is linked to each: orphan X with A
    // and B kept gives (A, X) and (B, X), and X stays listed.
    for (const auto& orphan : orphans)
        for (const auto& parent : kept)
            if (auto r = link(conn, parent, orphan); !r) return r;

    // Reads the pair table as the links above left it. Tracks that drop out are not reset: their
    // listed_pass still holds an older id and so no longer matches the current one.
    if (auto n = conn.execute(
            "UPDATE tracks SET listed_pass = ?1, listed_as = 'neighbour' WHERE id IN (SELECT track_id FROM "
            "track_neighbour_parents)",
            listing.pass_id);
        !n)
        return std::unexpected(n.error());
    // Runs after the neighbour update so that an own track which is also a neighbour of another
    // own track ends up as 'mine'.
    for (const auto& id : listing.mine) {
        if (auto n = conn.execute("UPDATE tracks SET listed_pass = ?1, listed_as = 'mine' WHERE id = ?2",
                                  listing.pass_id, id.to_string());
            !n)
            return std::unexpected(n.error());
    }
    if (auto n = conn.execute(
            "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            kListingKey, setting_text(listing.pass_id, listing.scope));
        !n)
        return std::unexpected(n.error());
    return {};
}

db::Result<bool> listing_in_force(db::Connection& conn, const TrackListing& listing) {
    // Kept parents bring earlier rows along; only a listing read whole is compared.
    if (!listing.unread_parents.empty() || !listing.carried.empty()) return false;
    auto previous = current_listing_pass(conn);
    if (!previous) return std::unexpected(previous.error());
    if (!*previous) return false;
    auto stored = setting_value(conn, kListingKey);
    if (!stored) return std::unexpected(stored.error());
    // Built with the stored pass id instead of the listing's own, so a new pass id alone makes no
    // difference and only the scope can.
    if (!*stored || **stored != setting_text(**previous, listing.scope)) return false;

    // With no kept parent the record leaves exactly the fresh pairs.
    std::set<std::pair<std::string, std::string>> fresh;
    std::set<std::string> neighbours;
    for (const auto& read : listing.fresh) {
        for (const auto& t : read.track_ids) {
            fresh.emplace(read.parent_id.to_string(), t.to_string());
            neighbours.insert(t.to_string());
        }
    }
    auto pairs = conn.query_rows<std::string, std::string>("SELECT parent_id, track_id FROM track_neighbour_parents");
    if (!pairs) return std::unexpected(pairs.error());
    std::set<std::pair<std::string, std::string>> now;
    for (auto& [parent, track] : *pairs) now.emplace(std::move(parent), std::move(track));
    // As sets, order and repeated pairs do not count.
    if (now != fresh) return false;

    std::set<std::string> mine;
    for (const auto& id : listing.mine) mine.insert(id.to_string());
    auto listed = conn.query_rows<std::string, std::optional<std::string>, std::optional<std::string>>(
        "SELECT id, listed_pass, listed_as FROM tracks");
    if (!listed) return std::unexpected(listed.error());
    for (const auto& [id, pass, as] : *listed) {
        // 'mine' is tested first, matching the order of the updates in record_track_listing.
        const char* role = mine.contains(id) ? "mine" : neighbours.contains(id) ? "neighbour" : nullptr;
        const bool current = pass == **previous;
        // A track with a role must carry the current pass and that very role; one without must not
        // carry the current pass, though an older pass id on it is fine.
        if (role ? !current || as != role : current) return false;
    }
    return true;
}

}  // namespace velmora::library::tracks
