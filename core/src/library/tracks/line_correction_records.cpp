/*
 * Turns a start/finish line correction into JSON text and back, derives its key and checks the
 * body before it is sent. The writers build each object by hand, member by member, so the order of
 * the keys is fixed here and not left to the codec. Evidence, payload and key share one helper for
 * their common fields. Reading goes the other way through the codec, for evidence by way of a wire
 * struct whose id is still text. The payload is the evidence with a session id added, and the
 * envelope check runs over that payload and stops at the first failure.
 */
#include "library/tracks/line_correction_records.hpp"

#include <cmath>

#include "base/record_codec.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"

namespace velmora::library::line_correction {

namespace {

// The evidence as it is read: the id is checked as a UUID once the record has been read.
struct EvidenceWire {
    std::string id;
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
};

constexpr auto describe_record(record_codec::Tag<EvidenceWire>) {
    using namespace record_codec;
    // The two keys that add_tail may leave out, gps_shift and rotation_deg, must not become
    // required, or evidence written without them could not be read back.
    return record("LineProposalEvidence", required<&EvidenceWire::id>("id"),
                  required<&EvidenceWire::created_at>("created_at"), required<&EvidenceWire::filenames>("filenames"),
                  required<&EvidenceWire::duration_s>("duration_s"), required<&EvidenceWire::line>("line"),
                  required<&EvidenceWire::method>("method"), required<&EvidenceWire::reliability>("reliability"),
                  required<&EvidenceWire::marks>("marks"), required<&EvidenceWire::spread_m>("spread_m"),
                  optional<&EvidenceWire::distance_from_current_m>("distance_from_current_m"),
                  optional<&EvidenceWire::gps_shift>("gps_shift"),
                  defaulted<&EvidenceWire::rotation_deg>("rotation_deg"));
}

// Appends one member to an object under construction. The caller has already written the opening
// brace, so a size of 1 means that no member is there yet and no comma is due. The key goes in
// unescaped, and value_text must already be JSON.
void add(std::string& out, std::string_view key, const std::string& value_text) {
    out += out.size() > 1 ? ",\"" : "\"";
    out += key;
    out += "\":";
    out += value_text;
}

// The fields shared by the evidence, its key and the payload, from "filenames" to
// "distance_from_current_m".
template <class R>
void add_content(std::string& out, const R& r) {
    // This order is part of what evidence_key hashes: moving, renaming or adding a field changes
    // the key of a correction, which then no longer matches a key computed earlier.
    add(out, "filenames", record_codec::to_text(r.filenames));
    add(out, "duration_s", record_codec::to_text(r.duration_s));
    add(out, "line", record_codec::to_text(r.line));
    add(out, "method", record_codec::to_text(r.method));
    add(out, "reliability", record_codec::to_text(r.reliability));
    add(out, "marks", record_codec::to_text(r.marks));
    add(out, "spread_m", record_codec::to_text(r.spread_m));
    add(out, "distance_from_current_m", record_codec::to_text(r.distance_from_current_m));
}

// The members that may be missing. evidence_key cannot use this, because the shift has to stay out
// of the key, so it repeats the rotation rule itself.
template <class R>
void add_tail(std::string& out, const R& r) {
    if (r.gps_shift) add(out, "gps_shift", record_codec::to_text(*r.gps_shift));
    // Negative zero is zero here too.
    if (r.rotation_deg != 0.0) add(out, "rotation_deg", record_codec::to_text(r.rotation_deg));
}

// Both separators are refused on every platform. The limit counts bytes, not characters: a name of
// 130 letters that take two bytes each is 260 long and fails.
bool is_basename(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

LineProposalPayload LineProposalEvidence::payload(const Uuid& session_id) const {
    // Filled by position, so the list must follow the payload's declaration. Swapping two doubles
    // such as duration_s and spread_m would still compile.
    return LineProposalPayload{id,    session_id,  created_at, filenames, duration_s,
                               line,  method,      reliability, marks,    spread_m,
                               distance_from_current_m, gps_shift, rotation_deg};
}

std::string draft_json(const CorrectionDraft& draft) {
    // rotation_deg is always written, unlike in the evidence.
    std::string out = "{";
    add(out, "landmarks", record_codec::to_text(draft.landmarks));
    add(out, "line_marks", record_codec::to_text(draft.line_marks));
    add(out, "rotation_deg", record_codec::to_text(draft.rotation_deg));
    out += "}";
    return out;
}

std::expected<CorrectionDraft, std::string> read_draft_json(std::string_view text) {
    auto read = record_codec::from_text<CorrectionDraft>(text);
    if (!read) return std::unexpected(read.error().text());
    return std::move(*read);
}

std::string evidence_json(const LineProposalEvidence& e) {
    std::string out = "{";
    add(out, "id", record_codec::to_text(e.id.to_string()));
    add(out, "created_at", record_codec::to_text(e.created_at));
    add_content(out, e);
    add_tail(out, e);
    out += "}";
    return out;
}

// Works in two steps: the codec reads the record, then the id is parsed, so a bad id is reported
// only when the rest could be read. This function checks no ranges itself.
std::expected<LineProposalEvidence, std::string> read_evidence_json(std::string_view text) {
    auto read = record_codec::from_text<EvidenceWire>(text);
    if (!read) return std::unexpected(read.error().text());
    auto id = uuid::parse(read->id);
    if (!id) return std::unexpected("invalid value: string \"" + read->id + "\", expected a UUID");
    auto& w = *read;
    // By position again, in the order of LineProposalEvidence. The strings and vectors are moved
    // out of w, which must not be used afterwards.
    return LineProposalEvidence{*id,
                                std::move(w.created_at),
                                std::move(w.filenames),
                                w.duration_s,
                                w.line,
                                std::move(w.method),
                                std::move(w.reliability),
                                std::move(w.marks),
                                w.spread_m,
                                w.distance_from_current_m,
                                w.gps_shift,
                                w.rotation_deg};
}

std::string payload_json(const LineProposalPayload& p) {
    std::string out = "{";
    add(out, "id", record_codec::to_text(p.id.to_string()));
    add(out, "session_id", record_codec::to_text(p.session_id.to_string()));
    add(out, "created_at", record_codec::to_text(p.created_at));
    add_content(out, p);
    add_tail(out, p);
    out += "}";
    return out;
}

std::string evidence_key(const Uuid& track_id, const LineProposalEvidence& e) {
    std::string out = "{";
    add(out, "track_id", record_codec::to_text(track_id.to_string()));
    add_content(out, e);
    // Leaving zero out gives 0.0 and -0.0 the same key. Writing it regardless would change the key
    // of each correction without a rotation.
    if (e.rotation_deg != 0.0) add(out, "rotation_deg", record_codec::to_text(e.rotation_deg));
    out += "}";
    return sha256::to_hex(sha256::digest(out));
}

// The order of the checks decides which message is returned, and later checks lean on earlier
// ones: duration_s is known to be finite before it bounds the landmark evidence and the marks.
std::expected<void, std::string> validate_proposal_envelope(const LineProposalPayload& p,
                                                            std::optional<models::LatLon> track_position) {
    const auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
    const auto created = rfc3339::parse(p.created_at);
    if (!created) return fail("created_at must be an RFC3339 timestamp");
    // A valid time written with +02:00 is refused here, not converted.
    if (created->offset_minutes != 0) return fail("created_at must use UTC");
    if (p.filenames.empty() || p.filenames.size() > 32) return fail("filenames must contain 1 to 32 basenames");
    for (const auto& name : p.filenames)
        if (!is_basename(name)) return fail("filenames must contain basenames only");
    if (!std::isfinite(p.duration_s) || p.duration_s <= 0.0 || p.duration_s > 86400.0)
        return fail("duration_s must be finite and between 0 and 86400");
    if (p.method != "landmark") return fail("method must be landmark");
    // This check returns the reason or nothing, so a value means refusal. The std::expected checks
    // further down work the other way round, hence their negation.
    if (auto refused = models::validate_start_finish_line_bounds(p.line, track_position))
        return fail(std::string(*refused));
    const auto in_range = [](std::size_t n) { return n >= 2 && n <= 20; };
    if (!in_range(p.reliability.anchors.size()) || !in_range(p.reliability.matches.size()))
        return fail("at least two and at most twenty matched landmarks are required");
    if (auto refused = video_sync::landmark::validate_landmark_sync_evidence(p.reliability, p.duration_s); !refused)
        return fail(refused.error());
    if (p.marks.size() < 3 || p.marks.size() > 20) return fail("three to 20 painted-line marks are required");
    for (const auto& m : p.marks) {
        // The heading range is half open: 359.9 passes and 360 does not. elapsed_s has no upper
        // bound here; the offset check that follows ties it to the video time.
        const bool sound = std::isfinite(m.video_s) && m.video_s >= 0.0 && m.video_s <= p.duration_s &&
                           std::isfinite(m.elapsed_s) && m.elapsed_s >= 0.0 && std::isfinite(m.lat) &&
                           std::abs(m.lat) <= 90.0 && std::isfinite(m.lon) && std::abs(m.lon) <= 180.0 &&
                           std::isfinite(m.heading_deg) && m.heading_deg >= 0.0 && m.heading_deg < 360.0;
        if (!sound) return fail("painted-line marks contain invalid evidence");
    }
    // Each mark must lie on the same time shift as the landmarks: with offset_s 12.5, a mark at
    // video_s 30.0 needs elapsed_s 42.5. The tolerance leaves room for rounding only; 42.500001 is
    // already refused.
    for (const auto& m : p.marks) {
        // Written so that a NaN offset fails too.
        if (!(std::abs((m.elapsed_s - m.video_s) - p.reliability.offset_s) <= 1e-7))
            return fail("painted-line marks do not carry the landmark offset");
    }
    // Runs after the loops above, so the marks it gets are finite, in range and on the landmark
    // offset.
    if (auto refused =
            start_line_measure::validate_line_measurement_evidence(p.line, p.marks, p.spread_m, p.rotation_deg);
        !refused)
        return fail(refused.error());
    if (p.distance_from_current_m && !std::isfinite(*p.distance_from_current_m))
        return fail("distance_from_current_m must be finite");
    return {};
}

}  // namespace velmora::library::line_correction
