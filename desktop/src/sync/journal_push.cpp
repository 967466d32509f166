/*
 * Sends the journal's edits to the cloud in batches and stores what the cloud says of each. In
 * each round of push_journal, next_batch prepares and commits a batch from the cursor on,
 * push_body wraps it, the journal's send posts it, read_push_answer reads the results, and
 * exchange::apply_acks_with stores them. The library lock is taken in short spells and not held
 * while a push is out. The cursor goes back only when a batch of several edits was too large,
 * which sends them again in smaller batches.
 */
#include "sync/journal_push.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "base/record_codec.hpp"
#include "clock/cloud_clock.hpp"
#include "http/http_client.hpp"
#include "library/store/settings.hpp"
#include "log/desktop_log.hpp"
#include "library/exchange/ack.hpp"
#include "library/journal/measurements.hpp"
#include "library/store/library.hpp"
#include "base/clock.hpp"
#include "sync/routes_missing.hpp"
#include "sync/truncate_message.hpp"

namespace velmora::sync_journal {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync_journal";
constexpr std::string_view kPoisoned = "the library lock was poisoned";
using Json = nlohmann::json;
namespace journal = library::journal;
namespace exchange = library::exchange;

struct PushAnswer {
    std::vector<exchange::EditResult> results;
};
constexpr auto describe_record(record_codec::Tag<PushAnswer>) {
    using namespace record_codec;
    // The results are required: a body without them does not read as an answer, and
    // read_push_answer gives nothing.
    return record("PushAnswer", required<&PushAnswer::results>("results"));
}

template <typename Work>
auto with_library(app::AppLibrary& library, Work&& work) -> std::optional<std::invoke_result_t<Work, library::db::Connection&>> {
    // The result is wrapped once more: an empty optional means there was no library to work on and
    // the work never ran, while a failure of the work itself lies inside the value. Hence the
    // double tests such as `bound && !*bound`. The lock is released on return.
    auto lib = library.lock();
    if (!lib || !**lib) return std::nullopt;
    return work((**lib)->connection());
}

std::vector<std::string> ids_of(const std::vector<SentEdit>& edits) {
    std::vector<std::string> out;
    out.reserve(edits.size());
    for (const auto& e : edits) out.push_back(e.edit.edit_id);
    return out;
}

// Best effort: a failure of the note itself is dropped.
void note_error(app::AppLibrary& library, const std::vector<std::string>& ids, const std::string& text) {
    with_library(library, [&](auto& conn) { return exchange::note_push_error(conn, ids, text).has_value(); });
}

}  // namespace

std::string push_body(std::string_view device_id, const std::vector<SentEdit>& edits) {
    // The fixed parts take 25 characters and the quotes of the device id 2, so 32 covers them;
    // each edit adds its text and a comma. An id that needs escapes only makes the string grow.
    std::size_t size = 32 + device_id.size();
    for (const auto& e : edits) size += e.wire_text.size() + 1;
    std::string body;
    body.reserve(size);
    body += "{\"device_id\":";
    json_text::append_string(body, device_id);
    body += ",\"edits\":[";
    for (std::size_t i = 0; i < edits.size(); ++i) {
        if (i) body += ',';
        // The text goes in as prepare_push_batch made it, not serialized anew, so the push carries
        // exactly what that call produced.
        body += edits[i].wire_text;
    }
    body += "]}";
    return body;
}

