// The age answers of drivers and the erasing of what a younger group may not hold.
#include <gtest/gtest.h>

#include "library/edits/driver_age.hpp"
#include "library/people/people_records.hpp"
#include "support/case_names.hpp"
#include "support/journal_builder.hpp"
#include "support/journal_rows.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::driver_age {
namespace {

using driver_privacy::AgeGroup;
using nlohmann::json;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";
// The helpers below write kCloud and "u" into their rows, so the scope has to name the same pair
// for the lookups to find them.
const Scope kScope{std::string(kCloud), "u"};
// Ages are worked out against this fixed day and not the clock, so the expected groups do not
// shift as time passes.
constexpr CalendarDate kToday{2026, 6, 1};

TEST(ReadDate, TrimsUnicodeBlanksAndRefusesOtherForms) {
    EXPECT_EQ(read_date(" \u00a02010-05-17\t"), (CalendarDate{2010, 5, 17}));
    // Month and day need two digits here, and 2010-02-30 has the right form but is no real day.
    // The result is nullopt in each case, also for empty text.
    for (const char* bad : {"2010-5-17", "17.05.2010", "2010-02-30", ""}) EXPECT_EQ(read_date(bad), std::nullopt) << bad;
}

// The parameters start with the group, while StoredAnswer starts with the date of birth; the
// reordering happens in the return.
StoredAnswer stored(std::optional<AgeGroup> group, std::optional<CalendarDate> born = {}, bool confirmed = false) {
    return {born, group, confirmed};
}
// A Given is absent, null or a value. No group becomes absent, which leaves the stored one alone,
// and the date of birth keeps its default.
AgeAnswer answer(std::optional<AgeGroup> group, bool tick = false) {
    AgeAnswer a;
    a.age_group = group ? Given<AgeGroup>::of(*group) : Given<AgeGroup>::absent();
    a.guardian_confirmed = tick;
    return a;
}

TEST(PlanAnswer, LoweringAnAdultToUnder14NeedsTheTickAndThenErasesEverything) {
    // The same change is planned twice. Without the tick there is no plan, only the message; with
    // it, the plan carries the flags that erase_local takes later.
    const auto refused = plan_answer(stored(AgeGroup::Adult), answer(AgeGroup::Under14), kToday);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Tick the box for a driver under 14 to save.");
    const auto plan = plan_answer(stored(AgeGroup::Adult), answer(AgeGroup::Under14, true), kToday).value();
    EXPECT_TRUE(plan.lowered);
    EXPECT_TRUE(plan.now_under_14);
    // No date of birth was given, so the JSON has no key for it.
    EXPECT_EQ(plan.value.dump(), R"({"age_group":"under_14","guardian_confirmed":true})");
}

TEST(PlanAnswer, AnUnknownGroupBeforeCountsAsAdult) {
    const auto plan = plan_answer(stored(std::nullopt), answer(AgeGroup::From14To17), kToday).value();
    // With no known group the driver is treated as an adult, so 14 to 17 is a step down and values
    // get erased. now_under_14 stays false, which keeps the two kinds of lowering apart.
    EXPECT_TRUE(plan.lowered);
    EXPECT_FALSE(plan.now_under_14);
    const auto up = plan_answer(stored(AgeGroup::From14To17), answer(AgeGroup::Adult), kToday).value();
    EXPECT_FALSE(up.lowered);
}

TEST(PlanAnswer, ResendingTheStoredAnswerChangesNothing) {
    const auto plan = plan_answer(stored(AgeGroup::Adult), answer(AgeGroup::Adult), kToday).value();
    EXPECT_FALSE(plan.changed);
    // Having no stored answer at all is different from having the same one, so this first answer
    // does count as a change.
    EXPECT_TRUE(plan_answer(std::nullopt, answer(AgeGroup::Adult), kToday).value().changed);
}

TEST(PlanAnswer, AnAlreadyUnder14DriverNeedsNoTickAndKeepsItsConfirmation) {
    const auto kept = plan_answer(stored(AgeGroup::Under14, {}, true), answer(AgeGroup::Under14), kToday).value();
    // The answer came without a tick, yet the stored confirmation is kept: a missing tick does not
    // withdraw it. The next case shows that a tick can still add one later.
    EXPECT_EQ(kept.value["guardian_confirmed"], true);
    const auto taken = plan_answer(stored(AgeGroup::Under14), answer(AgeGroup::Under14, true), kToday).value();
    EXPECT_EQ(taken.value["guardian_confirmed"], true);
}

TEST(PlanAnswer, ADateOfBirthMustAgreeWithTheGroup) {
    AgeAnswer a = answer(AgeGroup::Adult);
    a.date_of_birth = Given<CalendarDate>::of({2000, 1, 1});
    // Born on 2000-01-01, the driver is 26 on kToday. That agrees with Adult and contradicts 14 to
    // 17, so the second answer is refused and the date does not silently win.
    EXPECT_TRUE(plan_answer(stored(std::nullopt), a, kToday));
    a.age_group = Given<AgeGroup>::of(AgeGroup::From14To17);
    EXPECT_EQ(plan_answer(stored(std::nullopt), a, kToday).error(), "The age group does not match the date of birth.");
}

TEST(PlanAnswer, ClearingTheDateKeepsTheGroupAndAStoredDateDecidesTheGroup) {
    AgeAnswer clear;
    // null asks for the date to be cleared, unlike an absent one, which leaves it stored.
    clear.date_of_birth = Given<CalendarDate>::null();
    const auto plan = plan_answer(stored(AgeGroup::Adult, CalendarDate{2000, 1, 1}), clear, kToday).value();
    EXPECT_EQ(plan.group, AgeGroup::Adult);
    EXPECT_EQ(plan.date_of_birth, std::nullopt);

    // Stored "adult" with a date that now gives 15.
    const auto from_date = plan_answer(stored(AgeGroup::Adult, CalendarDate{2011, 1, 1}), AgeAnswer{}, kToday).value();
    EXPECT_EQ(from_date.group, AgeGroup::From14To17);
    EXPECT_FALSE(from_date.lowered);
}

// GoogleTest builds a new fixture for each test, so each starts with its own library. The member
// order matters: lib is opened inside dir and conn refers into lib, and destruction in reverse
// order ends the library before its directory.
class DriverAgeStore : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    journal::TimeEvidence evidence{1'700'000'000'000, {}, {}, {}};

