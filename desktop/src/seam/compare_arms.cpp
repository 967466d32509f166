/*
 * Answers the comparison reads in one pass each: the query text is turned into typed arguments,
 * one library call does the work, and its result becomes the reply. The first check that fails
 * ends the request, so a refused query never gets as far as the database. Functions with a raw
 * query look for repeated fields there before they use the parsed map. Nothing is kept between
 * calls; the caller's connection is the one shared thing.
 */
#include "seam/compare_arms.hpp"

#include "base/uuid.hpp"

namespace velmora::seam {

namespace comparison = library::comparison;

Reply compare_error_reply(const comparison::CompareError& error) {
    using Kind = comparison::CompareError::Kind;
    // There is no default case, so a compiler can point out a kind added later. Each listed kind
    // returns, and the line after the switch serves only a value outside the list.
    switch (error.kind) {
    case Kind::LibraryFailure: return Reply::fail(error.text());
    case Kind::NotFound: return Reply::error(404, error.text());
    case Kind::BadRequest:
    case Kind::TrackMismatch: return Reply::error(400, error.text());
    }
    return Reply::fail(error.text());
}

namespace arms {
namespace {

constexpr std::string_view kDuplicate = "Duplicate comparison query field.";
constexpr std::string_view kBadReference = "Invalid reference: must be a valid UUID";

Reply answer(const comparison::CompareResult<std::string>& result) {
    if (!result) return compare_error_reply(result.error());
    // The library hands over finished JSON text, which goes out without being parsed again.
    return Reply::json_text(200, *result);
}

}  // namespace

Reply compare_sessions(library::db::Connection& conn, const QueryMap& query) {
    const auto text = query_text(query, "track_id");
    const auto id = text ? uuid::parse(*text) : std::nullopt;
    // A missing id and a malformed one end in the same 400.
    if (!id) return Reply::error(400, "Invalid track_id: must be a valid UUID");
    // Stored track ids are lower-case; an id sent in another form still finds its sessions.
    auto rows = comparison::compare_session_rows(conn, id->to_string());
    if (!rows) return Reply::fail(rows.error());
    return Reply::json_text(200, std::move(*rows));
}

Reply compare_telemetry(library::db::Connection& conn, std::string_view raw_query, const QueryMap& query) {
    if (repeats_any(raw_query, {"lap_ids", "reference", "channels", "align_by"})) return Reply::error(400, kDuplicate);
    auto ids = id_list(query_text(query, "lap_ids"), "lap IDs");
    if (!ids) return ids.error();
    std::optional<Uuid> reference;
    if (const auto text = query_text(query, "reference")) {
        reference = uuid::parse(*text);
        // Absent and malformed differ here: without a reference the library gets none, while a bad
        // one is refused.
        if (!reference) return Reply::error(400, kBadReference);
    }
    auto channels = channel_list(query_text(query, "channels"));
    if (!channels) return channels.error();
    auto align = align_by(query_text(query, "align_by"));
    if (!align) return align.error();
    return answer(comparison::compare_telemetry(conn, *ids, reference, *channels, *align));
}

Reply compare_delta(library::db::Connection& conn, std::string_view raw_query, const QueryMap& query) {
    if (repeats_any(raw_query, {"lap_ids", "reference", "align_by"})) return Reply::error(400, kDuplicate);
    auto ids = id_list(query_text(query, "lap_ids"), "lap IDs");
    if (!ids) return ids.error();
    const auto text = query_text(query, "reference");
    const auto reference = text ? uuid::parse(*text) : std::nullopt;
    // The delta needs a reference, so an absent one is refused just like a malformed one.
    if (!reference) return Reply::error(400, kBadReference);
    auto align = align_by(query_text(query, "align_by"));
    if (!align) return align.error();
    return answer(comparison::compare_delta(conn, *ids, *reference, *align));
}

Reply compare_pair(library::db::Connection& conn, const QueryMap& query) {
    const auto reference = query_text(query, "reference");
    const auto comparison_id = query_text(query, "comparison");
    if (!reference || !comparison_id) return Reply::error(400, "Provide a reference lap and a comparison lap.");
    auto gate = compare_gate(query);
    if (!gate) return gate.error();
    std::optional<models::StartFinishLine> line;
    // The values are given by position, so their order must follow the fields of
    // `StartFinishLine`. Without a gate in the query, `line` stays empty.
    if (*gate) line = models::StartFinishLine{(*gate)->lat, (*gate)->lon, (*gate)->heading, (*gate)->width};
    return answer(comparison::lap_pair(conn, *reference, *comparison_id, line));
}

Reply compare_context(library::db::Connection& conn, std::string_view raw_query, const QueryMap& query) {
    if (repeats_any(raw_query, {"sessions"})) return Reply::error(400, kDuplicate);
    auto ids = id_list(query_text(query, "sessions"), "session IDs");
    if (!ids) return ids.error();
    return answer(comparison::compare_selection_context(conn, *ids));
}

}  // namespace arms
}  // namespace velmora::seam
