#pragma once
// The store of line corrections: one draft per recording and session, and the line
// proposals made from finished corrections with their way to the cloud.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "library/store/db.hpp"
#include "library/tracks/line_correction_records.hpp"

namespace velmora::library::line_correction {

// The account a proposal is queued for.
struct ProposalSubmitter {
    std::string user_id;
    std::string base_url;
};

struct LineProposalRecord {
    Uuid id;
    std::optional<std::string> recording_id;
    std::string session_id;
    Uuid track_id;
    std::optional<Uuid> source_session_cloud_id;
    LineProposalEvidence evidence;
    std::string sync_state;
    std::optional<std::string> submitted_user_id;
    std::optional<std::string> submitted_base_url;
    std::optional<std::string> remote_state;
    std::optional<std::string> sync_error;
};

inline constexpr std::string_view kWaitingForSubmitter = "This proposal is waiting for the account that submitted it.";
inline constexpr std::string_view kWaitingForSource = "This proposal is waiting for its source session to upload.";

db::Result<void> save_draft(db::Connection& conn, std::string_view recording_id, std::string_view session_id,
                            const CorrectionDraft& draft);
db::Result<std::optional<CorrectionDraft>> draft(db::Connection& conn, std::string_view recording_id,
                                                 std::string_view session_id);

// A correction already queued for the session comes back as it was, re-queued where its
// state allows; the evidence given then is not stored.
db::Result<LineProposalRecord> queue_proposal(db::Connection& conn, std::string_view recording_id,
                                              std::string_view session_id, const Uuid& track_id,
                                              const std::optional<Uuid>& source_session_cloud_id,
                                              const LineProposalEvidence& evidence,
                                              const std::optional<ProposalSubmitter>& submitter);
// Newest by creation instant, then by row order; a proposal whose recording is gone counts
// for every recording.
db::Result<std::optional<LineProposalRecord>> latest_proposal(db::Connection& conn,
                                                              const std::optional<std::string>& recording_id,
                                                              std::string_view session_id);
db::Result<std::optional<LineProposalRecord>> find_proposal(db::Connection& conn, std::string_view session_id,
                                                            std::string_view evidence_key);
db::Result<std::vector<LineProposalRecord>> pending_proposals(db::Connection& conn);
db::Result<std::int64_t> resolve_pending_proposal_sources(db::Connection& conn);
db::Result<bool> acknowledge_proposal(db::Connection& conn, const Uuid& id, std::string_view remote_state,
                                      const std::optional<Uuid>& cloud_track_id);
db::Result<bool> hold_proposal(db::Connection& conn, const Uuid& id, std::string_view error);
db::Result<bool> fail_proposal(db::Connection& conn, const Uuid& id, std::string_view error);

}  // namespace velmora::library::line_correction
