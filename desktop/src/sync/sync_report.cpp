/*
 * Turns the upload pass's report into JSON whose members keep the order in which they are added,
 * and owns the process-wide lock for such passes. The report's overload calls the one for a single
 * result for each entry of its list. Absent optional texts are written as null, so the set of keys
 * is the same for every report.
 */
#include "sync/sync_report.hpp"

namespace velmora::sync {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const UploadResult& result) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["session_id"] = result.session_id;
    out["result"] = result.result;
    out["cloud_id"] = optional_text(result.cloud_id);
    out["error"] = optional_text(result.error);
    return out;
}

nlohmann::ordered_json to_json(const SyncReport& report) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // This reference must not be used once another key is added: ordered_json keeps its members in
    // a vector, which may move them as it grows. The list is therefore filled first.
    auto& results = out["results"] = nlohmann::ordered_json::array();
    for (const auto& result : report.results) results.push_back(to_json(result));
    out["class_sent"] = report.class_sent;
    out["class_failed"] = report.class_failed;
    out["edits_sent"] = report.edits_sent;
    out["edits_applied"] = report.edits_applied;
    out["edits_lost"] = report.edits_lost;
    out["edits_refused"] = report.edits_refused;
    out["edits_waiting"] = report.edits_waiting;
    out["conflicts"] = report.conflicts;
    out["pulled"] = report.pulled;
    out["purged"] = report.purged;
    out["weather_pulled"] = report.weather_pulled;
    out["proposal_sent"] = report.proposal_sent;
    out["proposal_held"] = report.proposal_held;
    out["proposal_failed"] = report.proposal_failed;
    out["unauthorized"] = report.unauthorized;
    out["stopped"] = report.stopped;
    out["offline"] = report.offline;
    out["stalled"] = report.stalled;
    out["push_refused"] = report.push_refused;
    out["pull_refused"] = report.pull_refused;
    out["over_time"] = report.over_time;
    out["pass_running_since"] = optional_text(report.pass_running_since);
    return out;
}

// The function-local static is built on the first call, which C++ makes thread-safe, and every
// caller gets the same mutex.
std::timed_mutex& upload_pass_lock() {
    static std::timed_mutex lock;
    return lock;
}

}  // namespace velmora::sync
