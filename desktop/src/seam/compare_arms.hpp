#pragma once
// The arms of the dispatch that answer the comparison screen's reads: the query is read and
// refused here, the library's comparison reads answer, and their refusals become replies.
#include "library/store/db.hpp"
#include "library/tracks/comparison.hpp"
#include "seam/query.hpp"
#include "seam/reply.hpp"

namespace velmora::seam {

// 400 or 404 with the refusal's sentence; a library failure answers as every other one.
Reply compare_error_reply(const library::comparison::CompareError& error);

}  // namespace velmora::seam

namespace velmora::seam::arms {

// GET /compare/sessions: "track_id".
Reply compare_sessions(library::db::Connection& conn, const QueryMap& query);
// GET /compare/telemetry: "lap_ids", "reference", "channels", "align_by".
Reply compare_telemetry(library::db::Connection& conn, std::string_view raw_query, const QueryMap& query);
// GET /compare/delta: "lap_ids", "reference", "align_by".
Reply compare_delta(library::db::Connection& conn, std::string_view raw_query, const QueryMap& query);
// GET /compare/pair: "reference", "comparison" and an optional gate.
Reply compare_pair(library::db::Connection& conn, const QueryMap& query);

// GET /compare/context: "sessions".
Reply compare_context(library::db::Connection& conn, std::string_view raw_query, const QueryMap& query);

}  // namespace velmora::seam::arms
