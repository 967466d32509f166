/*
 * Checks how the values that a pushed edit replaced are found again. may_have_replaced decides
 * from revision numbers whether the cloud's history of a record is worth reading, versions_id
 * picks the id to ask for, read_versions fetches the list and previous_in finds the edit's entry
 * in it. previous_values does the work for a whole list of push results. The first tests call
 * plain functions; the PreviousValues tests use the fake cloud and its recorded requests to show
 * which reads took place.
 */
#include "sync/previous_values.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "sync/journal_fixture.hpp"

namespace velmora::sync_journal {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::RecordedRequest;
namespace exchange = library::exchange;

// The last four parameters are all strings in the order record id, group, type, edit id, which is
// not the field order of EditResult. Swapping two of them still compiles.
exchange::EditResult result(std::string outcome, std::optional<std::int64_t> revision, std::string record_id = "c1",
                            std::string group = "label", std::string type = "session", std::string edit_id = "e1") {
    return {std::move(edit_id), std::move(outcome), std::nullopt, std::move(type), std::move(record_id),
            std::move(group), nullptr, nullptr, revision};
}

// wire is the edit as it was sent, with the revision it was based on; applied_before counts the
// earlier edits that already raised the revision; reads is the expected answer.
struct ReplacedCase {
    std::string name;
    json wire;
    std::string outcome;
    std::optional<std::int64_t> revision;
    std::uint64_t applied_before;
    bool reads;
};

class MayHaveReplaced : public ::testing::TestWithParam<ReplacedCase> {};

TEST_P(MayHaveReplaced, TheRevisionJumpDecides) {
    const auto& c = GetParam();
    EXPECT_EQ(may_have_replaced(c.wire, result(c.outcome, c.revision), c.applied_before), c.reads);
}

// An applied edit raises the revision by one. From base 4 a result of 5 means nothing came
// between, while 6 means another change did and its value may have been replaced. With one earlier
// applied edit, 4 + 1 + 1 = 6 is expected again and no read is needed.
const json kBase4 = {{"base", {{"record_revision", 4}}}};

// A base that is missing, null, written as 4.0 or too large for a signed 64-bit integer leads to a
// read, since no jump can be worked out from it. The 4.0 case ends at revision 5, where a whole 4
// would need no read. With the largest base, adding 5 and 1 must not wrap around. A result that is
// lost or has no revision is not read at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, MayHaveReplaced,
    ::testing::Values(
        ReplacedCase{"six_after_four_reads", kBase4, "applied", 6, 0, true},
        ReplacedCase{"five_after_four_does_not", kBase4, "applied", 5, 0, false},
        ReplacedCase{"six_with_one_earlier_applied_does_not", kBase4, "applied", 6, 1, false},
        ReplacedCase{"adopted_counts_as_applied", kBase4, "adopted", 6, 0, true},
        ReplacedCase{"no_base_reads", json::object(), "applied", 1, 0, true},
        ReplacedCase{"a_null_base_revision_reads", {{"base", {{"record_revision", nullptr}}}}, "applied", 1, 0, true},
        ReplacedCase{"a_written_fraction_reads", json::parse(R"({"base": {"record_revision": 4.0}})"), "applied", 5, 0,
                     true},
        ReplacedCase{"a_base_at_two_to_the_63_reads",
                     json::parse(R"({"base": {"record_revision": 9223372036854775808}})"), "applied", 5, 0, true},
        ReplacedCase{"the_largest_base_does_not_overflow",
                     json::parse(R"({"base": {"record_revision": 9223372036854775807}})"), "applied",
                     std::numeric_limits<std::int64_t>::max(), 5, false},
        ReplacedCase{"a_negative_base", json::parse(R"({"base": {"record_revision": -3}})"), "applied", 0, 0, true},
        ReplacedCase{"without_revision_never", kBase4, "applied", std::nullopt, 0, false},
        ReplacedCase{"lost_never", kBase4, "lost", 9, 0, false}),
    [](const ::testing::TestParamInfo<ReplacedCase>& info) { return info.param.name; });

// For "label" the first entry has the wrong reason, the second another edit and the third another
// group, so the fourth is taken. The lookup for "e3" finds nothing and must also get past the last
// entry, which is a string.
TEST(PreviousIn, TheFirstEditOrRestoreEntryOfTheEditThatHoldsTheGroup) {
    const std::vector<json> entries = {
        json::parse(R"({"edit_id": "e1", "reason": "merge", "previous": {"label": {"value": "no"}}})"),
        json::parse(R"({"edit_id": "e2", "reason": "edit", "previous": {"label": {"value": "other"}}})"),
        json::parse(R"({"edit_id": "e1", "reason": "restore", "previous": {"class": {"value": "kz"}}})"),
        json::parse(R"({"edit_id": "e1", "reason": "restore", "previous": {"label": {"value": "yes", "stamp": {"edit_id": "x"}}}})"),
        json::parse(R"("not an object")"),
    };
    const auto found = previous_in(entries, "e1", "label");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->value, "yes");
    EXPECT_EQ(found->stamp, json::parse(R"({"edit_id": "x"})"));
    // An entry without a stamp still counts as found; its stamp is then null.
    EXPECT_EQ(previous_in(entries, "e1", "class")->stamp, nullptr);
    EXPECT_FALSE(previous_in(entries, "e3", "label"));
}

