#pragma once
// The records of a start/finish line correction: the draft the user edits, the evidence of a
// finished correction, the key by which the same correction is recognised when it comes
// again, the body sent to the cloud and the checks that body must pass.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/models.hpp"
#include "base/record_codec.hpp"
#include "base/uuid.hpp"
#include "track/gps_shift.hpp"
#include "video/start_line/start_line_measure.hpp"
#include "video/video_sync/landmark.hpp"

namespace velmora::library::line_correction {

using start_line_measure::LineMark;
using start_line_measure::LineMarkPick;
using video_sync::landmark::LandmarkPick;
using video_sync::landmark::LandmarkSync;

struct CorrectionDraft {
    std::vector<LandmarkPick> landmarks;
    std::vector<LineMarkPick> line_marks;
    double rotation_deg = 0.0;
    bool operator==(const CorrectionDraft&) const = default;
};

constexpr auto describe_record(record_codec::Tag<CorrectionDraft>) {
    using namespace record_codec;
    return record("CorrectionDraft", required<&CorrectionDraft::landmarks>("landmarks"),
                  required<&CorrectionDraft::line_marks>("line_marks"),
                  defaulted<&CorrectionDraft::rotation_deg>("rotation_deg"));
}

struct LineProposalPayload;

struct LineProposalEvidence {
    Uuid id;
    std::string created_at;
    std::vector<std::string> filenames;
    double duration_s = 0.0;
    models::StartFinishLine line;
    std::string method;
    LandmarkSync reliability;
    std::vector<LineMark> marks;
    double spread_m = 0.0;
    std::optional<double> distance_from_current_m;
    std::optional<gps_shift::GpsShift> gps_shift;
    double rotation_deg = 0.0;
    bool operator==(const LineProposalEvidence&) const = default;

    LineProposalPayload payload(const Uuid& session_id) const;
};

struct LineProposalPayload {
    Uuid id;
    Uuid session_id;  // the source session's cloud id; nil while it has none
    std::string created_at;
    std::vector<std::string> filenames;
    double duration_s = 0.0;
    models::StartFinishLine line;
    std::string method;
    LandmarkSync reliability;
    std::vector<LineMark> marks;
    double spread_m = 0.0;
    std::optional<double> distance_from_current_m;
    std::optional<gps_shift::GpsShift> gps_shift;
    double rotation_deg = 0.0;
    bool operator==(const LineProposalPayload&) const = default;
};

// {"landmarks", "line_marks", "rotation_deg"}, compact.
std::string draft_json(const CorrectionDraft& draft);
// The reader's message on failure.
std::expected<CorrectionDraft, std::string> read_draft_json(std::string_view text);

// Compact, in field order; "gps_shift" left out when absent, "rotation_deg" when zero.
std::string evidence_json(const LineProposalEvidence& evidence);
std::expected<LineProposalEvidence, std::string> read_evidence_json(std::string_view text);

std::string payload_json(const LineProposalPayload& payload);

// SHA-256 (lower-case hex) of the correction's content for that track: id, time and GPS
// shift left out, so the same correction made again has the same key.
std::string evidence_key(const Uuid& track_id, const LineProposalEvidence& evidence);

// Nothing when the payload may be sent, else the first failed check's message.
std::expected<void, std::string> validate_proposal_envelope(const LineProposalPayload& payload,
                                                            std::optional<models::LatLon> track_position);

}  // namespace velmora::library::line_correction
