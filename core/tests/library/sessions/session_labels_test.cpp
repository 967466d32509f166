// Label suggestions: the next label of a numbered series and the labels already used.
#include <gtest/gtest.h>

#include "library/sessions/session_labels.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::session_labels {
namespace {

using test_support::numbered_id;

class SessionLabels : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    // Feeds both the id and the creation time, so each added session gets a new id and a later
    // time than the one before.
    int next_ = 1;

    // A session of 2024-05-01 at the given track; answers its id.
    std::string add(std::optional<std::string> label, std::optional<std::string> track_id = std::nullopt,
                    std::string track_name = "Lonato", std::string date = "2024-05-01") {
        const std::string id = numbered_id(static_cast<std::uint64_t>(next_));
        // Seconds start at 11 for the first session, which keeps two digits, so the text order of
        // the times equals the order of insertion.
        test_support::Columns c = {{"session_date", date}, {"track_name", track_name},
                                   {"created_at", "2024-06-01T00:00:" + std::to_string(10 + next_) + ".000Z"}};
        if (label) c.emplace_back("label", *label);
        if (track_id) c.emplace_back("track_id", *track_id);
        ++next_;
        test_support::insert_session(conn, id, std::move(c));
        return id;
    }
    // Both value() calls throw when the read fails or the session is unknown, so an empty answer
    // can only mean that nothing is proposed.
    std::optional<std::string> proposed(const std::string& id) {
        return label_suggestions(conn, id).value().value().proposed;
    }
};

// The highest number wins and gives its own spelling: "race 2" beats "Race 1" and leads to "race
// 3". On a tie "Final" sorts before "Heat".
TEST_F(SessionLabels, ProposesTheNextNumberOfTheSameDayAndTrack) {
    struct Case {
        const char* name;
        std::vector<std::string> labels;
        std::optional<std::string> expected;
    };
    // The next number, 1000000, has one digit more, which would make the label 43 characters long.
    const std::string long_label = "Qualifying heat of the second round 999999";  // 42 characters
    // In the third case none of the labels counts as numbered: one has no space before its number,
    // one has no base, and one has seven digits, whereas 999999 with six is accepted.
    const Case cases[] = {
        {"the base keeps its letter case", {"Race 1", "race 2", "Practice"}, "race 3"},
        {"equal numbers: the smaller base", {"Heat 3", "Final 3"}, "Final 4"},
        {"no numbered label", {"Race12", "12", "Race 1234567"}, std::nullopt},
        {"too long once numbered", {long_label}, std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(conn.execute_batch("DELETE FROM sessions"));
        const std::string edited = add(std::nullopt);
        for (const auto& l : c.labels) add(l);
        // If the day were ignored, this label would turn every expected answer into "Race 10".
        add("Race 9", std::nullopt, "Lonato", "2024-05-02");  // another day
        EXPECT_EQ(proposed(edited), c.expected) << c.name;
    }
}

TEST_F(SessionLabels, SameTrackByIdOrByTrimmedName) {
    const std::string track = numbered_id(0x10);
    test_support::insert_track(conn, track, "Lonato");
    const std::string with_id = add(std::nullopt, track);
    add("Race 4", std::nullopt, "Lonato");
    EXPECT_EQ(proposed(with_id), std::nullopt) << "a session with a track id never matches one without";
    // The answer is "Race 3" and not "Race 5", so the earlier "Race 4" under the same name is
    // still left out.
    add("Race 2", track);
    EXPECT_EQ(proposed(with_id), "Race 3");

    // Names match after trimming and without regard to letter case.
    const std::string by_name = add(std::nullopt, std::nullopt, "  Kart Ring ");
    add("Heat 1", std::nullopt, "kart ring");
    EXPECT_EQ(proposed(by_name), "Heat 2");
    const std::string blank = add(std::nullopt, std::nullopt, " ");
    add("Heat 7", std::nullopt, "");
    EXPECT_EQ(proposed(blank), std::nullopt) << "blank track names are no track";
}

// Labels that differ only in case or outer spaces count as one, and the most recent spelling is
// kept, trimmed: "warm-up " replaces "Warm-up". Blank labels are skipped.
TEST_F(SessionLabels, KnownLabelsAreDistinctAndMostRecentFirst) {
    add("Warm-up", std::nullopt, "T", "2024-04-01");
    add("warm-up ", std::nullopt, "T", "2024-04-02");
    add("  ", std::nullopt, "T", "2024-04-03");
    const std::string own = add("Qualifying", std::nullopt, "T", "2024-04-04");
    add("QUALIFYING", std::nullopt, "T", "2024-04-05");
    add("Final", std::nullopt, "T", "2024-04-06");
    const auto with_session = label_suggestions(conn, own).value().value();
    // The session's own label is left out in every spelling, so another session's "QUALIFYING"
    // goes too.
    EXPECT_EQ(with_session.labels, (std::vector<std::string>{"Final", "warm-up"}));
    const auto without = label_suggestions(conn, std::nullopt).value().value();
    EXPECT_EQ(without.proposed, std::nullopt);
    EXPECT_EQ(without.labels, (std::vector<std::string>{"Final", "QUALIFYING", "warm-up"}));
    EXPECT_EQ(reply_json(without).dump(), R"({"proposed":null,"labels":["Final","QUALIFYING","warm-up"]})");
    // An unknown session gives none, while passing no session at all still lists the labels.
    EXPECT_EQ(label_suggestions(conn, numbered_id(999)).value(), std::nullopt);
}

TEST_F(SessionLabels, AtMostFiftyLabels) {
    // All dates are equal, so the creation time decides the order: L59 down to L10 are fifty
    // labels, and the ten oldest fall off.
    for (int i = 0; i < 60; ++i) add("L" + std::to_string(i), std::nullopt, "T", "2024-01-01");
    const auto labels = label_suggestions(conn, std::nullopt).value().value().labels;
    ASSERT_EQ(labels.size(), kMaxKnownLabels);
    EXPECT_EQ(labels.front(), "L59") << "the most recently created first";
    EXPECT_EQ(labels.back(), "L10");
}

}  // namespace
}  // namespace velmora::library::session_labels
