/*
 * Runs the sending half of the edit exchange against a test library: rows go into the journal, the
 * push functions read them back, and the tests compare what would go to the cloud. The `Push`
 * tests follow an edit from selection by scope and cursor, through batching, to the moment its
 * evidence and base stamp are frozen at the first send. That freeze is the state later steps
 * depend on: once the two columns are written, newer measurements must not alter them. The
 * `PushWire` tests need no database; they build `JournalEdit` values in memory and check the JSON
 * that `wire()` makes of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "library/edits/edits.hpp"
#include "library/journal/measurements.hpp"
#include "library/exchange/push.hpp"
#include "library/journal/server_images.hpp"
#include "base/time_text.hpp"
#include "support/journal_builder.hpp"
#include "support/journal_rows.hpp"
#include "support/library_test.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;
using test_support::edit_id_n;
using test_support::JournalRow;
using test_support::SessionRow;

// The two scopes differ in both URL and account, so an edit listed under the wrong one shows up in
// the comparison.
const Scope kScope{"https://cloud.example/api/v1", "user-1"};
const Scope kOther{"https://other.example/api/v1", "user-2"};
constexpr std::string_view kDevice = "device-this";

// Carries no measurement, so one found later in a row's frozen evidence must have come from the
// measurement stored in the library.
std::string evidence_text(std::int64_t wall, std::optional<std::int64_t> mono = std::nullopt,
                          std::optional<std::string> boot = std::nullopt) {
    return evidence_json(TimeEvidence{wall, mono, std::move(boot), std::nullopt});
}

class Push : public test_support::LibraryTest {
protected:
    // Without a cloud id the session exists on this computer only, and its edits have no record in
    // the cloud to be addressed to.
    std::string session(std::optional<std::string> cloud) {
        SessionRow row;
        row.cloud_id = std::move(cloud);
        return test_support::insert_session(conn(), row);
    }
    // Cursor 0 and limit 200 lie well outside the handful of rows a test inserts, so neither
    // narrows the answer and only the scope decides.
    std::vector<std::string> ids_for(const Scope& scope) {
        auto edits = edits_for_push(conn(), scope, 0, 200);
        EXPECT_TRUE(edits) << edits.error().text();
        std::vector<std::string> out;
        for (const auto& e : *edits) out.push_back(e.edit_id);
        return out;
    }
    // For tests with a single edit in the journal. Each call reads the row afresh, so a second
    // call sees the columns that a freeze has written in between.
    JournalEdit only(const Scope& scope) {
        auto edits = edits_for_push(conn(), scope, 0, 200);
        EXPECT_TRUE(edits && edits->size() == 1);
        return edits->front();
    }
    // Marks a session as known to the scope's cloud by storing one image for it; the group and
    // value of that image play no part in the test that uses it.
    void hold(const Scope& scope, std::string_view cloud_id) {
        ASSERT_TRUE(store_server_image(conn(), scope, "session", cloud_id, cloud_id, "class", "ok", nullptr, 1));
    }
    std::string column(std::string_view name, std::string_view edit_id) {
        return test_support::journal_column(conn(), name, edit_id);
    }
};

TEST_F(Push, EditsBelongToTheScopeThatBoundThemOrHoldsTheirSession) {
    const auto bound = session("c-bound");
    const auto held_elsewhere = session("c-other");
    const auto unheld = session("c-free");
    const auto local_only = session(std::nullopt);
    hold(kOther, "c-other");
    // Row 1 is bound to a scope outright. The others have none, so what is known of their session
    // decides: `c-other` is held by `kOther`, `c-free` by nobody, and the last session has no
    // cloud id.
    test_support::insert_journal_row(conn(), {.edit_id = edit_id_n(1), .session_id = bound, .scope = kScope});
    test_support::insert_journal_row(conn(), {.edit_id = edit_id_n(2), .session_id = held_elsewhere});
    test_support::insert_journal_row(conn(), {.edit_id = edit_id_n(3), .session_id = unheld});
    test_support::insert_journal_row(conn(), {.edit_id = edit_id_n(4), .session_id = local_only});

    // Edit 3 appears in both answers because no cloud is known to hold its session, so either may
    // be tried. Edit 2 is kept from `kScope`, and edit 4 is in neither list because its session
    // has no cloud id.
    EXPECT_EQ(ids_for(kScope), (std::vector<std::string>{edit_id_n(1), edit_id_n(3)}));
    EXPECT_EQ(ids_for(kOther), (std::vector<std::string>{edit_id_n(2), edit_id_n(3)}));

    // An unbound edit carries the pass's scope in the answer only.
    auto edits = edits_for_push(conn(), kScope, 0, 200);
    ASSERT_TRUE(edits);
    EXPECT_EQ(edits->back().scope, kScope);
    // The row still holds SQL NULL, so merely listing an edit does not bind it and another scope
    // can still pick it up.
    EXPECT_EQ(column("base_url", edit_id_n(3)), "NULL");
}

TEST_F(Push, SequenceOrderAfterTheCursorUpToTheLimit) {
    const auto s = session("c1");
    std::vector<std::int64_t> seqs;
    for (int i = 1; i <= 5; ++i)
        seqs.push_back(test_support::insert_journal_row(conn(), {.edit_id = edit_id_n(i), .session_id = s}));
    // The cursor is exclusive: `seqs[1]` belongs to edit 2, so reading starts at edit 3, and the
    // limit of 2 leaves edit 5 for a later pass.
    auto edits = edits_for_push(conn(), kScope, seqs[1], 2);
    ASSERT_TRUE(edits);
    ASSERT_EQ(edits->size(), 2u);
    EXPECT_EQ((*edits)[0].edit_id, edit_id_n(3));
    EXPECT_EQ((*edits)[1].edit_id, edit_id_n(4));
}

// A batch takes edits while their wire texts together stay within the byte limit: exactly the
// limit still goes, one byte over it ends the batch there with more to send, and the first edit
// goes even when it alone is over the limit.
TEST_F(Push, ABatchFillsUpToItsByteLimitAndAlwaysTakesItsFirstEdit) {
    const auto s = session("c1");
    // Values of 100, 200 and 300 characters give the three wire texts different lengths, so a sum
    // over the wrong edits would not match by chance.
    for (int i = 1; i <= 3; ++i)
        test_support::insert_journal_row(conn(), {.edit_id = edit_id_n(i), .session_id = s,
                                                  .value = json(std::string(static_cast<std::size_t>(100 * i), 'x')).dump()});
    // The unlimited batch serves to measure the wire texts. The limits below are derived from
    // these sizes, so the test holds whatever the JSON around the values adds.
    auto whole = prepare_push_batch(conn(), kScope, kDevice, 0, 200, SIZE_MAX);
    ASSERT_TRUE(whole) << whole.error().text();
    ASSERT_EQ(whole->edits.size(), 3u);
    EXPECT_FALSE(whole->more);
    std::vector<std::size_t> sizes;
    for (const auto& e : whole->edits) sizes.push_back(e.wire_text.size());
    const std::size_t two = sizes[0] + sizes[1], three = two + sizes[2];

    struct Case {
        std::size_t limit, edits;
        bool more;
    };
    // With sizes of 300, 400 and 500, say, the limits are 1200, 1199, 700, 699 and 1. They admit
    // 3, 2, 2, 1 and 1 edits; in the last case the first edit is over the limit by itself and goes
    // anyway.
    for (const Case& c : {Case{three, 3, false}, Case{three - 1, 2, true}, Case{two, 2, true}, Case{two - 1, 1, true},
                          Case{1, 1, true}}) {
        auto batch = prepare_push_batch(conn(), kScope, kDevice, 0, 200, c.limit);
        ASSERT_TRUE(batch) << batch.error().text();
        std::size_t bytes = 0;
        for (const auto& e : batch->edits) bytes += e.wire_text.size();
        EXPECT_EQ(batch->edits.size(), c.edits) << "limit " << c.limit;
        EXPECT_EQ(batch->more, c.more) << "limit " << c.limit;
        // A batch of one may exceed its limit, as with limit 1, so the bound is checked just for
        // larger batches.
        if (c.edits > 1) {
            EXPECT_LE(bytes, c.limit);
        }
        // Ids count from 1 without a gap, which shows that a batch is cut at its end and does not
        // skip a large edit to fit a later one.
        for (std::size_t i = 0; i < batch->edits.size(); ++i)
            EXPECT_EQ(batch->edits[i].edit.edit_id, edit_id_n(static_cast<std::int64_t>(i) + 1)) << "in order";
    }
}

TEST_F(Push, UnreadableColumnsUseTheirFallbacks) {
    const auto s = session("c1");
    // Each column fails in its own way: the value and base are no JSON, the evidence is valid JSON
    // but an array, and the stamp breaks off after its brace.
    test_support::insert_journal_row(conn(), {.edit_id = edit_id_n(1), .session_id = s, .value = "{not json",
                                              .evidence = "[]", .base = "nope", .sent_base_stamp = "{"});
    // The damaged row is still handed out. The value reads as JSON null, the evidence as its
    // default, and the two optional fields as absent, while the cloud id, which comes from the
    // session, is unaffected.
    const auto e = only(kScope);
    EXPECT_TRUE(e.value.is_null());
    EXPECT_EQ(e.evidence, TimeEvidence{});
    EXPECT_FALSE(e.base);
    EXPECT_FALSE(e.sent_base_stamp);
    EXPECT_EQ(e.cloud_id, "c1");
}

TEST_F(Push, AFirstSendWithNothingToBaseOnFreezesTheTextNullAndTwoSendsFreezeOnce) {
    const auto s = session("c1");
    test_support::insert_journal_row(conn(), {.edit_id = edit_id_n(1), .session_id = s, .evidence = evidence_text(5000)});
    // Taken at wall time 5000, the same as the edit's evidence, with server time 9000.
    ASSERT_TRUE(journal::store_measurement(conn(), journal::Measurement{9000, 5000, std::nullopt, std::nullopt}));
    auto e = only(kScope);
    ASSERT_TRUE(freeze_first_send(conn(), e, kDevice));
    // This is the JSON text `null`, not SQL NULL, which `column` reports as `NULL`. The difference
    // separates an edit sent with no base from one that was not sent yet.
    EXPECT_EQ(column("sent_base_stamp", edit_id_n(1)), "null");
    const std::string frozen = column("sent_evidence", edit_id_n(1));
    const auto measured = journal::parse_evidence(frozen)->measurement;
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->server_ms, 9000);
    // The freeze also updates the edit passed in, so the caller can build the wire form without
    // reading the row again. The optional is engaged and holds JSON null.
    ASSERT_TRUE(e.sent_base_stamp);
    EXPECT_TRUE(e.sent_base_stamp->is_null());

    // A newer measurement changes nothing of what was frozen.
    ASSERT_TRUE(journal::store_measurement(conn(), journal::Measurement{1, 5000, std::nullopt, std::nullopt}));
    // Read again from the journal, as a later pass would do, so the second freeze has to recognise
    // the stored columns and leave them alone.
    auto again = only(kScope);
    ASSERT_TRUE(freeze_first_send(conn(), again, kDevice));
    EXPECT_EQ(column("sent_evidence", edit_id_n(1)), frozen);
    EXPECT_EQ(again.sent_evidence, e.sent_evidence);
    EXPECT_EQ(again.sent_base_stamp, e.sent_base_stamp);
}

// Two edits of one group on the same boot: the first sent with M1; a newer M2 would put the
// second at or before the first, so it takes M1 when M1 puts it after the first.
TEST_F(Push, OrderRepairWithTheEarlierMeasurement) {
    test_support::sign_in(conn(), kScope);
    const auto s = session("c1");
    // The measurement ties server time 100'000 to monotonic 1'000. The first edit has that same
    // monotonic time, so its cloud time is 100'000 + (1'000 - 1'000) = 100'000.
    const journal::Measurement m1{100'000, 50'000, 1'000, "boot"};
    ASSERT_TRUE(store_measurement(conn(), m1));
    auto first = edits::record_edit(conn(), s, "label", "a", TimeEvidence{50'000, 1'000, "boot", std::nullopt});
    ASSERT_TRUE(first);
    auto e1 = only(kScope);
    ASSERT_TRUE(freeze_first_send(conn(), e1, kDevice));
    ASSERT_EQ(cloud_time_ms(*e1.sent_evidence), 100'000);

    // One newer measurement, and the cloud time the second edit should be sent with while the
    // first edit remains frozen at 100'000.
    struct Case {
        const char* name;
        journal::Measurement m2;
        std::optional<std::int64_t> monotonic;  // the second edit's, when not the journaled one
        std::int64_t expected_cloud_time;
    };
    const Case cases[] = {
        // M2 puts the second edit (mono 1'010) at 99'010, before the first; M1 puts it at 100'010.
        {"M1 puts it after", {99'000, 50'000, 1'000, "boot"}, std::nullopt, 100'010},
        // At mono 1'000, M1 puts it at the first edit's 100'000, not after: M2 stays.
        {"M1 does not help", {99'990, 50'000, 1'000, "boot"}, 1'000, 99'990},
        // M2 already puts it after the first.
        {"M2 is later", {200'000, 50'000, 1'000, "boot"}, std::nullopt, 200'010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case stores its own M2 and second edit. Rolling back to the savepoint returns the
        // library to the first edit and M1, so no case sees the measurement of the one before.
        auto sp = conn().savepoint("one_case");
        ASSERT_TRUE(sp);
        ASSERT_TRUE(store_measurement(conn(), c.m2));
        auto second = edits::record_edit(conn(), s, "label", "b", TimeEvidence{50'010, 1'010, "boot", std::nullopt});
        ASSERT_TRUE(second);
        // The first edit is still in the journal, so the cursor starts at its sequence number to
        // leave the second as the only result.
        auto edits = edits_for_push(conn(), kScope, e1.seq, 10);
        ASSERT_TRUE(edits && edits->size() == 1);
        // Changes the copy in memory, not the row. With 1'000 in place of 1'010 the second edit
        // ties with the first under M1, and a tie does not count as after it.
        if (c.monotonic) (*edits)[0].evidence.monotonic_ms = c.monotonic;
        auto sent = evidence_to_send(conn(), (*edits)[0]);
        ASSERT_TRUE(sent && *sent);
        EXPECT_EQ(cloud_time_ms(**sent), c.expected_cloud_time);
        ASSERT_TRUE(sp->rollback());
    }
}

TEST_F(Push, AnEarlierEditStillWaitingNamesThisComputerAsTheBase) {
    test_support::sign_in(conn(), kScope);
    const auto s = session("c1");
    auto first =
        edits::record_edit(conn(), s, "label", "a", TimeEvidence{10'000, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(first);
    auto e1 = only(kScope);
    // After the freeze the first edit is sent but unanswered, so the cloud's image cannot name it
    // yet and the base has to come from the journal.
    ASSERT_TRUE(freeze_first_send(conn(), e1, kDevice));
    auto second =
        edits::record_edit(conn(), s, "label", "b", TimeEvidence{20'000, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(second);
    auto edits = edits_for_push(conn(), kScope, e1.seq, 10);
    ASSERT_TRUE(edits && edits->size() == 1);
    auto stamp = base_stamp_to_send(conn(), (*edits)[0], kDevice);
    ASSERT_TRUE(stamp);
    // No measurement exists here, so the time is the first edit's own wall time: 10'000 ms is ten
    // seconds after the epoch.
    EXPECT_EQ(*stamp, (json{{"edit_device", kDevice}, {"edit_id", *first}, {"edit_time", "1970-01-01T00:00:10.000Z"}}));
}

TEST_F(Push, TheCloudsImageOfAnEarlierEditOfThisComputerIsACandidate) {
    const auto s = session("c1");
    const json own{{"edit_device", kDevice}, {"edit_id", edit_id_n(1)}, {"edit_time", "2024-01-01T00:00:00.000Z"}};
    // The id is smaller than the pushed edit's and the time is later than in `own`, yet the stamp
    // must not be used, since it comes from another device.
    const json later_other{{"edit_device", "other"}, {"edit_id", edit_id_n(1)}, {"edit_time", "2025-01-01T00:00:00.000Z"}};
    const json own_but_later_id{{"edit_device", kDevice}, {"edit_id", edit_id_n(9)}, {"edit_time", "2024-01-01T00:00:00.000Z"}};
    const struct {
        const char* name;
        json image_stamp;
        json expected;
    } cases[] = {
        {"own earlier edit", own, own},
        {"another device", later_other, nullptr},
        {"an id not smaller than the edit's", own_but_later_id, nullptr},
    };
    // Id 5 lies between the ids 1 and 9 in the stamps, so one counts as earlier than this edit and
    // the other does not.
    test_support::insert_journal_row(conn(), {.edit_id = edit_id_n(5), .session_id = s, .scope = kScope});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store_server_image(conn(), kScope, "session", "c1", "c1", "label", "v", c.image_stamp, 1));
        auto stamp = base_stamp_to_send(conn(), only(kScope), kDevice);
        ASSERT_TRUE(stamp);
        // Where the image does not qualify, the call still succeeds and yields JSON null, meaning
        // there is nothing to base the edit on.
        EXPECT_EQ(*stamp, c.expected);
    }
}

TEST_F(Push, NotingAPushErrorOnAGoneEditSucceeds) {
    const auto s = session("c1");
    test_support::insert_journal_row(conn(), {.edit_id = edit_id_n(1), .session_id = s});
    // The missing id comes first, so the test also shows that the edits after it still get their
    // error text.
    const std::vector<std::string> ids{edit_id_n(9), edit_id_n(1)};
    ASSERT_TRUE(note_push_error(conn(), ids, "timed out"));
    EXPECT_EQ(column("last_error", edit_id_n(1)), "timed out");
}

// ---- the wire form

JournalEdit edit_with(std::optional<json> base, std::optional<json> sent_stamp) {
    // The defaults describe a session edit that is linked to the cloud and was not sent yet; tests
    // overwrite the fields that matter to them.
    JournalEdit e;
    e.edit_id = edit_id_n(1);
    e.session_id = "local";
    e.cloud_id = "c1";
    e.group_name = "label";
    e.value = "v";
    e.evidence = TimeEvidence{1000, std::nullopt, std::nullopt, std::nullopt};
    e.scope = kScope;
    e.record_type = "session";
    e.base = std::move(base);
    e.sent_base_stamp = std::move(sent_stamp);
    return e;
}

json base_in(const Scope& scope, std::optional<json> revision, json stamp) {
    // With no revision given, the key is left out altogether. The wire form has to turn that
    // absence into an explicit null.
    json b{{"scope", {{"base_url", scope.base_url}, {"account_user_id", scope.account_user_id}}}, {"stamp", stamp}};
    if (revision) b["record_revision"] = *revision;
    return b;
}

TEST(PushWire, TheBaseKey) {
    const json stamp{{"edit_device", "x"}, {"edit_id", edit_id_n(0)}, {"edit_time", "2024-01-01T00:00:00.000Z"}};
    // A base counts for its revision only within its own scope, because revision 7 of one cloud
    // means nothing to another. A frozen stamp is sent in either case, so a foreign base with a
    // frozen stamp gives a null revision beside that stamp.
    const struct {
        const char* name;
        std::optional<json> base;
        // Absent means nothing was frozen; JSON null means the edit was frozen with nothing to
        // base it on.
        std::optional<json> sent_stamp;
        std::optional<json> expected;  // none: no "base"
    } cases[] = {
        {"no base, nothing frozen", std::nullopt, std::nullopt, std::nullopt},
        {"base in scope", base_in(kScope, 7, stamp), std::nullopt, json{{"record_revision", 7}, {"stamp", stamp}}},
        {"base in scope without revision", base_in(kScope, std::nullopt, stamp), std::nullopt,
         json{{"record_revision", nullptr}, {"stamp", stamp}}},
        {"other scope, frozen null", base_in(kOther, 7, stamp), json(nullptr), std::nullopt},
        {"other scope, frozen stamp", base_in(kOther, 7, stamp), stamp,
         json{{"record_revision", nullptr}, {"stamp", stamp}}},
        {"frozen stamp wins over the base's", base_in(kScope, 3, json(nullptr)), stamp,
         json{{"record_revision", 3}, {"stamp", stamp}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto wire = edit_with(c.base, c.sent_stamp).wire();
        ASSERT_TRUE(wire);
        if (c.expected) {
            EXPECT_EQ(wire->at("base"), *c.expected);
        } else {
            // The key must be missing, not present with a null value.
            EXPECT_FALSE(wire->contains("base")) << wire->dump();
        }
    }
}

TEST(PushWire, TheThreeShapes) {
    auto session_edit = edit_with(std::nullopt, std::nullopt);
    session_edit.delete_base = json{{"own_edit_ids", json::array()}, {"record_revision", nullptr}};
    // Differs from the edit's own evidence (2000 against 1000), so the `wall_ms` in the text below
    // proves that frozen evidence takes precedence.
    session_edit.sent_evidence = TimeEvidence{2000, 5, "boot", journal::Measurement{9, 8, 7, "boot"}};
    // Compares the whole text, so an added, dropped or reordered key fails the test too. Keys are
    // expected in alphabetical order.
    EXPECT_EQ(json_text::dump(*session_edit.wire()),
              R"({"delete_base":{"own_edit_ids":[],"record_revision":null},"edit_id":")" + edit_id_n(1) +
                  R"(","group":"label","record_id":"c1","record_type":"session","time":{"boot_id":"boot",)"
                  R"("measurement":{"boot_id":"boot","monotonic_ms":7,"server_ms":9,"wall_ms":8},"monotonic_ms":5,)"
                  R"("wall_ms":2000},"value":"v"})");

    auto lap_edit = edit_with(std::nullopt, std::nullopt);
    // The journal keeps the lap's id inside the group name. On the wire the two are split: the
    // group is `lap_role`, the record id is `lap-7`, and the session's cloud id moves to
    // `session_id`.
    lap_edit.group_name = "lap_role:lap-7";
    lap_edit.lap_id = "lap-7";
    lap_edit.record_type = "lap";
    EXPECT_EQ(json_text::dump(*lap_edit.wire()),
              R"({"edit_id":")" + edit_id_n(1) +
                  R"(","group":"lap_role","lap":null,"record_id":"lap-7","record_type":"lap","session_id":"c1",)"
                  R"("time":{"boot_id":null,"measurement":null,"monotonic_ms":null,"wall_ms":1000},"value":"v"})");
    // Once the lap is known, its figures replace the null seen above. The missing third field is
    // written as a null `file_start_ms` and not left out.
    lap_edit.lap = journal::laps::FeedLap{3, 61'000, std::nullopt, 9};
    EXPECT_EQ(lap_edit.wire()->at("lap"),
              (json{{"lap_count", 9}, {"lap_number", 3}, {"lap_time_ms", 61'000}, {"file_start_ms", nullptr}}));

    auto record_edit = edit_with(std::nullopt, std::nullopt);
    // A people record belongs to no session, so its own `record_id` has to be enough to address
    // it.
    record_edit.session_id.reset();
    record_edit.cloud_id.reset();
    record_edit.record_id = "driver-1";
    record_edit.record_type = "driver";
    record_edit.group_name = "name";
    const auto wire = record_edit.wire();
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->at("record_id"), "driver-1");
    EXPECT_EQ(wire->at("record_type"), "driver");

    // A session edit without a cloud id has no record id to send, so there is no wire form at all.
    auto unlinked = edit_with(std::nullopt, std::nullopt);
    unlinked.cloud_id.reset();
    EXPECT_FALSE(unlinked.wire());
}

TEST(PushWire, JournalTimeText) {
    EXPECT_EQ(time_text::ms_to_rfc3339(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(time_text::ms_to_rfc3339(1), "1970-01-01T00:00:00.001Z");
    // This is one millisecond past the last instant with a four-digit year; the result falls back
    // to the epoch, not to a five-digit year.
    EXPECT_EQ(time_text::ms_to_rfc3339(253'402'300'800'000), "1970-01-01T00:00:00.000Z");  // year 10000
    // One millisecond before year 0 starts. Negative years are still written out, so the fallback
    // above does not apply here.
    EXPECT_EQ(time_text::ms_to_rfc3339(-62'167'219'200'001), "-0001-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace velmora::library::exchange
