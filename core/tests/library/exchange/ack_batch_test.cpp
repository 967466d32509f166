// A push answer applied at once against the same answer applied result by result: on random
// journals and answers (every outcome, with and without revisions and replaced values, another
// cloud id, results for edits no longer waiting or given twice, record kinds), and with results
// that fail, the outcomes and every stored row must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "library/exchange/ack.hpp"
#include "library/edits/edits.hpp"
#include "library/exchange/push.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/journal/server_images.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;

const Scope kScope{"https://cloud.example/api/v1", "user-1"};
// The random stamps name either this device or "phone", and each EditAck carries this id, so the
// answers hold stamps from this computer as well as from another one.
constexpr std::string_view kDevice = "device-this";

// Times written "now" and random conflict ids differ between two runs of the same answer, and so
// does the order of rows listed by such an id: each table's rows are sorted once masked.
std::vector<std::string> masked(std::vector<std::string> rows) {
    // The pattern fits any UTC time with milliseconds, so the fixed times used in this test are
    // masked along with those written "now". A difference in times alone is therefore not seen by
    // the comparison.
    static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    // The third block must begin with 4. Ids built by stamp() have that shape and are masked too,
    // while the conflict ids that answer() numbers have a 7 there and stay readable in the rows.
    static const std::regex kV4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12})");
    for (auto& row : rows) row = std::regex_replace(std::regex_replace(row, kTime, "<time>"), kV4, "<id>");
    // A line starting with "== " opens a table. Each pass sorts the lines after that header up to
    // the next one, so headers keep their places and rows never move between tables. The first
    // line must be a header, since it is left out of the sort.
    for (auto table = rows.begin(); table != rows.end();) {
        const auto next = std::find_if(table + 1, rows.end(), [](const std::string& r) { return r.starts_with("== "); });
        std::sort(table + 1, next);
        table = next;
    }
    return rows;
}

// Turns each outcome into a line of text, so that failures are compared by their error text and a
// mismatch prints something readable.
std::vector<std::string> outcomes_of(const std::vector<db::Result<AckOutcome>>& out) {
    std::vector<std::string> lines;
    for (const auto& o : out)
        lines.push_back(o ? fmt::format("handled={} conflict={}", o->handled, o->conflict_recorded) : "failed: " + o.error().text());
    return lines;
}

// All random choices come from one generator seeded with the test parameter, so a seed repeats the
// same run. A draw added or removed anywhere shifts every later choice for that seed.
class AnswerAcks : public test_support::LibraryTest, public ::testing::WithParamInterface<unsigned> {
protected:
    std::mt19937 rng{GetParam()};
    std::vector<std::string> sessions;
    // Counts on through all rounds and is never reset, because conflicts from earlier rounds may
    // still be in the table and their ids must not repeat.
    int conflicts = 0;
    // The upper bound of the distribution is inclusive, hence n - 1. The argument must be at least
    // 1, since zero would give a range from 0 to -1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(int percent) { return pick(100) < percent; }

    // With 50 possible edit ids and one fixed time, stamps repeat often, so equal stamps and
    // stamps that tie on time both turn up.
    json stamp() {
        return json{{"edit_device", chance(40) ? std::string(kDevice) : std::string("phone")},
                    {"edit_id", fmt::format("00000000-0000-4000-8000-{:012x}", pick(50))},
                    {"edit_time", "2024-05-01T10:00:00.000Z"}};
    }

    void build() {
        test_support::sign_in(conn(), kScope);
        for (int i = 0; i < 4; ++i)
            sessions.push_back(test_support::insert_session(conn(), test_support::SessionRow{}.cloud(fmt::format("c{}", i))));
        test_support::insert_driver(conn(), kScope, test_support::PersonRow::of("d1", "cd1"));
        add_edits(30);
        // Images some of the acknowledgements will show, or not, on the sessions.
        for (int i = 0; i < 4; ++i) {
            // About six in ten sessions start with a stored image of their label, so later edits
            // are made both with and without a known cloud value.
            if (chance(60)) {
                ASSERT_TRUE(store_server_image(conn(), kScope, "session", fmt::format("c{}", i), fmt::format("c{}", i),
                                               "label", "cloud label", stamp(), 1));
            }
        }
    }

    void add_edits(int n) {
        // Few groups with few values, spread over four sessions, make several edits of the same
        // group on the same session likely, some of them with the same value.
        static const std::vector<std::pair<std::string, json>> values{
            {"label", "L"}, {"label", "M"}, {"class", "kz2"}, {"class", "ok"}, {"archived", true}};
        for (int k = 0; k < n; ++k) {
            if (chance(10)) {
                auto id = edits::records::record_record_edit(
                    conn(), kScope, "driver", "d1", "bio", fmt::format("bio {}", k),
                    TimeEvidence{1'714'557'600'000 + k, std::nullopt, std::nullopt, std::nullopt});
                ASSERT_TRUE(id) << id.error().text();
                continue;
            }
            const auto& [group, value] = values[static_cast<std::size_t>(pick(static_cast<int>(values.size())))];
            // Session edits lie one second apart and driver edits k milliseconds after the start.
            // The count begins at zero on each call, so edits added in a later round can carry the
            // same times as earlier ones.
            auto id = edits::record_edit(
                conn(), sessions[static_cast<std::size_t>(pick(4))], group, value,
                TimeEvidence{1'714'557'600'000 + 1000 * k, std::nullopt, std::nullopt, std::nullopt});
            ASSERT_TRUE(id) << id.error().text();
        }
    }

