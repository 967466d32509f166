// A push batch prepared at once against the same batch frozen edit by edit, as the push did it
// before: on random journals (session, lap and record edits; bound, unbound and of another
// account; fresh, frozen, half frozen and unreadable; with and without images, local stamps,
// measurements and bases), every batch sent and every stored row must be the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/measurements.hpp"
#include "library/exchange/push.hpp"
#include "library/edits/record_edit_worker.hpp"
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

const Scope kScope{"https://cloud.example/api/v1", "user-1"};
const Scope kOther{"https://other.example/api/v1", "user-2"};
constexpr std::string_view kDevice = "device-this";

// What a batch sent: per edit its id, wire text and the two frozen values as the edit holds them.
struct Sent {
    std::vector<std::string> lines;
    // True when the push should ask again after this batch.
    bool more = false;
    // Compares the lines in order together with the flag, so a batch with the same edits in
    // another order is a difference.
    bool operator==(const Sent&) const = default;
};

// Puts all that must agree for one edit into one text. The word none marks a value that is not
// set, which keeps it apart from a frozen JSON null, written as null.
std::string frozen_line(const JournalEdit& e, const std::string& wire_text) {
    return fmt::format("{} {} | {} | {}", e.edit_id, wire_text,
                       e.sent_evidence ? evidence_json(*e.sent_evidence) : std::string("none"),
                       e.sent_base_stamp ? json_text::dump(*e.sent_base_stamp) : std::string("none"));
}

// The batch as the push built it edit by edit.
db::Result<Sent> plain_batch(db::Connection& conn, std::int64_t after, std::int64_t limit, std::size_t bytes) {
    // The reference the faster way is measured against. Every quirk below, such as what is frozen
    // but not sent, is part of what prepare_push_batch must reproduce.
    auto edits = edits_for_push(conn, kScope, after, limit);
    if (!edits) return std::unexpected(edits.error());
    Sent out;
    std::size_t total = 0;
    std::size_t taken = 0;
    for (auto& edit : *edits) {
        // Freezing comes before the wire form and before the size check. The edit that overruns
        // the byte limit is therefore frozen in the database although it is not sent in this
        // batch.
        if (auto frozen = freeze_first_send(conn, edit, kDevice); !frozen) return std::unexpected(frozen.error());
        auto wire = edit.wire();
        // An edit without a wire form is left out, counting neither as taken nor towards the
        // bytes, and the batch goes on behind it.
        if (!wire) continue;
        std::string text = json_text::compact(*wire);
        // The sum stops at the largest size instead of wrapping round to a small number that would
        // pass the limit.
        total = text.size() > SIZE_MAX - total ? SIZE_MAX : total + text.size();
        // The first edit always goes, however large. With a limit of 1 byte each batch holds a
        // single edit; without this exception it would hold none and the push would never get on.
        if (taken > 0 && total > bytes) {
            out.more = true;
            break;
        }
        ++taken;
        out.lines.push_back(frozen_line(edit, text));
    }
    // A full page may have more behind it. With a limit of 7 and 7 edits read this is true even if
    // no eighth exists, and edits left out for lack of a wire form count too.
    if (!out.more) out.more = static_cast<std::int64_t>(edits->size()) == limit;
    return out;
}

db::Result<Sent> batch_at_once(db::Connection& conn, std::int64_t after, std::int64_t limit, std::size_t bytes) {
    auto batch = prepare_push_batch(conn, kScope, kDevice, after, limit, bytes);
    if (!batch) return std::unexpected(batch.error());
    Sent out;
    out.more = batch->more;
    for (const auto& e : batch->edits) {
        // The batch carries the wire form both as JSON and as text; the two must say the same.
        EXPECT_EQ(json_text::compact(e.wire), e.wire_text);
        out.lines.push_back(frozen_line(e.edit, e.wire_text));
    }
    return out;
}

class PushBatches : public test_support::LibraryTest, public ::testing::WithParamInterface<unsigned> {
protected:
    // All random choices draw from this one generator, so the seed fixes the whole run. One more
    // draw anywhere changes everything after it.
    std::mt19937 rng{GetParam()};
    std::vector<std::string> sessions;  // local ids
    // Runs parallel to sessions: the same index gives the cloud id of that session, or nothing for
    // the one without.
    std::vector<std::optional<std::string>> clouds;
    // Image and base stamps use numbers from 900 to 1199, so some of them name edits that are
    // really in the journal.
    std::int64_t next_id = 1000;