std::optional<std::vector<PushResult>> read_push_answer(const std::string& body) {
    auto answer = record_codec::from_text<PushAnswer>(body);
    if (!answer) return std::nullopt;
    // The body is parsed a second time because record_answer_of takes the plain JSON element. With
    // exceptions off, a failed parse gives a value that is no object, which the next test catches.
    const Json parsed = Json::parse(body, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto results = parsed.find("results");
    // The two readings are paired by index below, so a difference in length discards the whole
    // answer.
    if (results == parsed.end() || !results->is_array() || results->size() != answer->results.size())
        return std::nullopt;
    std::vector<PushResult> out;
    out.reserve(answer->results.size());
    for (std::size_t i = 0; i < answer->results.size(); ++i)
        out.push_back({std::move(answer->results[i]), exchange::records::record_answer_of((*results)[i])});
    return out;
}

std::expected<PushBatch, std::string> next_batch(app::AppLibrary& library, const journal::Scope& scope,
                                                 std::string_view device_id, std::int64_t cursor, std::int64_t limit) {
    auto lib = library.lock();
    if (!lib || !**lib) return std::unexpected(std::string(kPoisoned));
    auto& conn = (**lib)->connection();
    // Stored before the batch's transaction starts, so that it does not depend on the batch's
    // commit. A failure is logged and the batch goes ahead.
    if (auto measurement = clock::last_measurement()) {
        if (auto stored = journal::store_measurement(conn, *measurement); !stored)
            desktop_log::warn(kTarget, "could not store the clock measurement", {{"error", stored.error().text()}});
    }
    // One commit for the whole batch: its first sends are frozen on disk before it goes out.
    auto tx = conn.transaction();
    if (!tx) return std::unexpected(tx.error().text());
    if (auto set = journal::set_scope(conn, scope); !set) return std::unexpected(set.error().text());
    auto prepared = exchange::prepare_push_batch(conn, scope, device_id, cursor, limit, kBatchBytes);
    if (!prepared) return std::unexpected(prepared.error().text());
    PushBatch batch;
    batch.more = prepared->more;
    batch.edits.reserve(prepared->edits.size());
    for (auto& e : prepared->edits) batch.edits.push_back({std::move(e.edit), std::move(e.wire), std::move(e.wire_text)});
    // On a failed commit the caller gets the error and no edits, so nothing goes out whose
    // preparation was not stored.
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().text());
    return batch;
}

