#pragma once
// The line-correction commands: a start/finish line measured from a session's video, read,
// previewed, saved as a draft and submitted as a proposal for the cloud.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "base/clock.hpp"
#include "base/models.hpp"
#include "base/record_codec.hpp"
#include "library/store/db.hpp"
#include "library/tracks/line_correction.hpp"
#include "track/gps_shift.hpp"
#include "video/start_line/start_line_measure.hpp"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::line_correction {

using ::velmora::library::line_correction::CorrectionDraft;
using start_line_measure::LineMeasurement;
using video_sync::landmark::LandmarkSync;

struct CorrectionTrim {
    double start_s = 0.0;
    double end_s = 0.0;
    bool operator==(const CorrectionTrim&) const = default;
};

struct LineCorrectionPreview {
    std::optional<std::string> track_id;  // lower-case UUID text
    std::optional<LandmarkSync> sync;
    std::optional<LineMeasurement> measurement;
    std::optional<std::string> sync_error;
    std::optional<std::string> line_error;
    bool operator==(const LineCorrectionPreview&) const = default;
};

constexpr auto describe_record(record_codec::Tag<CorrectionTrim>) {
    using namespace record_codec;
    return record("CorrectionTrim", required<&CorrectionTrim::start_s>("start_s"),
                  required<&CorrectionTrim::end_s>("end_s"));
}
constexpr auto describe_record(record_codec::Tag<LineCorrectionPreview>) {
    using namespace record_codec;
    return record("LineCorrectionPreview", optional<&LineCorrectionPreview::track_id>("track_id"),
                  optional<&LineCorrectionPreview::sync>("sync"),
                  optional<&LineCorrectionPreview::measurement>("measurement"),
                  optional<&LineCorrectionPreview::sync_error>("sync_error"),
                  optional<&LineCorrectionPreview::line_error>("line_error"));
}

// Argument readers: the reader's message on failure.
std::expected<CorrectionDraft, std::string> read_draft(const nlohmann::json& value);
std::expected<LineCorrectionPreview, std::string> read_preview(const nlohmann::json& value);
std::expected<std::optional<CorrectionTrim>, std::string> read_trim(const nlohmann::json* value);

// Reply forms.
nlohmann::ordered_json preview_value(const LineCorrectionPreview& preview);
nlohmann::ordered_json draft_value(const CorrectionDraft& draft);

// The facts a correction is computed from.
struct CorrectionInputs {
    std::optional<models::StartFinishLine> line;
    std::optional<models::LatLon> track_position;
    gps_shift::GpsShift gps_shift;
    std::vector<video_sync::landmark::GpsSample> gps_track;
    std::vector<std::string> filenames;
    std::optional<std::string> track_id;
    std::optional<std::string> cloud_id;
    double duration_s = 0.0;
};

// The account signed in to the cloud, as the sign-in holds it.
struct SignedInAccount {
    std::string base_url;
    std::string user_id;
};
// The submitter of a proposal: the base URL without blanks around it and trailing "/", and
// the user id; none when either is empty.
std::optional<::velmora::library::line_correction::ProposalSubmitter> submitter_of(const std::optional<SignedInAccount>& account);

// The last path component of a chapter's file name; a name without one is kept as it is.
std::string chapter_basename(std::string_view name);
// A heading turned by the user's rotation, back into [0, 360).
double turned_heading(double heading_deg, double rotation_deg);

std::expected<CorrectionInputs, std::string> load_correction_inputs(::velmora::library::db::Connection& conn,
                                                                    std::string_view recording_id,
                                                                    std::string_view session_id);
std::expected<void, std::string> validate_draft(const CorrectionDraft& draft, double duration_s);
std::expected<LineCorrectionPreview, std::string> compute_preview(const CorrectionInputs& inputs,
                                                                  const CorrectionDraft& draft, const Clock& clock);
std::expected<CorrectionTrim, std::string> validate_trim(::velmora::library::db::Connection& conn, std::string_view recording_id,
                                                         double start_s, double end_s);

struct Services {
    const Clock* clock = nullptr;  // the system clock when null
    // Nobody is signed in when unset.
    std::function<std::optional<SignedInAccount>()> signed_in;
};

std::expected<nlohmann::ordered_json, std::string> get_line_correction(app::AppLibrary& lib,
                                                                       std::string_view recording_id,
                                                                       std::string_view session_id,
                                                                       const Services& services);
std::expected<nlohmann::ordered_json, std::string> save_line_correction(app::AppLibrary& lib,
                                                                        std::string_view recording_id,
                                                                        std::string_view session_id,
                                                                        const CorrectionDraft& draft,
                                                                        const Services& services);
std::expected<LineCorrectionPreview, std::string> preview_line_correction(app::AppLibrary& lib,
                                                                          std::string_view recording_id,
                                                                          std::string_view session_id,
                                                                          const CorrectionDraft& draft,
                                                                          const Services& services);
std::expected<nlohmann::ordered_json, std::string> submit_line_correction(
    app::AppLibrary& lib, std::string_view recording_id, std::string_view session_id, const CorrectionDraft& draft,
    const LineCorrectionPreview& expected_preview, const std::optional<CorrectionTrim>& trim,
    const Services& services);

void add_line_correction_commands(app::Dispatcher& d, Services services = {});

}  // namespace velmora::commands::line_correction