    // Gives 0 to n - 1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(int percent) { return pick(100) < percent; }

    // Times are whole seconds within 200 of a fixed moment, so stamps of the two devices often lie
    // close together and can be equal.
    json stamp(bool mine, std::int64_t id_n) {
        return json{{"edit_device", mine ? std::string(kDevice) : std::string("phone")},
                    {"edit_id", edit_id_n(id_n)},
                    {"edit_time", time_text::ms_to_rfc3339(1'714'557'600'000 + pick(200) * 1000)}};
    }
    std::string evidence(bool with_measurement) {
        // One choice in three has no boot id, and the other two allow evidence from the same boot
        // as a measurement or from a different one.
        static const std::vector<std::optional<std::string>> boots{std::nullopt, "boot-1", "boot-2"};
        TimeEvidence e{1'714'557'600'000 + pick(200) * 1000, std::nullopt, boots[static_cast<std::size_t>(pick(3))],
                       std::nullopt};
        // Four in ten are left without a monotonic reading and have only the wall clock.
        if (chance(60)) e.monotonic_ms = pick(500'000);
        if (with_measurement)
            e.measurement =
                journal::Measurement{1'714'557'600'000 + pick(400) * 1000, 1'714'557'600'000,
                                     pick(3) ? std::optional<std::int64_t>(pick(500'000)) : std::nullopt, e.boot_id};
        return evidence_json(e);
    }
    std::string group() {
        static const std::vector<std::string> groups{"label", "class", "track"};
        return groups[static_cast<std::size_t>(pick(3))];
    }

    void build() {
        test_support::sign_in(conn(), kScope);
        for (int i = 0; i < 6; ++i) {
            std::optional<std::string> cloud;
            // The sixth session gets no cloud id, so its edits belong to a session the cloud does
            // not know.
            if (i < 5) cloud = fmt::format("c{}", i);
            test_support::SessionRow row;
            row.cloud_id = cloud;
            sessions.push_back(test_support::insert_session(conn(), row));
            clouds.push_back(cloud);
        }
        // c3 is held by the other account only, so its unbound edits are not this account's.
        ASSERT_TRUE(store_server_image(conn(), kOther, "session", "c3", "c3", "class", "\"ok\"", nullptr, 1));
        // The fourth session is skipped so that its image under the other account stays the only
        // one.
        for (int i = 0; i < 5; ++i) {
            if (i == 3) continue;
            for (const std::string g : {"label", "class", "track"}) {
                if (!chance(60)) continue;
                // About one stamp in seven is plain text where an object is expected, to see that
                // both ways treat it alike.
                const json s = chance(15) ? json("not an object") : stamp(chance(60), 900 + pick(300));
                ASSERT_TRUE(store_server_image(conn(), kScope, "session", clouds[i].value(), clouds[i].value(), g,
                                               "\"v\"", s, 1 + pick(5)));
            }
        }
        // Covers all six sessions and also the lap group. Half of the stamps carry sent evidence,
        // and one in ten of those is not readable JSON.
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            for (const std::string g : {"label", "class", "track", "lap_role:lap-1"}) {
                if (!chance(50)) continue;
                std::optional<std::string> sent;
                if (chance(50)) sent = chance(10) ? std::string("{not json") : evidence(chance(60));
                ASSERT_TRUE(conn().execute(
                    "INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, "
                    "edit_id, edit_time, sent_evidence) VALUES ('', '', 'session', ?1, ?2, ?3, ?4, ?5)",
                    sessions[i], g, edit_id_n(next_id++), "2024-05-01T10:00:00.000Z", sent));
            }
        }
        if (chance(70)) {
            ASSERT_TRUE(journal::store_measurement(
                conn(), journal::Measurement{1'714'557'700'000, 1'714'557'600'000, 1000, "boot-1"}));
        }
        // No edit made here carries boot-9, so this measurement belongs to a boot that none of
        // them comes from.
        if (chance(50)) {
            ASSERT_TRUE(journal::store_measurement(
                conn(), journal::Measurement{1'714'557'650'000, 1'714'557'600'000, 5, "boot-9"}));
        }
        // The record edits that add_edits makes are for this driver, so it has to exist first.
        test_support::insert_driver(conn(), kScope, test_support::PersonRow::of("d1", "cd1"));
        add_edits(40);
    }

    void add_edits(int n) {
        for (int k = 0; k < n; ++k) {
            // Out of 100, the first 8 give a record edit, the next 10 a lap edit and the remaining
            // 82 a session edit.
            const int kind = pick(100);
            if (kind < 8) {
                // Record edits go through the real recorder; the other kinds are written as raw
                // rows, which allows states that the recorder might not produce.
                auto id = edits::records::record_record_edit(
                    conn(), kScope, "driver", "d1", "bio", fmt::format("bio {}", k),
                    TimeEvidence{1'714'557'600'000 + k, std::nullopt, "boot-1", std::nullopt});
                ASSERT_TRUE(id) << id.error().text();
                continue;
            }
            JournalRow row;
            row.edit_id = edit_id_n(next_id++);
            const auto s = static_cast<std::size_t>(pick(static_cast<int>(sessions.size())));
            row.session_id = sessions[s];
            if (kind < 18) {
                row.group = "lap_role:lap-1";
                row.record_type = "lap";
                row.lap = journal::laps::feed_lap_json(journal::laps::FeedLap{1, 61'000, 2'000, 3});
            } else {
                row.group = group();
            }
            row.value = fmt::format("\"v{}\"", k);
            // One in twenty has evidence that cannot be parsed at all.
            row.evidence = chance(5) ? std::string("garbage") : evidence(chance(20));
            // Four in ten edits are bound to this account, one in ten to the other, and half are
            // bound to none.
            const int bound = pick(10);
            if (bound < 4) row.scope = kScope;
            else if (bound == 4) row.scope = kOther;
            // Four in ten edits have a base. A fifth of those come from the other account, and a
            // fifth have no stamp.
            if (chance(40)) {
                const Scope& base_scope = chance(80) ? kScope : kOther;
                json base{{"scope", {{"base_url", base_scope.base_url}, {"account_user_id", base_scope.account_user_id}}},
                          {"record_revision", pick(6)}};
                if (chance(80)) base["stamp"] = stamp(chance(50), 900 + pick(300));
                row.base = json_text::dump(base);
            }
            // Below 15 both values are frozen, 15 to 18 only the base stamp, 19 to 22 only the
            // evidence, 23 to 25 the evidence is broken and 26 to 27 the base stamp is. From 28
            // up, 72 in 100, the edit was never sent.
            const int sent = pick(100);
            if (sent < 15) {
                row.sent_evidence = evidence(true);
                // The text null is a frozen value saying there was no base stamp; an unset field
                // means it has not been frozen yet.
                row.sent_base_stamp = chance(50) ? json_text::dump(stamp(true, 800 + pick(100))) : std::string("null");
            } else if (sent < 19) {
                row.sent_base_stamp = json_text::dump(stamp(false, 700));
            } else if (sent < 23) {
                row.sent_evidence = evidence(false);
            } else if (sent < 26) {
                row.sent_evidence = "{broken";
                row.sent_base_stamp = "null";
            } else if (sent < 28) {
                row.sent_evidence = evidence(true);
                row.sent_base_stamp = "{broken";
            }
            test_support::insert_journal_row(conn(), row);
        }
    }
};

TEST_P(PushBatches, AWholeBatchSendsAndStoresWhatEditByEditDid) {
    build();
    // The sequence number after which the next batch starts to read.
    std::int64_t cursor = 0;
    for (int round = 0; round < 12; ++round) {
        // From roomy to tiny, so that batches end now by count, now by bytes and now because the
        // journal is used up.
        static const std::vector<std::int64_t> limits{200, 7, 3, 1};
        static const std::vector<std::size_t> byte_limits{204'800, 1'500, 700, 1};
        const std::int64_t limit = limits[static_cast<std::size_t>(pick(4))];
        const std::size_t bytes = byte_limits[static_cast<std::size_t>(pick(4))];

        // The reference runs first inside a savepoint, and its rows are noted before they are
        // rolled back. Without the rollback the second way would find the edits already frozen and
        // the comparison would prove little.
        auto sp = conn().savepoint("edit_by_edit");
        ASSERT_TRUE(sp);
        auto plain = plain_batch(conn(), cursor, limit, bytes);
        ASSERT_TRUE(plain) << plain.error().text();
        const auto plain_rows = test_support::journal_state(conn());
        ASSERT_TRUE(sp->rollback());

        auto fast = batch_at_once(conn(), cursor, limit, bytes);
        ASSERT_TRUE(fast) << fast.error().text();
        EXPECT_EQ(*fast, *plain) << "round " << round << " cursor " << cursor << " limit " << limit << " bytes " << bytes;
        EXPECT_EQ(test_support::journal_state(conn()), plain_rows) << "round " << round;
        // Later rounds build on the rows of this one, so after a difference they would only report
        // its consequences.
        if (::testing::Test::HasFailure()) return;

        // The cloud answers some of the batch, new edits come, and the push goes on or starts over.
        auto edits = edits_for_push(conn(), kScope, cursor, limit);
        ASSERT_TRUE(edits);
        // Removes about a third of the edits read, as answers from the cloud would, whether or not
        // the byte limit let them be sent.
        for (const auto& e : *edits) {
            if (chance(30)) {
                ASSERT_TRUE(conn().execute("DELETE FROM sync_journal WHERE edit_id = ?1", e.edit_id));
            }
        }
        add_edits(pick(8));
        // Going on moves past every edit that was read, even those the byte limit cut off.
        // Starting again from 0 picks these up and also meets edits frozen in earlier rounds,
        // whose frozen values must be kept.
        if (fast->lines.empty() || chance(25)) cursor = 0;
        else cursor = edits->empty() ? 0 : edits->back().seq;
    }
}

// A failure anywhere in the batch leaves nothing of it frozen.
TEST_P(PushBatches, AFailedBatchFreezesNothing) {
    build();
    const auto before = test_support::journal_state(conn());
    std::size_t statements = 0;
    {
        // A trial run counts the statements and is then rolled back, so the failing runs below
        // start from the same rows and pass through the same statements.
        auto sp = conn().savepoint("count");
        ASSERT_TRUE(sp);
        conn().set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
            // RELEASE and ROLLBACK are left out here and in the failing hook alike, so that both
            // count the same way and the undoing itself is never made to fail.
            if (!sql.starts_with("RELEASE") && !sql.starts_with("ROLLBACK")) ++statements;
            return std::nullopt;
        });
        ASSERT_TRUE(prepare_push_batch(conn(), kScope, kDevice, 0, 200, 204'800));
        conn().set_fault_hook(nullptr);
        ASSERT_TRUE(sp->rollback());
    }
    const std::size_t all = statements;
    ASSERT_GT(all, 3u);
    // The step grows with the count, so at most twelve places are tried. With 100 statements it is
    // 9, which fails numbers 2, 11, 20 and so on up to 92.
    for (std::size_t failing = 2; failing <= all; failing += 1 + all / 12) {
        std::size_t seen = 0;
        std::string failed;
        conn().set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
            if (sql.starts_with("RELEASE") || sql.starts_with("ROLLBACK")) return std::nullopt;
            // Exactly one statement fails; those after it succeed, so what is tested is the
            // clean-up after a single error.
            if (++seen != failing) return std::nullopt;
            failed = sql;
            return "disk I/O error";
        });
        EXPECT_FALSE(prepare_push_batch(conn(), kScope, kDevice, 0, 200, 204'800)) << failing << " of " << all;
        conn().set_fault_hook(nullptr);
        // The message names the statement that failed, which is the quickest way to the step that
        // left something behind.
        EXPECT_EQ(test_support::journal_state(conn()) == before, true) << failed;
        // A transaction left open would also take in the next run and hide what that one leaves
        // behind.
        EXPECT_FALSE(conn().in_transaction());
    }
}

// Ten fixed seeds build ten different journals, and both tests run on each of them.
INSTANTIATE_TEST_SUITE_P(Seeds, PushBatches, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return fmt::format("seed_{}", info.param); });

}  // namespace
}  // namespace velmora::library::exchange