JournalPushReport push_journal(app::AppLibrary& library, const sync::PassClient& client,
                               const sync::CurrentSessionTest& current) {
    JournalPushReport report;
    // Without a user id there is no account to scope the journal to; the report keeps its
    // defaults.
    if (!client.user_id) return report;
    const auto scope = journal::Scope::make(client.base_url, *client.user_id);

    auto device = with_library(library, [](auto& conn) { return library::device_id(conn); });
    if (!device) return report;
    if (!*device) {
        desktop_log::warn(kTarget, "no device id; the journal waits", {{"error", device->error().text()}});
        return report;
    }
    const std::string device_id = **device;

    // Holds the seq of the last edit taken up. An edit answered with retry_later lies behind it
    // and so waits for a later run.
    std::int64_t cursor = 0;
    std::int64_t limit = kBatchLimit;
    for (;;) {
        // Asked once a round before anything is read, so a run that is no longer current ends
        // between batches and not while an answer is being stored.
        if (!current()) {
            report.stopped = true;
            break;
        }
        auto batch = next_batch(library, scope, device_id, cursor, limit);
        if (!batch) {
            desktop_log::warn(kTarget, "could not read the journal", {{"error", batch.error()}});
            break;
        }
        if (batch->edits.empty()) break;
        const std::int64_t previous_cursor = cursor;
        cursor = batch->edits.back().edit.seq;
        const auto ids = ids_of(batch->edits);
        const std::uint64_t size = batch->edits.size();
        // Counted before the request, so a batch that got no answer counts as sent; only a 413
        // takes it back.
        report.edits_sent += size;

        cloud::CloudCall call;
        call.method = "POST";
        call.path = "/sync/push";
        call.json_body = push_body(device_id, batch->edits);
        auto outcome = send(std::move(call), client);

        if (auto* failure = std::get_if<SendFailure>(&outcome)) {
            switch (failure->kind) {
                case SendFailure::Kind::failed:
                    desktop_log::warn(kTarget, "the push could not be sent", {{"error", failure->text}});
                    note_error(library, ids, failure->text);
                    report.error = failure->text;
                    break;
                // No error is noted on the edits for a cloud that gave no answer; the report's
                // flag alone tells of it.
                case SendFailure::Kind::no_answer:
                    desktop_log::info(kTarget, "the cloud gave no answer; the journal waits", {{"error", failure->text}});
                    report.offline = true;
                    break;
                case SendFailure::Kind::unauthorized: report.unauthorized = true; break;
            }
            // The breaks in the switch leave only the switch; this one ends the run.
            break;
        }
        const auto& answer = std::get<JournalAnswer>(outcome);
        if (answer.status == 413) {
            report.edits_sent -= size;
            // A single edit cannot be split. The cursor stays behind it, so the run goes on with
            // the edits that follow.
            if (size == 1) {
                const std::string text = fmt::format("the push was refused with status {}", http::status_line(413));
                desktop_log::warn(kTarget, "the cloud refused one edit as too large", {{"error", text}});
                note_error(library, ids, text);
                report.error = text;
            } else {
                cursor = previous_cursor;
                // Half of what was sent, not of the old limit: kBatchBytes may have kept the batch
                // below the limit, and half of that could still let the same edits through. A
                // batch of 5 is tried again as 2, then as 1; size is at least 2 here, so the limit
                // never becomes 0.
                limit = static_cast<std::int64_t>(size / 2);
            }
            continue;
        }
        if (answer.status == 404) {
            note_routes_missing(scope, "/sync/push");
            report.routes_missing = true;
            break;
        }
        // Done for a refusal such as 500 as well as for a 2xx, before the body is read. A failure
        // to bind is only logged.
        if (auto bound = with_library(library, [&](auto& conn) { return journal::bind_scope(conn, ids, scope); });
            bound && !*bound)
            desktop_log::warn(kTarget, "could not bind the edits to the account", {{"error", bound->error().text()}});

        // Stays empty for a status outside 2xx and for a 2xx body that does not read, so both are
        // noted on the edits and end the run.
        std::optional<std::vector<PushResult>> results;
        if (answer.status >= 200 && answer.status <= 299) results = read_push_answer(answer.body);
        if (!results) {
            const std::string text = sync::truncate_message(
                fmt::format("the push was refused with status {}: {}", http::status_line(answer.status), answer.body));
            desktop_log::warn(kTarget, "the cloud refused a push", {{"error", text}});
            note_error(library, ids, text);
            report.error = text;
            break;
        }
        // An answer that could be read lifts the limit again, so one large stretch does not keep
        // the rest of the run on small batches.
        limit = kBatchLimit;

        // Called before the lock is taken, as it works with the client. The loop below needs one
        // entry per result at the same index. If offline or unauthorized is set here, the results
        // are still stored first and the run ends at the bottom of the round.
        auto entries = previous_values(*results, batch->edits, client, report.offline, report.unauthorized);

        auto lib = library.lock();
        if (!lib || !**lib) break;
        auto& conn = (**lib)->connection();
        const auto today = utc_today();
        // One commit for the whole answer; a failed result still leaves no trace of its own (see
        // apply_acks_with). Should the commit fail, the edits stay in the journal and are sent again, and the cloud answers
        // a resent edit as it did the first time.
        auto tx = conn.transaction();
        std::vector<exchange::AnswerAck> acks;
        acks.reserve(results->size());
        for (std::size_t i = 0; i < results->size(); ++i) {
            // An unread entry brings neither an acknowledgement nor a count, so acks can be
            // shorter than results; what follows the loop therefore looks edits up in acks.
            if (entries[i].unread) continue;
            const auto& r = (*results)[i].result;
            const bool is_class = r.record_type == "session" && r.group == "class";
            if (r.outcome == "retry_later") {
                ++report.edits_waiting;
            } else if (r.outcome == "applied" || r.outcome == "adopted") {
                ++report.edits_applied;
                if (is_class) ++report.class_sent;
            } else if (r.outcome == "lost") {
                ++report.edits_lost;
                if (is_class) ++report.class_failed;
            } else {
                // An outcome this code does not know counts as refused too.
                ++report.edits_refused;
                if (is_class) ++report.class_failed;
            }
            std::optional<exchange::GroupState> replaced;
            if (entries[i].value) replaced = exchange::GroupState{entries[i].value->value, entries[i].value->stamp};
            acks.push_back({exchange::EditAck{r, scope, device_id, std::move(replaced), today}, (*results)[i].answer});
        }
        const auto acked = exchange::apply_acks_with(conn, acks);
        for (std::size_t k = 0; k < acked.size(); ++k) {
            // One failed acknowledgement is logged and passed over; the others of the same answer
            // still count.
            if (!acked[k]) {
                desktop_log::warn(kTarget, "could not store an answer; the edit is sent again next pass",
                                  {{"error", acked[k].error().text()}, {"edit_id", acks[k].ack.result.edit_id}});
                continue;
            }
            if (acked[k]->conflict_recorded) ++report.conflicts;
        }
        if (tx) {
            if (auto committed = tx->commit(); !committed)
                desktop_log::warn(kTarget, "could not store an answer; the edit is sent again next pass",
                                  {{"error", committed.error().text()}, {"edit_id", ids.front()}});
        }
        // Tested only after the answer was stored. Without more edits to fetch, this saves a round
        // that would find an empty batch.
        if (report.offline || report.unauthorized || !batch->more) break;
    }
    return report;
}

}  // namespace velmora::sync_journal