    std::vector<AnswerAck> answer() {
        auto waiting = edits_for_push(conn(), kScope, 0, 200);
        EXPECT_TRUE(waiting);
        std::vector<AnswerAck> out;
        static const std::vector<std::string> outcomes{"applied", "adopted", "lost", "retry_later", "refused_final",
                                                       "refused", "bogus"};
        for (const auto& e : *waiting) {
            // A conflict this edit restores, open or settled already.
            if (e.session_id && chance(15)) {
                // Written before the draw that may leave the edit unanswered, so some linked
                // conflicts get no answer in this round. It also happens before the savepoint of
                // the test, so both ways of applying the answer find the same row.
                EXPECT_TRUE(conn().execute(
                    "INSERT INTO sync_conflicts (id, session_id, group_name, kind, replaced_value, replaced_source, "
                    "restore_edit_id, created_at, resolved_at) VALUES (?1, ?2, ?3, 'replaced', '\"x\"', 'web', ?4, "
                    "'2024-05-01T10:00:00.000Z', ?5)",
                    fmt::format("00000000-0000-7000-8000-{:012x}", ++conflicts), *e.session_id, e.group_name, e.edit_id,
                    chance(30) ? std::optional<std::string>("2024-05-02T10:00:00.000Z") : std::nullopt));
            }
            // One edit in five gets no answer and is not touched by this one, so it can be picked
            // up again in a later round.
            if (chance(20)) continue;
            EditResult r;
            r.edit_id = e.edit_id;
            r.outcome = outcomes[static_cast<std::size_t>(pick(static_cast<int>(outcomes.size())))];
            if (chance(30)) r.reason = "because";
            if (e.record_id) {
                r.record_type = e.record_type;
                r.record_id = e.cloud_id.value_or("cd1");
            } else {
                r.record_type = "session";
                // One time in ten the id is drawn from c0 to c5. That may be the session's own id,
                // the id of another session, or c4 or c5, which build() gave to no session.
                r.record_id = chance(10) ? fmt::format("c{}", pick(6)) : e.cloud_id.value_or("c0");
            }
            r.group = e.group_name;
            // The text "cloud value" is used whatever the group is, so a group such as "archived"
            // can be answered with a value of the wrong type.
            r.value = chance(50) ? e.value : json("cloud value");
            r.stamp = chance(70) ? stamp() : json(nullptr);
            if (chance(80)) r.record_revision = 2 + pick(5);
            std::optional<GroupState> replaced;
            if (chance(25)) replaced = GroupState{"earlier", chance(80) ? stamp() : json(nullptr)};
            out.push_back({EditAck{std::move(r), kScope, std::string(kDevice), std::move(replaced), CalendarDate{2024, 5, 1}},
                           std::nullopt});
            if (chance(5)) out.push_back(out.back());  // the same edit answered twice
        }
        if (chance(30)) {
            EditResult gone{"01900000-0000-7000-8000-00000000ffff", "applied", std::nullopt, "session", "c0", "label",
                            "x", nullptr, 3};
            out.push_back({EditAck{gone, kScope, std::string(kDevice), std::nullopt, {}}, std::nullopt});
        }
        // Shuffling separates doubled results and breaks the journal's order, so nothing can rely
        // on answers arriving in the order in which the edits were made.
        std::shuffle(out.begin(), out.end(), rng);
        return out;
    }
};

TEST_P(AnswerAcks, AWholeAnswerLeavesWhatResultByResultLeft) {
    build();
    for (int round = 0; round < 6; ++round) {
        const auto acks = answer();
        // Some rounds break every statement of one kind, so that some results fail in both ways.
        static const std::vector<std::string> breaks{"", "", "UPDATE sync_journal SET state = 'retry_later'",
                                                     "INSERT OR REPLACE INTO sync_acked_edits", "INSERT INTO sync_history"};
        const std::string broken = breaks[static_cast<std::size_t>(pick(static_cast<int>(breaks.size())))];
        const auto hook = [&](std::string_view sql) -> std::optional<std::string> {
            if (!broken.empty() && sql.starts_with(broken)) return std::string("disk I/O error");
            return std::nullopt;
        };

        // Both ways must start from the same rows. The one-by-one run happens inside this
        // savepoint, its state is read, and the rollback restores the start for the run of the
        // whole answer.
        auto sp = conn().savepoint("by_result");
        ASSERT_TRUE(sp);
        conn().set_fault_hook(hook);
        std::vector<db::Result<AckOutcome>> plain;
        for (const auto& a : acks) plain.push_back(apply_ack_with(conn(), a.ack, a.record_answer));
        // The hook comes off before the tables are read and the savepoint is rolled back, so the
        // fault touches nothing but the code being compared.
        conn().set_fault_hook(nullptr);
        const auto plain_rows = masked(test_support::journal_state(conn()));
        ASSERT_TRUE(sp->rollback());

        conn().set_fault_hook(hook);
        // This run is not rolled back: what it leaves is the starting state of the next round, so
        // leftovers such as edits to be retried build up over the six rounds.
        const auto whole = apply_acks_with(conn(), acks);
        conn().set_fault_hook(nullptr);
        EXPECT_EQ(outcomes_of(whole), outcomes_of(plain)) << "round " << round << " broken " << broken;
        EXPECT_EQ(masked(test_support::journal_state(conn())), plain_rows) << "round " << round << " broken " << broken;
        // After a mismatch the later rounds would start from doubtful rows and only repeat the
        // failure. An ASSERT inside a helper ends just that helper, so this check also stops the
        // test after a failed build().
        if (::testing::Test::HasFailure()) return;
        add_edits(pick(10));
    }
}

// The name generator makes the seed part of the test name, as in seed_3, so a failing seed can be
// run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Seeds, AnswerAcks, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return fmt::format("seed_{}", info.param); });

}  // namespace
}  // namespace velmora::library::exchange
