/*
 * Turns answer bodies into typed records through one template, which passes the codec's error on
 * as plain text. It also picks the short name to store, treating blank text as none throughout.
 */
#include "sync/track_records.hpp"

#include "base/text.hpp"

namespace velmora::sync_tracks {

namespace {

template <class T>
std::expected<T, std::string> read(std::string_view body) {
    auto record = record_codec::from_text<T>(body);
    if (!record) return std::unexpected(record.error().text());
    return std::move(*record);
}

std::optional<std::string> not_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = text::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

std::optional<std::string> TrackInfoEnvelope::shown_short_name() const {
    // The null of an absent overrides member is no object and skips this block. A name that is not
    // a string, or is blank, hides nothing either: with an override of "  " and a short name of "
    // North ", the result is "North".
    if (overrides.is_object()) {
        const auto it = overrides.find("name");
        if (it != overrides.end() && it->is_string() && not_blank(it->get<std::string>())) return std::nullopt;
    }
    return not_blank(track.short_name);
}

std::expected<std::vector<TrackSummary>, std::string> read_track_list(std::string_view body) {
    return read<std::vector<TrackSummary>>(body);
}
std::expected<NeighboursEnvelope, std::string> read_neighbours(std::string_view body) {
    return read<NeighboursEnvelope>(body);
}
std::expected<TrackInfoEnvelope, std::string> read_track_info(std::string_view body) {
    return read<TrackInfoEnvelope>(body);
}
std::expected<std::vector<TrackSearchHit>, std::string> read_search_hits(std::string_view body) {
    return read<std::vector<TrackSearchHit>>(body);
}

}  // namespace velmora::sync_tracks
