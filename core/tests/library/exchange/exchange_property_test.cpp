// Random sequences of local edits, pushes whose edits the cloud applies, refuses or lets lose
// (a whole batch or part of it), and pulls of other devices' edits, against a small cloud of
// our own that keeps one value of the group by last writer. Whatever the sequence, the session
// shows the newest waiting local value, else the cloud's; and every edit the cloud let lose to
// another writer leaves a conflict row.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "library/exchange/ack.hpp"
#include "library/edits/edits.hpp"
#include "library/exchange/pull.hpp"
#include "library/exchange/push.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;
using test_support::sql_value;

const Scope kScope{"https://cloud.example/api/v1", "user-1"};
constexpr std::string_view kDevice = "device-this";

// The cloud's side of one group of one session.
struct FakeCloud {
    // Start values of a cloud that no device has written to. The first pull, before the loop,
    // delivers this text to the session.
    json value = "initial";
    // Null until some edit is applied. A loss against a null stamp still counts as a conflict in
    // this test, because only a stamp of this very device excuses it.
    json stamp = nullptr;
    // Goes up with each write and stays put on a refusal or a loss, so pages and answers may
    // repeat a revision already delivered.
    std::int64_t revision = 1;
};

// What the library should hold, worked out without its code. Each step changes this model and the
// library in the same way, and then the two are compared.
struct Model {
    std::vector<std::pair<std::string, std::string>> waiting;  // edit id, value, in journal order
    std::optional<std::string> image;                          // the cloud's value as last delivered
    std::int64_t conflicts = 0;
    // The last waiting edit wins even over a newer image. With L3 and L5 waiting and R6 delivered,
    // L5 is shown; once both are answered, the image is. The text NULL matches the coalesce in the
    // query at the end of each step.
    std::string shown() const {
        if (!waiting.empty()) return waiting.back().second;
        return image.value_or("NULL");
    }
};

class ExchangeProperty : public test_support::LibraryTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ExchangeProperty, ShownValuesFollowTheLastWriterAndNoLossGoesUnrecorded) {
    std::mt19937 rng(GetParam());
    test_support::sign_in(conn(), kScope);
    const auto s = test_support::insert_session(conn(), test_support::SessionRow{}.cloud("c1"));
    FakeCloud cloud;
    Model model;
    std::int64_t wall = 1'714'557'600'000;
    int counter = 0;

    // Delivers the cloud's present value as a one-record page. Without a remote edit it sends the
    // same value and revision again, which must change nothing that is shown.
    const auto pull = [&](bool remote_edit) {
        if (remote_edit) {
            cloud.value = fmt::format("R{}", ++counter);
            // The stamp names another device, so an edit of ours that loses after this must leave
            // a conflict row.
            cloud.stamp = json{{"edit_device", "phone"}, {"edit_id", "00000000-0000-4000-8000-000000000001"},
                               {"edit_time", "2024-05-01T10:00:00.000Z"}};
            ++cloud.revision;
        }
        PullPage page;
        page.horizon = fmt::format("h{}", cloud.revision);
        page.scope = kScope;
        page.records.push_back(FeedRecord{"session", "c1", "c1", cloud.revision,
                                          json{{"label", {{"value", cloud.value}, {"stamp", cloud.stamp}}}}, std::nullopt});
        auto out = apply_pull_page_with(conn(), page, {});
        ASSERT_TRUE(out) << out.error().text();
        // The image moves on even while local edits wait; shown() simply ranks it below them.
        model.image = cloud.value.get<std::string>();
    };
    pull(false);