    void driver(std::string id, test_support::Columns more) {
        test_support::insert_driver(conn, kCloud, "u", id, "Driver", more);
    }
    // A deleted reading is still a row, with deleted set to 1.
    void reading(std::string id, std::string driver, std::string on, std::int64_t deleted = 0) {
        test_support::insert_row(conn, "driver_weight_readings",
                                 {{"id", id}, {"base_url", std::string(kCloud)}, {"account_user_id", std::string("u")},
                                  {"driver_id", driver}, {"recorded_on", on}, {"weight_kg", 70.0}, {"deleted", deleted}});
    }
    void setup_weight(std::string session, double kg) {
        test_support::insert_row(conn, "session_setups", {{"id", "setup-" + session}, {"session_id", session}, {"driver_weight_kg", kg}});
    }
    // -1 stands for a query that gave no value, so it cannot pass for an expected count of 0.
    std::int64_t count(std::string_view sql) { return test_support::sql_value<std::int64_t>(conn, sql).value_or(-1); }
};

TEST_F(DriverAgeStore, CountsWhatIsStoredOfTheBodyValues) {
    driver("d1", {{"height_cm", std::int64_t{170}}, {"photo_url", std::string("   ")}, {"bio", std::string("\t")}});
    reading("w1", "d1", "2024-01-01");
    reading("w2", "d1", "2024-01-02", 1);
    test_support::insert_session(conn, "s1", {{"driver_id", std::string("d1")}});
    test_support::insert_session(conn, "s2", {{"driver_id", std::string("d1")}});
    setup_weight("s1", 72.0);
    const auto counts = body_value_counts(conn, kScope, "d1").value();
    // The photo of three spaces counts as empty, but the bio of a single tab counts as present.
    // The deleted reading w2 is left out, and so is s2, which has no setup weight, giving 1 and 1.
    EXPECT_EQ(counts, (BodyValueCounts{true, false, true, 1, 1})) << "only spaces are trimmed";
    // An unknown driver gives empty counts, not an error.
    EXPECT_EQ(body_value_counts(conn, kScope, "nobody").value(), BodyValueCounts{});
}

TEST_F(DriverAgeStore, LoweringToUnder14ErasesBodyValuesPhotoAndBioEverywhere) {
    test_support::sign_in(conn, kScope);
    driver("d1", {{"height_cm", std::int64_t{170}}, {"photo_url", std::string("http://p")},
                  {"age_group", std::string("adult")}});
    reading("w1", "d1", "2024-01-01");
    reading("w2", "d1", "2024-01-02", 1);
    test_support::insert_session(conn, "s1", {{"driver_id", std::string("d1")}});
    test_support::insert_session(conn, "s2", {{"driver_id", std::string("d1")},
                                              {"deleted_at", std::string("2024-01-01T00:00:00.000Z")}});
    setup_weight("s1", 72.0);
    setup_weight("s2", 73.0);
    // The journal row of the driver's creation carries its own copy of the height, which would
    // survive if only the drivers row were cleared.
    test_support::JournalRow create;
    create.edit_id = test_support::edit_id_n(1);
    create.record_type = "driver";
    create.record_id = "d1";
    create.group = "create";
    create.value = R"({"bio":null,"height_cm":170,"name":{"first_name":"D"}})";
    create.scope = kScope;
    const auto seq = test_support::insert_journal_row(conn, create);

    // The stored answer is read first because the plan compares against it; recording the new one
    // overwrites the old group. The erase then takes both flags from the plan.
    const auto stored_before = stored_answer(conn, kScope, "d1").value();
    const auto plan = plan_answer(stored_before, answer(AgeGroup::Under14, true), kToday).value();
    ASSERT_TRUE(record_answer(conn, kScope, "d1", plan, evidence));
    ASSERT_TRUE(erase_local(conn, kScope, "d1", plan.lowered, plan.now_under_14, evidence));

    const auto d = people::driver(conn, kScope, "d1").value().value();
    EXPECT_EQ(d.height_cm, std::nullopt);
    EXPECT_EQ(d.photo_url, std::nullopt);
    EXPECT_EQ(d.age_group, "under_14");
    EXPECT_EQ(count("SELECT count(*) FROM driver_weight_readings"), 0) << "deleted readings too";
    EXPECT_EQ(count("SELECT count(*) FROM session_setups WHERE driver_weight_kg IS NOT NULL"), 0)
        << "trashed sessions too";
    // The row is edited in place: the height turns into null, the other keys stay, and the
    // unchanged seq below shows that it keeps its position in the journal.
    EXPECT_EQ(test_support::journal_column(conn, "value", create.edit_id),
              R"({"bio":null,"height_cm":null,"name":{"first_name":"D"}})");
    EXPECT_EQ(test_support::journal_column(conn, "seq", create.edit_id), std::to_string(seq));
    // A height was stored, so clearing it is also journaled as a separate row whose value is the
    // JSON text null.
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_type = 'driver' AND group_name = 'height_cm' "
                    "AND value = 'null'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_type = 'driver' AND group_name = 'bio'"), 0)
        << "nothing was stored there";
}

