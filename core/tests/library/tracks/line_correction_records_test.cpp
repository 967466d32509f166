/*
 * Exercises the text forms and the checks of a line correction. Drafts and evidence are written to
 * JSON and read back, a key is derived from a track and its evidence, and a payload built from
 * evidence is put through the envelope checks. The evidence, key and envelope tests start from the
 * shared line_evidence() fixture and change a little of it, so a different outcome points at that
 * change. The envelope checks run as one parameterised test over a table whose rows pair a change
 * with the message it must give.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/tracks/line_correction_records.hpp"
#include "support/line_evidence.hpp"

namespace velmora::library::line_correction {
namespace {

const Uuid kTrack = *uuid::parse("00000000-0000-4000-8000-000000000010");
const Uuid kNil{};

TEST(CorrectionDraftJson, WritesAllThreeKeysAndReadsLeniently) {
    CorrectionDraft d{{{2, 1.5, 45.0, 9.0}}, {{3, 4.0}}, 0.0};
    // The whole text is compared, so key order and number form are fixed too: 45.0 keeps its
    // decimal, and a zero rotation is written here although evidence leaves it out.
    EXPECT_EQ(draft_json(d),
              R"({"landmarks":[{"lap_number":2,"video_s":1.5,"lat":45.0,"lon":9.0}],)"
              R"("line_marks":[{"lap_number":3,"video_s":4.0}],"rotation_deg":0.0})");
    EXPECT_EQ(read_draft_json(draft_json(d)), d);
    // An absent rotation_deg reads as 0.0 and the unknown key is skipped.
    EXPECT_EQ(read_draft_json(R"({"landmarks":[],"line_marks":[],"extra":1})")->rotation_deg, 0.0);
    // The positional form is read as well: landmarks, line marks, then rotation, with [1,2.5]
    // becoming lap 1 at 2.5 s.
    EXPECT_EQ(read_draft_json(R"([[],[[1,2.5]],3.5])"), (CorrectionDraft{{}, {{1, 2.5}}, 3.5}));
    // Only the rotation may be absent. The input is 16 characters long, so column 16 is the
    // closing brace, where the reader learns that the field is not coming.
    EXPECT_EQ(read_draft_json(R"({"landmarks":[]})").error(), "missing field `line_marks` at line 1 column 16");
}

TEST(EvidenceJson, RoundTripsAndLeavesOutZeroRotationAndAbsentShift) {
    auto e = test_support::line_evidence();
    const std::string text = evidence_json(e);
    EXPECT_TRUE(text.starts_with(R"({"id":"00000000-0000-4000-8000-0000000000e1","created_at":"2026-03-01T10:00:00.000Z",)"
                                 R"("filenames":["GX010123.MP4"],"duration_s":100.0,"line":{"lat":)"))
        << text;
    // An absent distance is written as null, while an absent shift or zero rotation loses its key.
    // The brace in the searched text shows that the distance is then the last key.
    EXPECT_NE(text.find(R"("distance_from_current_m":null})"), std::string::npos) << text;
    EXPECT_EQ(text.find("gps_shift"), std::string::npos);
    EXPECT_EQ(text.find("rotation_deg"), std::string::npos);
    EXPECT_EQ(read_evidence_json(text), e);

    // -0.0 compares equal to 0.0, so the key must stay out here too; going by the sign or the
    // printed text would let it in.
    e.rotation_deg = -0.0;
    EXPECT_EQ(evidence_json(e).find("rotation_deg"), std::string::npos) << "negative zero is zero";
    e.rotation_deg = 0.5;
    e.gps_shift = gps_shift::GpsShift{0.001, -0.002};
    e.filenames = {"Vidéo \"1\".mp4"};
    const std::string turned = evidence_json(e);
    // When both optional keys are present they close the object, the shift before the rotation.
    EXPECT_TRUE(turned.ends_with(R"("gps_shift":{"lat":0.001,"lon":-0.002},"rotation_deg":0.5})")) << turned;
    EXPECT_NE(turned.find(R"(["Vidéo \"1\".mp4"])"), std::string::npos) << "only quotes are escaped";
    EXPECT_EQ(read_evidence_json(turned), e);
}

TEST(EvidenceJson, ReadingRefusesDuplicatesMissingFieldsAndBadIds) {
    const std::string text = evidence_json(test_support::line_evidence());
    // Neither value is a valid id, yet the repeated key is what gets reported.
    auto dup = read_evidence_json(R"({"id":"x","id":"y"})");
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().starts_with("duplicate field `id`")) << dup.error();
    auto missing = read_evidence_json(R"({"id":"00000000-0000-4000-8000-0000000000e1"})");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("missing field `created_at`")) << missing.error();
    std::string bad_id = text;
    // The text opens with {"id":" which is 7 characters, and a UUID takes 36, so this swaps the id
    // alone and leaves the rest valid.
    bad_id.replace(7, 36, "not-a-uuid");
    EXPECT_FALSE(read_evidence_json(bad_id));
}

TEST(EvidenceKey, IgnoresIdTimeAndShiftButNotContentOrTrack) {
    const auto e = test_support::line_evidence();
    const std::string key = evidence_key(kTrack, e);
    EXPECT_EQ(key.size(), 64u);
    auto other = test_support::line_evidence("00000000-0000-4000-8000-0000000000e2");
    other.created_at = "2027-01-01T00:00:00.000Z";
    other.gps_shift = gps_shift::GpsShift{0.001, 0.001};
    EXPECT_EQ(evidence_key(kTrack, other), key);
    // The two zeros differ in their bits, so the key must treat them as one value before it is
    // derived.
    other.rotation_deg = -0.0;
    EXPECT_EQ(evidence_key(kTrack, other), key);
    other.rotation_deg = 0.5;
    EXPECT_NE(evidence_key(kTrack, other), key);
    auto moved = e;
    // 1e-9 degrees of latitude is about a tenth of a millimetre, so coordinates are not rounded to
    // any useful distance before they enter the key.
    moved.marks[0].lat += 1e-9;
    EXPECT_NE(evidence_key(kTrack, moved), key);
    EXPECT_NE(evidence_key(*uuid::parse("00000000-0000-4000-8000-000000000011"), e), key);
}

TEST(ProposalEnvelope, PayloadCarriesTheSessionIdAfterTheId) {
    const auto p = test_support::line_evidence().payload(kNil);
    EXPECT_TRUE(payload_json(p).starts_with(R"({"id":"00000000-0000-4000-8000-0000000000e1",)"
                                            R"("session_id":"00000000-0000-0000-0000-000000000000","created_at":)"));
    // The streamed error() is evaluated only when the expectation fails, so it is not called on a
    // passing result.
    EXPECT_TRUE(validate_proposal_envelope(p, std::nullopt)) << validate_proposal_envelope(p, std::nullopt).error();
}

// One row of the table. The name becomes part of the test name, so it must be unique and hold only
// letters, digits and underscores.
struct EnvelopeCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(LineProposalPayload&);
    const char* error;  // empty: passes
};

class ProposalEnvelopeChecks : public ::testing::TestWithParam<EnvelopeCase> {};

// The unchanged payload passes, as the test above shows, so a refusal here comes from the row's
// change. Only one message comes back, which makes the order of the checks part of what is tested.
TEST_P(ProposalEnvelopeChecks, FirstFailedCheckIsReported) {
    auto p = test_support::line_evidence().payload(kNil);
    GetParam().change(p);
    auto r = validate_proposal_envelope(p, std::nullopt);
    if (std::string(GetParam().error).empty()) {
        EXPECT_TRUE(r) << r.error();
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), GetParam().error);
    }
}

// Limits come in pairs: 32 files pass and 33 do not, as with names of 255 and 256 characters and
// durations of 86400 and 86400.5 s. An offset of +01:00 is a well-formed timestamp and so gets
// another message than a plain word. The row with two faults shows that filenames are checked
// before the method. The mark at 100.5 s lies past the fixture's 100 s duration, and 2e-7 s is
// already too far from the landmark offset.
const EnvelopeCase kEnvelopeCases[] = {
    {"utc_offset_form", [](auto& p) { p.created_at = "2026-03-01T10:00:00.5+00:00"; }, ""},
    {"other_offset", [](auto& p) { p.created_at = "2026-03-01T10:00:00.5+01:00"; }, "created_at must use UTC"},
    {"a_word", [](auto& p) { p.created_at = "yesterday"; }, "created_at must be an RFC3339 timestamp"},
    {"no_files", [](auto& p) { p.filenames.clear(); }, "filenames must contain 1 to 32 basenames"},
    {"thirty_two_files", [](auto& p) { p.filenames.assign(32, "a.mp4"); }, ""},
    {"thirty_three_files", [](auto& p) { p.filenames.assign(33, "a.mp4"); }, "filenames must contain 1 to 32 basenames"},
    {"folder_in_name", [](auto& p) { p.filenames = {"DCIM/GX010123.MP4"}; }, "filenames must contain basenames only"},
    {"backslash", [](auto& p) { p.filenames = {"a\\b"}; }, "filenames must contain basenames only"},
    {"two_dots", [](auto& p) { p.filenames = {".."}; }, "filenames must contain basenames only"},
    {"empty_name", [](auto& p) { p.filenames = {""}; }, "filenames must contain basenames only"},
    {"name_of_255", [](auto& p) { p.filenames = {std::string(255, 'a')}; }, ""},
    {"name_of_256", [](auto& p) { p.filenames = {std::string(256, 'a')}; }, "filenames must contain basenames only"},
    {"a_whole_day", [](auto& p) { p.duration_s = 86400; }, ""},
    {"zero_duration", [](auto& p) { p.duration_s = 0; }, "duration_s must be finite and between 0 and 86400"},
    {"past_a_day", [](auto& p) { p.duration_s = 86400.5; }, "duration_s must be finite and between 0 and 86400"},
    {"nan_duration", [](auto& p) { p.duration_s = std::nan(""); }, "duration_s must be finite and between 0 and 86400"},
    {"gps_method", [](auto& p) { p.method = "gps"; }, "method must be landmark"},
    {"gps_method_after_files", [](auto& p) { p.method = "gps"; p.filenames.clear(); }, "filenames must contain 1 to 32 basenames"},
    {"one_anchor", [](auto& p) { p.reliability.anchors.resize(1); }, "at least two and at most twenty matched landmarks are required"},
    {"two_marks", [](auto& p) { p.marks.resize(2); }, "three to 20 painted-line marks are required"},
    {"mark_heading_360", [](auto& p) { p.marks[0].heading_deg = 360; }, "painted-line marks contain invalid evidence"},
    {"mark_after_end", [](auto& p) { p.marks[0].video_s = 100.5; }, "painted-line marks contain invalid evidence"},
    {"offset_off_by_2e7", [](auto& p) { p.marks[1].elapsed_s += 2e-7; }, "painted-line marks do not carry the landmark offset"},
    {"infinite_distance", [](auto& p) { p.distance_from_current_m = INFINITY; }, "distance_from_current_m must be finite"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProposalEnvelopeChecks, ::testing::ValuesIn(kEnvelopeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::library::line_correction