TEST(VersionsId, RecordKindsUseTheirCloudIds) {
    exchange::records::RecordAnswer answer;
    exchange::JournalEdit sent;
    sent.cloud_id = "cloud-of-edit";
    // For a driver the cloud id in the answer wins, then the one on the sent edit. The local
    // record id is not used. A session's record id is returned as it is, even with both cloud ids
    // present.
    EXPECT_EQ(versions_id(result("adopted", 1, "local", "create", "driver"), answer, &sent), "cloud-of-edit");
    answer.cloud_id = "cloud-of-answer";
    EXPECT_EQ(versions_id(result("adopted", 1, "local", "create", "driver"), answer, &sent), "cloud-of-answer");
    EXPECT_EQ(versions_id(result("applied", 1, "c1"), answer, &sent), "c1");
}

struct PreviousValues : testing::JournalFixture {
    std::unique_ptr<testing::Computer> here = computer();
};

TEST_F(PreviousValues, AVersionsReadRefusedMidAnswerHoldsBackTheRest) {
    // Shared with the route handler, so the test can read the number of requests afterwards.
    auto calls = std::make_shared<int>(0);
    fake.route("GET", "/sync/versions/:kind/:id", [calls](const RecordedRequest& r) {
        if (++*calls == 3) return FakeAnswer::json(401, {{"error", "again"}});
        const std::string id = r.path.substr(r.path.rfind('/') + 1);
        return FakeAnswer::json(200, {{"versions", {{{"edit_id", "e-" + id}, {"reason", "edit"},
                                                    {"previous", {{"label", {{"value", "was " + id}}}}}}}}});
    });
    std::vector<PushResult> results;
    std::vector<SentEdit> batch;
    for (int i = 1; i <= 5; ++i) {
        const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(i);
        results.push_back({result("applied", 9, id, "label", "session", "e-" + id), {}});
        exchange::JournalEdit edit;
        edit.edit_id = "e-" + id;
        // The sent edit has no base revision, so each of the five applied results needs a read.
        batch.push_back({edit, json::object(), "{}"});
    }
    // A result that needs no read keeps its entry after the failure.
    results.push_back({result("lost", 9, "r6", "label", "session", "e-r6"), {}});
    bool offline = false;
    bool unauthorized = false;
    const auto entries = previous_values(results, batch, here->client(), offline, unauthorized);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].value->value, "was 00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(entries[1].value->value, "was 00000000-0000-4000-8000-000000000002");
    // The third read is refused and the fourth and fifth are not attempted, yet all three are
    // marked unread. Entries line up with the results by index, so the lost one at index 5 keeps
    // its place and is not marked, as it needed no read.
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(entries[i].unread) << i;
    EXPECT_FALSE(entries[5].unread);
    EXPECT_TRUE(unauthorized);
    EXPECT_FALSE(offline);
    EXPECT_EQ(*calls, 3);
}

TEST_F(PreviousValues, AnAdoptedCreateTakesThePreviousValuesOfItsGroups) {
    fake.route("GET", "/sync/versions/:kind/:id", [](const RecordedRequest& r) {
        EXPECT_EQ(r.path, "/sync/versions/driver/c1000000-0000-4000-8000-000000000007");
        return FakeAnswer::json(200, json::parse(R"({"versions": [{"edit_id": "e1", "reason": "edit",
            "previous": {"name": {"value": "Old", "stamp": 3}, "bio": {"value": "Was"}, "unknown": {"value": 1}}}]})"));
    });
    exchange::records::RecordAnswer answer;
    // Capitals and braces on purpose: the route above expects the id in the path in plain lower
    // case.
    answer.cloud_id = "{C1000000-0000-4000-8000-000000000007}";
    answer.groups = json{{"name", {{"value", "New"}}}};
    std::vector<PushResult> results = {{result("adopted", 1, "local-7", "create", "driver"), answer},
                                       {result("applied", 1, "t1", "facts", "track_log_entry"), {}}};
    bool offline = false;
    bool unauthorized = false;
    const auto entries = previous_values(results, {}, here->client(), offline, unauthorized);
    // For an adopted create the old values go into the groups of the result's own answer, so its
    // entry stays empty.
    EXPECT_EQ(entries[0], PreviousEntry{});
    // "name" changes from "New" to the old value with its stamp. "bio" is added although the
    // answer did not hold it, with a null stamp, and the group "unknown" is left out.
    EXPECT_EQ(*results[0].answer.groups,
              json::parse(R"({"name": {"value": "Old", "stamp": 3}, "bio": {"value": "Was", "stamp": null}})"));
    // Track-log entries never read their versions.
    EXPECT_EQ(fake.requests().size(), 1u);
}

// Text that does not parse as a UUID gives no_list before any request is made, because slashes,
// dots or a question mark in it would change which address is asked. The urn:uuid form does parse
// and is rewritten in lower case without its prefix.
TEST_F(PreviousValues, AnIdFromTheCloudGoesIntoThePathOnlyAsACanonicalUuid) {
    for (const std::string id : {"../../users me", "..", "c1", "../../../evil/c1000000-0000-4000-8000-000000000007?q=1#"})
        EXPECT_EQ(read_versions(here->client(), "session", id).kind, VersionsRead::Kind::no_list) << id;
    EXPECT_TRUE(fake.requests().empty());
    read_versions(here->client(), "session", "urn:uuid:C1000000-0000-4000-8000-000000000007");
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].path, "/sync/versions/session/c1000000-0000-4000-8000-000000000007");
    EXPECT_EQ(read_versions(here->client(), "track_log_entry", "x").kind, VersionsRead::Kind::no_list);
    EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace velmora::sync_journal
