/*
 * Follows alias_of links one row at a time until it reaches a track without a link. A chain that
 * cannot be followed to such a track gives back the id the caller passed, never a track halfway
 * along; a failed query is returned as an error instead.
 */
#include "library/journal/track_alias_stand_in.hpp"

#include <algorithm>
#include <vector>

#include <spdlog/spdlog.h>

#include "logging.hpp"

namespace velmora::library::journal::stand_in {

db::Result<std::string> resolve_track_alias(db::Connection& conn, std::string_view track_id) {
    static constexpr int kMaxLookups = 32;
    const std::string given(track_id);
    std::vector<std::string> seen{given};
    std::string current = given;
    for (int lookup = 1; lookup <= kMaxLookups; ++lookup) {
        auto row = conn.query_row<std::optional<std::string>>("SELECT alias_of FROM tracks WHERE id = ?1", current);
        if (!row) return std::unexpected(row.error());
        // On the first lookup the missing row is that of the given id itself, which is no broken
        // alias and so brings no warning.
        if (!*row) {
            if (current != given)
                log::get("velmora::library")
                    ->warn("the target of a track alias is not on this computer; the track keeps its own id track={}",
                           given);
            return given;
        }
        auto& [alias_of] = **row;
        if (!alias_of) return current;
        // The list starts with the given id, so a track that is its own alias is caught on the
        // first lookup.
        if (std::ranges::find(seen, *alias_of) != seen.end()) {
            log::get("velmora::library")->warn("the aliases of a track form a cycle; the track keeps its own id track={}", given);
            return given;
        }
        seen.push_back(*alias_of);
        current = std::move(*alias_of);
        // The 32nd row may still end the chain; only a further link found in it counts as too
        // long.
        if (lookup == kMaxLookups) {
            log::get("velmora::library")
                ->warn("the chain of track aliases is too long; the track keeps its own id track={}", given);
            return given;
        }
    }
    return given;
}

}  // namespace velmora::library::journal::stand_in