TEST_F(DriverAgeStore, LoweringTo14To17KeepsPhotoAndBio) {
    driver("d1", {{"height_cm", std::int64_t{170}}, {"bio", std::string("Fast")}, {"age_group", std::string("adult")}});
    // The flags are lowered = true and now_under_14 = false: body values go, while photo and bio
    // are erased only for a driver under 14.
    ASSERT_TRUE(erase_local(conn, kScope, "d1", true, false, evidence));
    const auto d = people::driver(conn, kScope, "d1").value().value();
    EXPECT_EQ(d.height_cm, std::nullopt);
    EXPECT_EQ(d.bio, "Fast");
}

TEST_F(DriverAgeStore, AFailedEraseLeavesTheDriverItsReadingsAndSessionsAsTheyWere) {
    driver("d1", {{"height_cm", std::int64_t{170}}, {"bio", std::string("Fast")}, {"age_group", std::string("adult")}});
    reading("w1", "d1", "2024-01-01");
    test_support::insert_session(conn, "s1", {{"driver_id", std::string("d1")}});
    setup_weight("s1", 72.0);
    const auto state = [&] {
        // Journal and table rows go into one list, so a single comparison notices a change in
        // either.
        auto out = test_support::journal_state(conn);
        for (std::string_view t : {"drivers", "driver_weight_readings"})
            for (auto& row : test_support::table_rows(conn, t)) out.push_back(row);
        return out;
    };
    const auto before = state();
    // Each round makes one later statement fail: the first, then the second, and so on. A failed
    // round must leave the rows as before, so the next one starts from the same state. The loop
    // ends when fail_at lies beyond the last statement and the erase succeeds.
    for (int fail_at = 0;; ++fail_at) {
        int seen = 0;
        conn.set_fault_hook([&](std::string_view) -> std::optional<std::string> {
            // Returning a text makes the statement fail with it; nullopt lets it run.
            return seen++ == fail_at ? std::optional<std::string>("disk I/O error") : std::nullopt;
        });
        auto done = erase_local(conn, kScope, "d1", true, true, evidence);
        // The hook holds a reference to seen, which ends with this round, so it must be removed
        // before then.
        conn.set_fault_hook(nullptr);
        if (done) break;
        ASSERT_EQ(state(), before) << "failing at statement " << fail_at;
    }
}

TEST_F(DriverAgeStore, SessionWeightsOfATrashedSessionStayAndAWeightlessOneCountsZero) {
    test_support::insert_session(conn, "s1", {{"deleted_at", std::string("2024-01-01T00:00:00.000Z")}});
    setup_weight("s1", 72.0);
    test_support::insert_session(conn, "s2", {{"cloud_id", std::string("cloud-2")}});
    // The image is filed under the session's cloud id, cloud-2, and not under its local id s2, so
    // the erase has to translate one into the other to find it.
    test_support::insert_row(conn, "sync_server_images",
                             {{"base_url", std::string(kCloud)}, {"account_user_id", std::string("u")},
                              {"record_type", std::string("session")}, {"record_id", std::string("cloud-2")},
                              {"session_cloud_id", std::string("cloud-2")}, {"group_name", std::string("setup_driver_weight")},
                              {"value", std::string("80")}, {"record_revision", std::int64_t{1}}});
    // Unlike erase_local, this call leaves the trashed s1 alone, so its 72 kg remain. s2 has no
    // setup weight and adds nothing to the count, yet its server image is removed. The unknown id
    // "gone" is passed over without an error.
    EXPECT_EQ(erase_session_weights(conn, {"s1", "s2", "gone"}, evidence).value(), 0u);
    EXPECT_EQ(count("SELECT count(*) FROM session_setups WHERE driver_weight_kg IS NOT NULL"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM sync_server_images"), 0);
}

}  // namespace
}  // namespace velmora::library::driver_age
