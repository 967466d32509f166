#pragma once
// The analysis panel's routes: the library's session and lap ids become the cloud's, the
// request goes to the account's cloud, successful answers are kept for 300 seconds in the
// cloud state, and every failure is one of a few fixed sentences the page recognises.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/http_client.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"
#include "seam/analysis.hpp"
#include "seam/cloud_routes.hpp"
#include "seam/reply.hpp"

namespace velmora::seam::analysis {

inline constexpr std::string_view kLogTarget = "velmora_desktop::seam::analysis";
inline constexpr std::string_view kNotSynced = "Available after this session has synced to the cloud.";
inline constexpr std::string_view kNoCloudLap = "The cloud has no lap that matches this lap.";
inline constexpr std::string_view kLibraryBroke = "The library could not answer this request.";

struct AnalysisCall {
    AnalysisKind kind{};
    std::string id;  // the session, lap or (canonical) alert id of the path
    std::string query;
    std::string body;
};

namespace local {
struct Session {
    std::string cloud_id;
};
struct Lap {
    std::string session_id;
    std::string cloud_id;
    std::string lap_id;
};
struct Anomaly {
    std::string id;
};
}  // namespace local
using LocalPart = std::variant<local::Session, local::Lap, local::Anomaly>;

struct CloudCall {
    std::string path;
    std::string query;
    std::string body;
};

std::chrono::milliseconds timeout_of(AnalysisKind kind);

// With the library locked.
std::expected<LocalPart, Reply> local_part(library::db::Connection& conn, const AnalysisCall& call);
std::expected<std::string, Reply> cloud_lap_of(library::db::Connection& conn, const library::journal::Scope& scope,
                                               std::string_view cloud_session_id, std::string_view session_id,
                                               std::string_view lap_id);
std::expected<std::string, Reply> coaching_body(library::db::Connection& conn, const library::journal::Scope& scope,
                                                const std::string& body);
std::expected<CloudCall, Reply> cloud_request(library::db::Connection& conn, const library::journal::Scope& scope,
                                              AnalysisKind kind, const LocalPart& part, const std::string& query,
                                              const std::string& body);

std::string cache_key(std::string_view method, std::string_view path, std::string_view query, std::string_view body);
Reply failure_reply(AnalysisKind kind, const http::HttpFailure& failure);
Reply cloud_error_reply(int status, const std::string& body);

// The library jobs, each one call under the library lock on the blocking pool; a poisoned
// lock answers 500 "The library is not available.", a job that broke off 500 kLibraryBroke.
std::expected<LocalPart, Reply> local_part_job(const seam::cloud::CloudRoutes& ctx,
                                               const std::shared_ptr<app::AppLibrary>& lib, const AnalysisCall& call);
std::expected<CloudCall, Reply> cloud_request_job(const seam::cloud::CloudRoutes& ctx,
                                                  const std::shared_ptr<app::AppLibrary>& lib,
                                                  const library::journal::Scope& scope, const AnalysisCall& call,
                                                  const LocalPart& part);

Reply answer(const seam::cloud::CloudRoutes& ctx, const AnalysisCall& call);

// The route table's analysis variant answered here, then true.
bool answer_route(const seam::cloud::CloudRoutes& ctx, const routes::Route& route, const Request& request,
                  const std::function<void(Reply)>& done);

}  // namespace velmora::seam::analysis