    for (int step = 0; step < 150; ++step) {
        // Five in ten steps make an edit, three push and two pull, so several edits often wait
        // together when a push comes.
        const int action = std::uniform_int_distribution<int>(0, 9)(rng);
        if (action < 5) {
            const std::string value = fmt::format("L{}", ++counter);
            wall += 1000;
            auto id = edits::record_edit(conn(), s, "label", value,
                                         TimeEvidence{wall, std::nullopt, std::nullopt, std::nullopt});
            ASSERT_TRUE(id) << id.error().text();
            model.waiting.emplace_back(*id, value);
        } else if (action < 8) {
            // At most 150 edits can ever wait, one for each step, so the limit of 200 takes in the
            // whole journal and the size check below can ask for equality.
            auto batch = edits_for_push(conn(), kScope, 0, 200);
            ASSERT_TRUE(batch) << batch.error().text();
            ASSERT_EQ(batch->size(), model.waiting.size());
            for (auto& edit : *batch) ASSERT_TRUE(freeze_first_send(conn(), edit, kDevice));
            // A whole batch of one outcome, or each edit its own.
            const int whole = std::uniform_int_distribution<int>(0, 3)(rng);
            // Answers come in journal order, and each one sees the cloud as the earlier ones left
            // it. If L1 is applied and L2 then loses, the stamp is already this device's, so L2
            // leaves no conflict.
            for (auto& edit : *batch) {
                const int outcome = whole < 3 ? whole : std::uniform_int_distribution<int>(0, 2)(rng);
                EditResult r{edit.edit_id, "", std::nullopt, "session", "c1", "label", nullptr, nullptr, std::nullopt};
                bool conflict = false;
                if (outcome == 0) {
                    r.outcome = "applied";
                    cloud.value = edit.value;
                    cloud.stamp = json{{"edit_device", kDevice}, {"edit_id", edit.edit_id}, {"edit_time", "2024-05-01T10:00:00.000Z"}};
                    ++cloud.revision;
                } else if (outcome == 1) {
                    r.outcome = "lost";
                    // Losing to our own earlier edit is no conflict; losing to the phone's stamp
                    // or to the null stamp is.
                    conflict = !(cloud.stamp.is_object() && cloud.stamp.value("edit_device", "") == kDevice);
                } else {
                    r.outcome = "refused";
                    r.reason = "not allowed";
                }
                // Filled in after the outcome is settled, so an applied edit reports its own value
                // and a lost or refused one reports what the cloud kept.
                r.value = cloud.value;
                r.stamp = cloud.stamp;
                r.record_revision = cloud.revision;
                auto applied = apply_ack_with(conn(), EditAck{r, kScope, std::string(kDevice), std::nullopt, {}}, std::nullopt);
                ASSERT_TRUE(applied) << applied.error().text();
                EXPECT_TRUE(applied->handled);
                EXPECT_EQ(applied->conflict_recorded, conflict) << r.outcome;
                model.conflicts += conflict ? 1 : 0;
                // Any of the three outcomes ends the wait, a refusal too, so the shown value may
                // fall back to the image.
                std::erase_if(model.waiting, [&](const auto& w) { return w.first == edit.edit_id; });
                model.image = cloud.value.get<std::string>();
            }
        } else {
            pull(std::uniform_int_distribution<int>(0, 1)(rng) == 1);
        }
        const auto shown = sql_value<std::string>(conn(), "SELECT coalesce(label, 'NULL') FROM sessions WHERE id = ?1", s);
        ASSERT_EQ(shown, model.shown()) << "step " << step << " action " << action;
        // Conflict rows only pile up here, so a missing or an extra one shows at the very step
        // that caused it.
        ASSERT_EQ(sql_value<std::int64_t>(conn(), "SELECT COUNT(*) FROM sync_conflicts"), model.conflicts) << "step " << step;
        ASSERT_EQ(sql_value<std::int64_t>(conn(), "SELECT COUNT(*) FROM sync_journal"),
                  static_cast<std::int64_t>(model.waiting.size()));
    }
}

// Each fixed seed replays its own sequence, so a failing seed and step can be run again.
INSTANTIATE_TEST_SUITE_P(Seeds, ExchangeProperty, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return fmt::format("seed_{}", info.param); });

}  // namespace
}  // namespace velmora::library::exchange
