// The privacy rules on the conflict list and on restoring: a minor's body values are hidden
// on both sides (the kept side of a deletion stays), the age group is changed in the driver
// form only, and nothing is journalled when a restore is refused.
#include <gtest/gtest.h>

#include "account/driver_privacy_conflicts.hpp"
#include "commands/sync/conflicts.hpp"
#include "library/exchange/record_facts.hpp"
#include "sync/journal_fixture.hpp"

namespace velmora::driver_privacy {
namespace {

using nlohmann::json;
namespace journal = library::journal;
namespace exchange = library::exchange;

struct ConflictPrivacy : testing::JournalFixture {
    std::unique_ptr<testing::Computer> here = computer();
    // Initialised from `here`, so it has to stay declared after it.
    journal::Scope scope{here->base_url, testing::kUser};

    // A driver of the given age group and a conflict of one of its groups.
    std::string conflict(const std::string& age_group, const std::string& group, const std::string& kind,
                         const json& kept, const json& replaced) {
        // Writes the conflict straight into the library, with no exchange with a cloud. The kept
        // value counts as the other device's and the replaced one as this computer's. If the
        // insertion fails, the test is marked failed and the id comes back empty.
        return here->with_conn([&](auto& conn) {
            test_support::insert_driver(conn, scope, test_support::PersonRow::of("d1", "d1"));
            EXPECT_TRUE(conn.execute("UPDATE drivers SET age_group = ?1 WHERE id = 'd1'", age_group));
            auto id = exchange::records::insert_record_conflict(
                conn, scope, "driver", "d1", group, kind, journal::Side{"other_device", std::nullopt, kept},
                journal::Side{"this_mac", std::nullopt, replaced}, std::nullopt);
            EXPECT_TRUE(id) << id.error().text();
            return id.value_or(std::string());
        });
    }
    // Reads through the command, because the hiding is checked on what it returns and not on the
    // stored row.
    json listed() { return json::parse(commands::sync::sync_conflicts(*here->lib).value().dump()); }
};

TEST_F(ConflictPrivacy, AMinorsHeightIsHiddenOnBothSidesExceptTheKeptSideOfADeletion) {
    conflict("14_to_17", "height_cm", "replaced", 170, 172);
    json list = listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["replaced"]["value"], json({{"hidden", true}}));
    EXPECT_EQ(list[0]["kept"]["value"], json({{"hidden", true}}));

    // The same row changes its kind while its stored values stay 170 and 172, so the kind alone
    // accounts for the kept side showing again.
    here->with_conn([](auto& conn) { return conn.execute("UPDATE sync_conflicts SET kind = 'deleted_elsewhere'").has_value(); });
    list = listed();
    EXPECT_EQ(list[0]["replaced"]["value"], json({{"hidden", true}}));
    EXPECT_EQ(list[0]["kept"]["value"], 170);
}

TEST_F(ConflictPrivacy, AnAdultsValuesAreShownUntilTheSwitchHidesThem) {
    conflict("adult", "bio", "replaced", "kept bio", "my bio");
    EXPECT_EQ(listed()[0]["replaced"]["value"], "my bio");
    // The setting holds a date, and one in the past hides the adult's biography at once. The
    // conflict row itself is not touched.
    here->with_conn([](auto& conn) {
        return conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('driver_details_hidden_from', '2020-01-01')")
            .has_value();
    });
    EXPECT_EQ(listed()[0]["replaced"]["value"], json({{"hidden", true}}));
}

TEST_F(ConflictPrivacy, ARestoreThePrivacyRulesForbidJournalsNothing) {
    struct Case {
        std::string name;
        std::string age_group;
        std::string group;
        std::string refusal;
    };
    const Case cases[] = {
        {"age group", "adult", "age_group", "Change the age group in the driver form."},
        {"a minor's height", "14_to_17", "height_cm", "Velmora holds no height or weight for a driver under 18."},
        {"a child's photo", "under_14", "photo_url",
         "Velmora holds no height, weight, photo link or biography for a driver under 14."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case inserts driver "d1" again, so the rows of the case before must go first. The
        // journal is not emptied here: an entry left by an earlier case would still be counted
        // below.
        here->with_conn([](auto& conn) {
            return conn.execute_batch("DELETE FROM sync_conflicts; DELETE FROM drivers;").has_value();
        });
        const auto id = conflict(c.age_group, c.group, "replaced", "x", "y");
        EXPECT_EQ(commands::sync::restore_conflict(*here->lib, id).error(), c.refusal);
        EXPECT_EQ(here->count("SELECT COUNT(*) FROM sync_journal"), 0);
    }
}

}  // namespace
}  // namespace velmora::driver_privacy
