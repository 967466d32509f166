/*
 * Brings records pulled from the cloud into the local tables. For one record, apply_pulled_record
 * finds, adopts or inserts the row, shows the stored server images over its columns except where a
 * local edit waits, then stores the facts and settles the deleted state; it reads the images from
 * the database, so they must be stored before it runs. read_run can fetch beforehand what a run of
 * records needs; a step that may upset those reads marks them spoiled, and later lookups go to the
 * database again. History lines may be held in a batch, which is flushed before steps that write
 * elsewhere. Weight readings that cannot be placed yet wait as fact images until
 * show_waiting_weight_readings tries them again, and set_aside_missing_rows retires rows that a
 * full pull did not deliver.
 */
#include "library/exchange/record_pull.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/json_text.hpp"
#include "base/logging.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/journal/record_edits.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/exchange/record_facts.hpp"
#include "library/edits/record_rows.hpp"
#include "library/edits/record_transactions.hpp"
#include "library/journal/record_values.hpp"
#include "library/journal/session_groups.hpp"
#include "library/exchange/refuse.hpp"
#include "library/journal/server_images.hpp"
#include "base/time_text.hpp"
#include "library/people/people.hpp"
#include "library/people/people_records.hpp"
#include "library/track_log/track_log.hpp"

namespace velmora::library::exchange::records {
namespace {

using journal::storage_failure;

using nlohmann::json;
using OptText = std::optional<std::string>;

auto logger() { return logging::get("velmora::library::journal"); }

// An SQL expression, not a value: it has to be formatted into the statement, because a bound
// parameter would store this text itself instead of the time.
constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";

db::Result<void> run(db::Result<std::int64_t> done) {
    if (!done) return std::unexpected(done.error());
    return {};
}

// Answers false so that feed_record_facts can warn and reject in one return. The value itself is
// kept out of the log.
bool left_out(std::string_view record_type, std::string_view field) {
    logger()->warn("a pulled record with a value that does not read was left out record_type={} field={}",
                   record_type, field);
    return false;
}

bool reads_as_uuid(std::string_view text) { return uuid::parse(text).has_value(); }

// A null pointer means that the key is absent or the value is no object; a key holding JSON null
// gives a pointer to that null. The pointer goes into `object` and must not outlive it.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Besides being shown as the refusal, this sentence is the mark by which a set-aside row is known
// again: mark_delivery and apply_pulled_record compare the refused column with it. If the wording
// changed, rows set aside under the old one would no longer be cleared by a delivery.
std::string_view not_found_sentence(std::string_view record_type) {
    return record_type == "driver" ? "Driver not found" : "Kart profile not found";
}

db::Result<void> flush(db::Connection& conn, const Scope& scope, journal::records::PulledHistoryBatch* batch) {
    return batch ? batch->flush(conn, scope) : db::Result<void>{};
}

// A step that may change what another record of the run reads: the held lines go in first,
// and the run's reads are no longer trusted.
db::Result<void> step_aside(db::Connection& conn, const Scope& scope, journal::records::PulledHistoryBatch* batch,
                            RunReads* reads) {
    // Nothing here resets the mark, so once one record has stepped aside, the rest of the run asks
    // the database. That costs statements but cannot answer from stale reads.
    if (reads) reads->spoiled = true;
    return flush(conn, scope, batch);
}

bool usable(const RunReads* reads) { return reads && !reads->spoiled; }

// The newline keeps pairs apart that would otherwise run together: ("ab", "c") becomes "ab\nc" and
// ("a", "bc") becomes "a\nbc". Lookups and inserts have to pass the parts in the same order.
std::string key_of(std::string_view a, std::string_view b) {
    std::string key;
    key.reserve(a.size() + b.size() + 1);
    key += a;
    key += '\n';
    key += b;
    return key;
}

db::Result<std::optional<people::RecordHit>> resolve(db::Connection& conn, const Scope& scope, std::string_view kind,
                                                     std::string_view key, const RunReads* reads) {
    // The run's reads have three outcomes: a hit, a known absence (None, answered without a
    // query), and no entry, which means that an alias names the key. That last case falls through
    // to the database, as does a spoiled run.
    if (usable(reads)) {
        if (const auto it = reads->hits.find(key_of(kind, key)); it != reads->hits.end()) {
            if (it->second.found == RunReads::Found::None) return std::optional<people::RecordHit>{};
            return std::optional<people::RecordHit>(people::RecordHit{
                it->second.id, it->second.found == RunReads::Found::OwnId ? people::HitVia::LocalId
                                                                          : people::HitVia::CloudId});
        }
    }
    return people::resolve_hit(conn, scope, kind, key);
}

// The row as the run read it, when that still holds for this record.
const RunReads::Row* run_row(const RunReads* reads, std::string_view kind, std::string_view local_id) {
    // Null means "ask the database", not "no such row": the reads may be spoiled, the row unread,
    // or another record of the run may write to it as well.
    if (!usable(reads)) return nullptr;
    const auto it = reads->rows.find(key_of(kind, local_id));
    return it == reads->rows.end() || !it->second.alone ? nullptr : &it->second;
}

// A row inserted by this record: the later records of the run find it under its id.
void note_inserted(RunReads* reads, std::string_view kind, std::string_view id) {
    // The values mirror the INSERT statements of this file: cloud id equal to the id, not refused,
    // not deleted, not listed. If an insert starts to set other values, this has to follow. It
    // also replaces an earlier None, without which a weight reading later in the run would miss a
    // driver inserted just before it.
    if (!reads) return;
    reads->hits[key_of(kind, id)] = RunReads::Hit{RunReads::Found::OwnId, std::string(id)};
    reads->rows[key_of(kind, id)] = RunReads::Row{std::string(id), std::nullopt, false, false, true};
}

// Whether the reading's fact images may be there: a run knows its records' images.
bool may_hold_fact_images(const RunReads* reads, std::string_view cloud_id) {
    // Unknown counts as yes: a delete that finds nothing is harmless, while a skipped one would
    // leave the images of a reading that already has its place.
    if (!usable(reads)) return true;
    const auto it = reads->images.find(key_of("driver_weight", cloud_id));
    if (it == reads->images.end()) return false;
    return it->second.contains(std::string_view("fact:driver_id")) ||
           it->second.contains(std::string_view("fact:recorded_on"));
}

// Only the reads, the new rows and the value updates of the plain path run with history lines
// held; every other step writes them first. `made` tells a row this call inserted.
db::Result<std::optional<std::string>> find_or_make_row(db::Connection& conn, const Scope& scope,
                                                        const FeedRecord& record, const PageExtras& extras,
                                                        bool report_waits, journal::records::PulledHistoryBatch* batch,
                                                        bool& made, RunReads* reads) {
    // The answer is the id of the local row, which need not be the cloud's id, or none for a
    // weight reading that has to wait.
    const std::string& t = record.record_type;
    const std::string& c = record.record_id;
    auto hit = resolve(conn, scope, t, c, reads);
    if (!hit) return std::unexpected(hit.error());
    if (*hit) {
        const std::string id = (*hit)->id;
        // A hit by any way other than the row's own id needs no adopting, so the row is taken as
        // it is.
        if ((*hit)->via != people::HitVia::LocalId) return OptText(id);
        if (const auto* row = run_row(reads, t, id)) {
            // A row found under its own id is taken as it is when it already has a cloud id or was
            // refused. What remains is a row made here that the cloud now knows under the same id;
            // it is adopted below.
            if (row->cloud_id || row->refused) return OptText(id);
        } else {
            auto cloud = edits::records::stored_cloud_id(conn, scope, t, id);
            if (!cloud) return std::unexpected(cloud.error());
            auto refused = edits::records::is_refused(conn, scope, t, id);
            if (!refused) return std::unexpected(refused.error());
            if (*cloud || *refused) return OptText(id);
        }
        // Adopting may change rows and edits that other records of the run rely on, so the reads
        // are given up first. The id to go on with is the one adopting answers, not the one looked
        // up.
        if (auto done = step_aside(conn, scope, batch, reads); !done) return std::unexpected(done.error());
        auto adopted = edits::records::adopt_cloud_record(conn, scope, t, id, c);
        if (!adopted) return std::unexpected(adopted.error());
        return OptText(std::move(*adopted));
    }
    if (t == "driver") {
        // The row starts as an unlisted shell with empty names under the cloud's id. The images
        // fill it afterwards, and the deleted step of apply_pulled_record lists it, so a driver is
        // not listed before its values are in.
        if (auto done = run(conn.execute(fmt::format("INSERT INTO drivers (id, cloud_id, base_url, account_user_id, "
                                                     "name, first_name, listed, downloaded_at) VALUES (?1, ?1, ?2, "
                                                     "?3, '', '', 0, {})",
                                                     kNow),
                                         c, scope.base_url, scope.account_user_id));
            !done)
            return std::unexpected(done.error());
        made = true;
        note_inserted(reads, t, c);
        return OptText(c);
    }
    if (t == "kart_profile") {
        // The same shell as for a driver: unlisted and unnamed until the images and the deleted
        // step have run.
        if (auto done = run(conn.execute(fmt::format("INSERT INTO kart_profiles (id, cloud_id, base_url, "
                                                     "account_user_id, name, listed, downloaded_at) VALUES (?1, ?1, "
                                                     "?2, ?3, '', 0, {})",
                                                     kNow),
                                         c, scope.base_url, scope.account_user_id));
            !done)
            return std::unexpected(done.error());
        made = true;
        note_inserted(reads, t, c);
        return OptText(c);
    }
    if (t == "driver_weight")
        return pulled_weight_reading(conn, scope, c, record.record_revision, facts_of(extras, t, c), report_waits,
                                     batch, &made, reads);
    // Only a track-log entry gets here. Its row is stored by the track log's own code and outside
    // the run's reads, so the held lines go in first; `made` stays false and the entry takes the
    // longer path of apply_pulled_record.
    if (auto done = step_aside(conn, scope, batch, reads); !done) return std::unexpected(done.error());
    if (auto done = track_log::store_pulled_entry(conn, scope, c); !done) return std::unexpected(done.error());
    return OptText(c);
}

db::Result<void> mark_delivery(db::Connection& conn, const Scope& scope, std::string_view record_type,
                               std::string_view local_id, std::string_view cloud_id, const RunReads* reads) {
    // A delivered reading that has a row has found its place, so the fact images that kept it
    // waiting are dropped. Readings have no download time to mark.
    if (record_type == "driver_weight")
        return may_hold_fact_images(reads, cloud_id) ? drop_reading_fact_images(conn, scope, cloud_id)
                                                     : db::Result<void>{};
    if (record_type != "driver" && record_type != "kart_profile") return {};
    // A delivery clears only the set-aside of its own kind; a refusal of the cloud stays.
    return run(conn.execute(
        fmt::format("UPDATE {} SET downloaded_at = {}, refused = CASE WHEN cloud_id IS NOT NULL AND refused = ?4 "
                    "THEN NULL ELSE refused END WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                    record_type == "driver" ? "drivers" : "kart_profiles", kNow),
        scope.base_url, scope.account_user_id, local_id, not_found_sentence(record_type)));
}

db::Result<void> insert_reading(db::Connection& conn, const Scope& scope, std::string_view cloud_id,
                                std::string_view driver_id, std::string_view date, RunReads* reads) {
    if (auto done = run(conn.execute("INSERT INTO driver_weight_readings (id, cloud_id, base_url, account_user_id, "
                                     "driver_id, recorded_on) VALUES (?1, ?1, ?2, ?3, ?4, ?5)",
                                     cloud_id, scope.base_url, scope.account_user_id, driver_id, date));
        !done)
        return done;
    const bool drop = may_hold_fact_images(reads, cloud_id);
    if (reads) {
        note_inserted(reads, "driver_weight", cloud_id);
        // Only a driver whose readings were loaded for the run has its map kept up to date.
        // Without this entry a second reading of the same driver and day in the run would look
        // free and be inserted beside the first.
        if (reads->reading_drivers.contains(driver_id))
            reads->readings[key_of(driver_id, date)] =
                RunReads::Reading{std::string(cloud_id), std::string(cloud_id), std::nullopt};
    }
    return drop ? drop_reading_fact_images(conn, scope, cloud_id) : db::Result<void>{};
}

// A held reading as the plain read of it tells (only its id, cloud id and refusal are used).
db::Result<std::optional<RunReads::Reading>> held_reading(db::Connection& conn, const Scope& scope,
                                                         std::string_view driver_id, std::string_view date,
                                                         const RunReads* reads) {
    using Held = std::optional<RunReads::Reading>;
    // For a driver in reading_drivers all its readings were loaded, so a missing entry proves that
    // the day is free. For another driver a missing entry proves nothing and the database is
    // asked.
    if (usable(reads) && reads->reading_drivers.contains(driver_id)) {
        const auto it = reads->readings.find(key_of(driver_id, date));
        return it == reads->readings.end() ? Held{} : Held(it->second);
    }
    auto held = people::reading_on(conn, scope, driver_id, date);
    if (!held) return std::unexpected(held.error());
    if (!*held) return Held{};
    return Held(RunReads::Reading{(*held)->id, (*held)->cloud_id, (*held)->refused});
}

// Up to this many keys a read of a run; a shorter list repeats its last key, so that each
// read keeps one prepared text.
constexpr std::size_t kRunKeys = 32;

// Runs `sql` ({0} standing for the key list, ?3 for `kind`) over the keys, a chunk at a time.
template <class OnRow>
db::Result<void> read_keys(db::Connection& conn, const Scope& scope, std::string_view kind, std::string_view sql,
                           const std::vector<std::string>& keys, OnRow&& on_row) {
    // The list starts at parameter 4 because 1 to 3 hold the scope and the kind.
    static const std::string kList = db::numbered_parameters(4, kRunKeys);
    const std::string text = fmt::format(fmt::runtime(sql), kList);
    // With 40 keys there are two passes: the first binds keys 0 to 31, the second keys 32 to 39
    // and then key 39 again for the 24 places left. A repeated key in an IN list yields no extra
    // rows. With no keys the loop is not entered, so keys.size() - 1 below cannot wrap around.
    for (std::size_t first = 0; first < keys.size(); first += kRunKeys) {
        auto st = conn.prepare(text);
        if (!st) return std::unexpected(st.error());
        // The kind is bound even for a text that does not use ?3. SQLite accepts that because the
        // higher numbers of the key list make parameter 3 exist.
        for (auto b : {st->bind_any(1, scope.base_url), st->bind_any(2, scope.account_user_id), st->bind_any(3, kind)})
            if (!b) return std::unexpected(b.error());
        for (std::size_t i = 0; i < kRunKeys; ++i)
            if (auto b = st->bind_any(static_cast<int>(4 + i), keys[std::min(first + i, keys.size() - 1)]); !b)
                return std::unexpected(b.error());
        for (;;) {
            auto more = st->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (auto done = on_row(*st); !done) return done;
        }
    }
    return {};
}

// The driver id and date of a weight reading's own fact images as the run read them, when both
// are texts.
std::optional<std::pair<std::string, std::string>> reading_place_in_images(const RunReads& reads,
                                                                           std::string_view cloud_id) {
    const auto images = reads.images.find(key_of("driver_weight", cloud_id));
    if (images == reads.images.end()) return std::nullopt;
    const auto driver = images->second.find(std::string_view("fact:driver_id"));
    const auto date = images->second.find(std::string_view("fact:recorded_on"));
    if (driver == images->second.end() || !driver->second.is_string() || date == images->second.end() ||
        !date->second.is_string())
        return std::nullopt;
    return std::pair(driver->second.get<std::string>(), date->second.get<std::string>());
}

// The driver id and date a weight reading is placed by: the page's facts when both read as
// texts, else its stored fact images (as pulled_weight_reading takes them).
std::optional<std::pair<std::string, std::string>> reading_place(const RunReads& reads, const FeedRecord& record,
                                                                 const PageExtras& extras) {
    const json* facts = facts_of(extras, record.record_type, record.record_id);
    const json* fact_driver = facts ? member(*facts, "driver_id") : nullptr;
    const json* fact_date = facts ? member(*facts, "recorded_on") : nullptr;
    // Driver and day are taken together or not at all: a page that gives just one of them does not
    // mix with the other from the images, which could pair a driver with the day of an older
    // state.
    if (fact_driver && fact_driver->is_string() && fact_date && fact_date->is_string())
        return std::pair(fact_driver->get<std::string>(), fact_date->get<std::string>());
    return reading_place_in_images(reads, record.record_id);
}

}  // namespace

const json* facts_of(const PageExtras& extras, std::string_view record_type, std::string_view record_id) {
    // Searched from the back, so when a page carries facts for the same record twice, the later
    // ones count. The pointer goes into `extras`, which has to outlive its use.
    for (auto it = extras.facts.rbegin(); it != extras.facts.rend(); ++it)
        if (it->first.first == record_type && it->first.second == record_id) return &it->second;
    return nullptr;
}

// Answers whether the record can be applied; false comes with one warning that names the first
// field that does not read. It writes nothing, so a caller can drop a bad record before any row
// exists.
bool feed_record_facts(const FeedRecord& record, const PageExtras& extras) {
    const std::string& t = record.record_type;
    const json* facts = facts_of(extras, t, record.record_id);
    // The id becomes the row's own key and goes into the routes that address it.
    if (!reads_as_uuid(record.record_id)) return left_out(t, "record_id");
    if (t == "track_log_entry") {
        const json* group = member(record.groups, "facts");
        const json* value = group ? member(*group, "value") : nullptr;
        if (!value || !track_log::facts_complete(*value)) return left_out(t, "facts");
    } else if (t == "driver_weight") {
        // A reading without facts passes, because its driver and day may still come from stored
        // fact images.
        if (!facts) return true;
        // An absent driver_id passes, but a present one has to be a UUID text, so a JSON null is
        // rejected. The same goes for the date below, where a null after canonical reading is
        // rejected too.
        if (const json* driver = member(*facts, "driver_id"))
            if (!driver->is_string() || !reads_as_uuid(driver->get_ref<const std::string&>()))
                return left_out(t, "driver_id");
        if (const json* date = member(*facts, "recorded_on")) {
            auto read = journal::records::canonical_record_date("recorded_on", *date);
            if (!read || !read->is_string()) return left_out(t, "recorded_on");
        }
    }
    if (!facts) return true;
    const json* created = member(*facts, "created_at");
    // Absent and null both mean that the cloud names no creation time, which is no reason to drop
    // the record; store_record_facts then leaves the column alone.
    if (!created || created->is_null()) return true;
    if (created->is_string() && rfc3339::parse(created->get_ref<const std::string&>())) return true;
    return left_out(t, "created_at");
}

// The answer is the number of groups whose shown value changed, not of records, so zero can also
// mean a new row without changes, a waiting reading or a refused row. Row lookups go by the local
// id, image lookups by the cloud's id; the two must not be mixed up.
db::Result<std::size_t> apply_pulled_record(db::Connection& conn, const Scope& scope, const FeedRecord& record,
                                            const PageExtras& extras, bool report_waits,
                                            journal::records::PulledHistoryBatch* batch, RunReads* reads) {
    const std::string& t = record.record_type;
    const std::string& c = record.record_id;
    if (!edits::records::is_record_type(t)) return std::size_t{0};
    bool made = false;
    auto found = find_or_make_row(conn, scope, record, extras, report_waits, batch, made, reads);
    if (!found) return std::unexpected(found.error());
    // A weight reading without a place ends here. Its fact images, where stored, let a later call
    // try again.
    if (!*found) return std::size_t{0};
    const std::string local_id = std::move(**found);
    // What the row's deleted and listed columns hold, where the run knows it: the row was
    // inserted just now, or read for the run and written by no step since.
    bool known = false;
    bool known_deleted = false;
    bool known_listed = false;
    // Taken before the delivery is marked, so it shows the row as it was when the run was read.
    // The refusal check below has to allow for that.
    const RunReads::Row* read_row = made ? nullptr : run_row(reads, t, local_id);
    if (reads && made) {
        known = true;
    } else if (read_row) {
        known = true;
        known_deleted = read_row->deleted;
        known_listed = read_row->listed;
    }
    // A row inserted just now already carries what a delivery marks (downloaded now, not
    // refused; a new reading's fact images were dropped with its insert), so marking it and
    // asking whether it is refused would each be a statement that changes or tells nothing.
    if (!made) {
        // Marked before the refusal is asked for: a row set aside as not found that now arrives
        // again must first lose that refusal, or it would be skipped below and stay empty of the
        // new values.
        if (auto done = mark_delivery(conn, scope, t, local_id, c, reads); !done) return std::unexpected(done.error());
        // The delivery clears a set-aside of the record's own kind, as its statement says.
        bool refused = false;
        if (read_row) {
            refused = read_row->refused.has_value();
            // Repeats in memory what the CASE in mark_delivery just did, since the row was read
            // before it. Both conditions must stay alike: a cloud id and exactly the sentence of
            // this kind.
            if (refused && (t == "driver" || t == "kart_profile") && read_row->cloud_id &&
                *read_row->refused == not_found_sentence(t))
                refused = false;
        } else {
            auto read = edits::records::is_refused(conn, scope, t, local_id);
            if (!read) return std::unexpected(read.error());
            refused = *read;
        }
        // A refused row was marked as delivered but takes no values, facts or deleted state.
        if (refused) return std::size_t{0};
    }
    // Showing values touches no journal row, so the waiting edits are read once.
    db::Result<std::vector<edits::records::PendingRecordEdit>> pending =
        std::vector<edits::records::PendingRecordEdit>{};
    // When the journal held no edit of this kind as the run was read, the empty list stands and
    // the query is saved. Track-log entries are not among those kinds, so they are asked for here.
    if (!usable(reads) || !reads->nothing_waits.contains(t))
        pending = edits::records::pending_record_edits(conn, scope, t, local_id);
    if (!pending) return std::unexpected(pending.error());
    const auto waits = [&](std::string_view group) {
        return std::any_of(pending->begin(), pending->end(), [&](const auto& e) { return e.group_name == group; });
    };
    // While the create itself waits, the local values as a whole are still unanswered, so neither
    // groups nor facts nor the deleted state of the cloud are put over them.
    if (waits("create")) return std::size_t{0};

    // Showing a group writes only that group's columns, so the row and the images read once
    // serve every group of the record.
    auto row = edits::records::local_record_groups(conn, scope, t, local_id);
    if (!row) return std::unexpected(row.error());
    // Only the values are read here; the stamps stay unparsed.
    using Images = std::map<std::string, json, std::less<>>;
    static const Images kNoImages;
    db::Result<Images> read_images = Images{};
    const Images* images = &kNoImages;
    if (usable(reads)) {
        // In a usable run a missing entry means that the record has no stored images, so the
        // shared empty map stands and no query follows.
        if (const auto it = reads->images.find(key_of(t, c)); it != reads->images.end()) images = &it->second;
    } else {
        read_images = record_image_values(conn, scope, t, c);
        if (!read_images) return std::unexpected(read_images.error());
        images = &*read_images;
    }
    const auto shown_value = [&](std::string_view group) {
        const auto it = (*row)->find(group);
        return it == (*row)->end() ? json(nullptr) : *it;
    };
    // Taken before any group is shown, because showing the "deleted" group may already change the
    // column. The steps at the end need the old state to tell a new deletion from a known one.
    const bool deleted_before = *row && shown_value("deleted").is_boolean() && shown_value("deleted").get<bool>();
    // Nothing in the loop touches history, so the record's lines wait, in the order met, for
    // one write after it (or the page's batch).
    std::vector<journal::records::PulledHistoryLine> history;
    for (const std::string_view group : journal::records::record_groups(t)) {
        const auto image = images->find(group);
        // A group without an image is one the cloud has said nothing about, so the local value
        // stays; a group with a waiting edit stays too, until that edit is answered.
        if (image == images->end()) continue;
        if (waits(group)) continue;
        if (!*row) continue;
        auto before =
            edits::records::show_cloud_value_over(conn, scope, t, local_id, group, shown_value(group), image->second);
        if (!before) return std::unexpected(before.error());
        // No answer means that the shown value did not change, so a record pulled again leaves no
        // new history lines.
        if (!*before) continue;
        // The row's deleted state was just written, so what the run knew of it no longer holds and
        // the shortcut further down must not be taken.
        if (group == "deleted") known = false;
        history.push_back({t, local_id, std::string(group), std::move(**before)});
    }
    const std::size_t count = history.size();
    if (batch) {
        for (auto& line : history) batch->add(std::move(line));
    } else if (auto done = insert_pulled_history(conn, scope, history); !done) {
        return std::unexpected(done.error());
    }
    // The waiting edits are handed on because nothing since their reading touched the journal; a
    // driver's short name check then needs no query of its own.
    if (const json* facts = facts_of(extras, t, c))
        if (auto done = store_record_facts(conn, scope, t, local_id, *facts, reads ? &*pending : nullptr); !done)
            return std::unexpected(done.error());
    const auto deleted_image = images->find(std::string_view("deleted"));
    const bool image_deleted =
        deleted_image != images->end() && deleted_image->second.is_boolean() && deleted_image->second.get<bool>();
    // The deleted state follows the newest waiting "deleted" edit, else the cloud's image.
    std::optional<bool> waiting_deleted;
    // The last matching edit in the list decides. If the cloud's image says deleted but a restore
    // made here still waits, waiting_deleted is false and the record stays visible; without a
    // waiting edit the image alone counts.
    for (const auto& e : *pending)
        if (e.group_name == "deleted") waiting_deleted = e.value == json(true);
    const bool deleted_wanted = waiting_deleted.value_or(image_deleted);
    // The statement writes the deleted column and, for drivers and kart profiles, listed as
    // its opposite: a row known to hold both already is left as it is.
    const bool unchanged = known && *row && known_deleted == deleted_wanted &&
                           (t == "driver_weight" || known_listed == !deleted_wanted);
    if (!unchanged)
        if (auto done = edits::records::apply_record_value(conn, scope, t, local_id, "deleted", json(deleted_wanted),
                                                           std::nullopt);
            !done)
            return std::unexpected(done.error());
    // A driver, kart profile or weight reading that is there and not refused (both known
    // above) takes the deleted value just written as it is, so reading the row back would
    // only repeat it; a track-log entry's row is read as before.
    db::Result<bool> deleted_now = deleted_wanted;
    if (!*row || t == "track_log_entry") deleted_now = edits::records::is_deleted_locally(conn, scope, t, local_id);
    if (!deleted_now) return std::unexpected(deleted_now.error());
    // Only the step from not deleted to deleted gets here; a record that was already deleted when
    // pulled again records no conflict.
    if (*deleted_now && !deleted_before)
        if (auto done = flush(conn, scope, batch); !done) return std::unexpected(done.error());
    if (*deleted_now && !deleted_before)
        if (auto wrote = record_deleted_elsewhere(conn, scope, t, local_id, c); !wrote)
            return std::unexpected(wrote.error());
    // Needs the cloud's own image to say deleted. A deletion that is still only a waiting local
    // edit may yet be refused, so links to the profile are kept until then.
    if (t == "kart_profile" && *deleted_now && image_deleted) {
        if (auto done = flush(conn, scope, batch); !done) return std::unexpected(done.error());
        auto unlinked = unlink_deleted_kart_profile(conn, scope, local_id);
        if (!unlinked) return std::unexpected(unlinked.error());
        // Refusing those edits changed journal rows and perhaps sessions, which the run's reads do
        // not follow.
        if (*unlinked && reads) reads->spoiled = true;
    }
    return count;
}

// Reads in bulk what apply_pulled_record would otherwise ask for record by record. The order of
// the steps matters: the images come first because they can tell a reading's driver, the drivers
// found that way join the keys of the row lookup, and the readings are loaded last, by the
// drivers' local ids. The result holds only until something else writes to these tables.
db::Result<RunReads> read_run(db::Connection& conn, const Scope& scope, std::span<const FeedRecord* const> run,
                              const PageExtras& extras) {
    RunReads out;
    std::map<std::string, std::vector<std::string>, std::less<>> ids;
    for (const FeedRecord* r : run) ids[r->record_type].push_back(r->record_id);

    // Images are read for the record types as they come, track-log entries included; the rows
    // below are read for three kinds only.
    for (const auto& [kind, list] : ids) {
        auto done = read_keys(conn, scope, kind,
                              "SELECT record_id, group_name, value FROM sync_server_images WHERE base_url = ?1 AND "
                              "account_user_id = ?2 AND record_type = ?3 AND record_id IN ({0})",
                              list, [&](const db::Statement& st) -> db::Result<void> {
                                  auto id = st.get<std::string>(0);
                                  auto group = st.get<std::string>(1);
                                  auto value = st.get<std::string>(2);
                                  if (!id) return std::unexpected(id.error());
                                  if (!group) return std::unexpected(group.error());
                                  if (!value) return std::unexpected(value.error());
                                  out.images[key_of(kind, *id)].emplace(std::move(*group),
                                                                        journal::value_of_text(*value));
                                  return {};
                              });
        if (!done) return std::unexpected(done.error());
    }

    // The drivers the readings are placed by are looked up with the records' own keys.
    std::vector<std::pair<std::string, std::string>> places;  // per reading of the run with one
    for (const FeedRecord* r : run)
        if (r->record_type == "driver_weight")
            if (auto place = reading_place(out, *r, extras)) {
                // The reading's driver may not be a record of this run, so its key is added here,
                // before the loop that looks up the drivers.
                ids["driver"].push_back(place->first);
                places.push_back(std::move(*place));
            }

    for (const std::string_view kind : {std::string_view("driver"), std::string_view("kart_profile"),
                                        std::string_view("driver_weight")}) {
        const auto found = ids.find(kind);
        if (found == ids.end()) continue;
        std::vector<std::string> keys = found->second;
        std::ranges::sort(keys);
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        const std::string_view table = *people::table_of(kind);
        // Drivers keep their deleted state in a column named archived, and readings have no listed
        // column, so a literal 0 takes its place. All kinds then give the same five columns and
        // share one row reader.
        const std::string_view deleted = kind == "driver" ? "archived" : "deleted";
        const std::string_view listed = kind == "driver_weight" ? "0" : "listed";
        struct Read {
            std::string id;
            RunReads::Row row;
        };
        std::vector<Read> rows;
        const std::string columns = fmt::format("id, cloud_id, refused, {}, {}", deleted, listed);
        auto done = read_keys(
            conn, scope, kind,
            fmt::format("SELECT {0} FROM {1} WHERE base_url = ?1 AND account_user_id = ?2 AND id IN ({{0}}) UNION ALL "
                        "SELECT {0} FROM {1} WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_id IN ({{0}})",
                        columns, table),
            keys, [&](const db::Statement& st) -> db::Result<void> {
                auto id = st.get<std::string>(0);
                auto cloud = st.get<OptText>(1);
                auto refused = st.get<OptText>(2);
                auto is_deleted = st.get<bool>(3);
                auto is_listed = st.get<bool>(4);
                if (!id) return std::unexpected(id.error());
                if (!cloud) return std::unexpected(cloud.error());
                if (!refused) return std::unexpected(refused.error());
                if (!is_deleted) return std::unexpected(is_deleted.error());
                if (!is_listed) return std::unexpected(is_listed.error());
                rows.push_back({std::move(*id), RunReads::Row{std::move(*cloud), std::move(*refused), *is_deleted,
                                                              *is_listed, true}});
                return {};
            });
        if (!done) return std::unexpected(done.error());
        std::set<std::string, std::less<>> aliased;
        done = read_keys(conn, scope, kind,
                         "SELECT alias_id FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND "
                         "record_type = ?3 AND alias_id IN ({0})",
                         keys, [&](const db::Statement& st) -> db::Result<void> {
                             auto alias = st.get<std::string>(0);
                             if (!alias) return std::unexpected(alias.error());
                             aliased.insert(std::move(*alias));
                             return {};
                         });
        if (!done) return std::unexpected(done.error());
        // The maps point into `rows`, so nothing may be added to it from here on: a growing vector
        // would move its elements and leave the pointers dangling.
        std::map<std::string, const Read*, std::less<>> by_id, by_cloud;
        for (const auto& r : rows) {
            by_id.emplace(r.id, &r);
            if (r.row.cloud_id) by_cloud.emplace(*r.row.cloud_id, &r);
        }
        // A key finds the row of that id, else the row of that cloud id, else what its aliases
        // lead to, which is looked up when it is asked for.
        for (const auto& key : keys) {
            if (by_id.contains(key)) out.hits[key_of(kind, key)] = RunReads::Hit{RunReads::Found::OwnId, key};
            else if (const auto it = by_cloud.find(key); it != by_cloud.end())
                out.hits[key_of(kind, key)] = RunReads::Hit{RunReads::Found::CloudId, it->second->id};
            else if (!aliased.contains(key))
                out.hits[key_of(kind, key)] = RunReads::Hit{RunReads::Found::None, {}};
        }
        for (const auto& r : rows) out.rows.emplace(key_of(kind, r.id), r.row);
        // A row that two records of the run name is written by both. A record whose key an
        // alias names may end at any row of its kind, so then no row of the kind is alone.
        std::map<std::string, int, std::less<>> named;
        bool aliased_record = false;
        for (const FeedRecord* r : run) {
            // If one record finds row X by its own id and another finds it by its cloud id, X is
            // counted twice and loses `alone`. run_row then answers null for both, so the second
            // record reads what the first one wrote instead of the state before the run.
            if (r->record_type != kind) continue;
            const auto hit = out.hits.find(key_of(kind, r->record_id));
            if (hit == out.hits.end()) aliased_record = true;
            else if (hit->second.found != RunReads::Found::None) ++named[hit->second.id];
        }
        for (const auto& [id, times] : named)
            if (times > 1) out.rows[key_of(kind, id)].alone = false;
        if (aliased_record)
            for (const auto& r : rows) out.rows[key_of(kind, r.id)].alone = false;
    }

    std::vector<std::string> drivers;
    for (const auto& [driver_key, date] : places) {
        const auto hit = out.hits.find(key_of("driver", driver_key));
        // A driver key without a hit is an aliased one. Its readings are not loaded, and
        // held_reading asks the database for them.
        if (hit == out.hits.end()) continue;
        // A driver not here yet is inserted under its key.
        drivers.push_back(hit->second.found == RunReads::Found::None ? driver_key : hit->second.id);
    }
    std::ranges::sort(drivers);
    drivers.erase(std::unique(drivers.begin(), drivers.end()), drivers.end());
    if (!drivers.empty()) {
        auto done = read_keys(conn, scope, "driver_weight",
                              "SELECT driver_id, recorded_on, id, cloud_id, refused FROM driver_weight_readings WHERE "
                              "base_url = ?1 AND account_user_id = ?2 AND driver_id IN ({0})",
                              drivers, [&](const db::Statement& st) -> db::Result<void> {
                                  auto driver = st.get<std::string>(0);
                                  auto date = st.get<std::string>(1);
                                  auto id = st.get<std::string>(2);
                                  auto cloud = st.get<OptText>(3);
                                  auto refused = st.get<OptText>(4);
                                  if (!driver) return std::unexpected(driver.error());
                                  if (!date) return std::unexpected(date.error());
                                  if (!id) return std::unexpected(id.error());
                                  if (!cloud) return std::unexpected(cloud.error());
                                  if (!refused) return std::unexpected(refused.error());
                                  out.readings.emplace(key_of(*driver, *date),
                                                       RunReads::Reading{std::move(*id), std::move(*cloud),
                                                                         std::move(*refused)});
                                  return {};
                              });
        if (!done) return std::unexpected(done.error());
        // Drivers without any reading are entered as well, since for held_reading it is the entry
        // here that turns a missing day into a free day.
        out.reading_drivers.insert(drivers.begin(), drivers.end());
    }

    // A kind counts as free of waiting edits only when the scope's journal has no row of it at
    // all; one waiting driver edit makes the run ask for each driver separately.
    std::set<std::string, std::less<>> waiting;
    auto kinds = conn.query_rows<std::string>(
        "SELECT DISTINCT record_type FROM sync_journal WHERE base_url = ?1 AND account_user_id = ?2 AND record_type IN "
        "('driver', 'kart_profile', 'driver_weight')",
        scope.base_url, scope.account_user_id);
    if (!kinds) return std::unexpected(kinds.error());
    for (auto& [kind] : *kinds) waiting.insert(std::move(kind));
    for (const std::string_view kind : {std::string_view("driver"), std::string_view("kart_profile"),
                                        std::string_view("driver_weight")})
        if (!waiting.contains(kind)) out.nothing_waits.emplace(kind);
    return out;
}

// Meant for the end of a pull that started from the beginning at start_ms. With a start of 1000, a
// linked row last delivered at 900 is set aside and one delivered at 1200 stays. Run after a
// partial pull, it would retire rows that were simply not sent again. The answer counts the rows
// set aside.
db::Result<std::size_t> set_aside_missing_rows(db::Connection& conn, const Scope& scope, std::int64_t start_ms) {
    const std::string start = time_text::ms_to_rfc3339(start_ms);
    std::size_t count = 0;
    for (const std::string_view kind : {std::string_view("driver"), std::string_view("kart_profile")}) {
        const std::string_view table = kind == "driver" ? "drivers" : "kart_profiles";
        const std::string_view sentence = not_found_sentence(kind);
        // The times are compared as text, so stored and given times must have a form that sorts by
        // time. A row without a download time is not picked, because a comparison with NULL is not
        // true in SQL, and neither is a row already refused.
        auto ids = conn.query_rows<std::string>(
            fmt::format("SELECT id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_id IS NOT NULL AND "
                        "refused IS NULL AND downloaded_at < ?3",
                        table),
            scope.base_url, scope.account_user_id, start);
        if (!ids) return std::unexpected(ids.error());
        for (const auto& [id] : *ids) {
            // The row is hidden and refused but not deleted, and its cloud id stays: a later
            // delivery finds it again, and mark_delivery clears exactly this sentence.
            if (auto done = run(conn.execute(
                    fmt::format("UPDATE {} SET listed = 0, refused = ?4 WHERE base_url = ?1 AND account_user_id = ?2 "
                                "AND id = ?3",
                                table),
                    scope.base_url, scope.account_user_id, id, sentence));
                !done)
                return std::unexpected(done.error());
            auto edits = edits::records::pending_record_edits(conn, scope, kind, id);
            if (!edits) return std::unexpected(edits.error());
            // The edits were read into memory before this loop, so their journal rows can go while
            // their group and value are still at hand for the "refused" history line.
            for (const auto& e : *edits) {
                if (auto done = run(conn.execute("DELETE FROM sync_journal WHERE edit_id = ?1", e.edit_id)); !done)
                    return std::unexpected(done.error());
                if (auto done = journal::records::insert_record_history(conn, scope, kind, id, e.group_name, e.value,
                                                                        std::nullopt, "refused", e.edit_id, sentence);
                    !done)
                    return std::unexpected(done.error());
            }
            // Edits of other records that point at this row cannot succeed either, so they are
            // refused with the same sentence.
            auto naming = people::pending_edits_naming(conn, scope, kind, id);
            if (!naming) return std::unexpected(naming.error());
            for (const auto& edit_id : *naming)
                if (auto done = refuse_missing_link(conn, edit_id, sentence); !done)
                    return std::unexpected(done.error());
            // Readings not sent yet belong to this driver and would have nothing to attach to in
            // the cloud.
            if (kind == "driver")
                if (auto done = edits::records::refuse_unsent_readings(conn, scope, id, sentence); !done)
                    return std::unexpected(done.error());
            ++count;
        }
    }
    if (count > 0) logger()->info("rows that the pull from the start did not deliver were set aside retired={}", count);
    return count;
}

// Finds the place of a weight reading by driver and day and answers its local id, or none while it
// has to wait. A free day gets a new row, a refused reading on that day makes way, an unsent one
// is adopted, and one linked to another cloud record blocks it. `inserted` is set only for the new
// row and is otherwise left untouched, so the caller has to start it as false.
db::Result<std::optional<std::string>> pulled_weight_reading(db::Connection& conn, const Scope& scope,
                                                             std::string_view cloud_id, std::int64_t revision,
                                                             const json* facts, bool report_waits,
                                                             journal::records::PulledHistoryBatch* batch,
                                                             bool* inserted, RunReads* reads) {
    OptText driver_id;
    OptText date;
    const json* fact_driver = facts ? member(*facts, "driver_id") : nullptr;
    const json* fact_date = facts ? member(*facts, "recorded_on") : nullptr;
    // Both facts must be texts, otherwise both come from the stored images. reading_place follows
    // the same rule; if the two drifted apart, the run would load the readings of the wrong
    // driver.
    if (fact_driver && fact_driver->is_string() && fact_date && fact_date->is_string()) {
        driver_id = fact_driver->get<std::string>();
        date = fact_date->get<std::string>();
    } else if (usable(reads)) {
        // The reading's own fact images, as the run read them: nothing of this record wrote
        // any since.
        if (auto place = reading_place_in_images(*reads, cloud_id)) {
            driver_id = std::move(place->first);
            date = std::move(place->second);
        }
    } else {
        auto d = reading_fact_text(conn, scope, cloud_id, "fact:driver_id");
        if (!d) return std::unexpected(d.error());
        auto r = reading_fact_text(conn, scope, cloud_id, "fact:recorded_on");
        if (!r) return std::unexpected(r.error());
        driver_id = *d;
        date = *r;
    }
    // Without driver and day there is nothing to place the reading by and nothing new to keep, so
    // it ends here without storing images.
    if (!driver_id || !date) return OptText{};
    auto driver = resolve(conn, scope, "driver", *driver_id, reads);
    if (!driver) return std::unexpected(driver.error());
    if (!*driver) {
        // The driver has not arrived yet. Storing the place lets show_waiting_weight_readings pick
        // the reading up once the driver is here.
        if (auto done = store_reading_fact_images(conn, scope, cloud_id, revision, *driver_id, *date); !done)
            return std::unexpected(done.error());
        return OptText{};
    }
    // The page names the driver by the cloud's key, while readings hang on the local driver id,
    // which may differ. The images stored on the waiting paths keep the key as it came, to be
    // resolved anew at the next try.
    const std::string driver_local = (*driver)->id;
    auto held = held_reading(conn, scope, driver_local, *date, reads);
    if (!held) return std::unexpected(held.error());
    // A refused reading holds the day without being known to the cloud, so it gives way. After the
    // reset the code goes on as if the day had been free.
    if (*held && (*held)->refused) {
        if (auto done = step_aside(conn, scope, batch, reads); !done) return std::unexpected(done.error());
        if (auto done = edits::records::remove_refused_record(conn, scope, "driver_weight", (*held)->id); !done)
            return std::unexpected(done.error());
        held->reset();
    }
    if (!*held) {
        if (auto done = insert_reading(conn, scope, cloud_id, driver_local, *date, reads); !done)
            return std::unexpected(done.error());
        if (inserted) *inserted = true;
        return OptText(std::string(cloud_id));
    }
    // A reading made here and not yet linked has the same driver and day as the cloud's, so both
    // are taken as one reading: the local row is adopted under the cloud's id instead of getting a
    // rival for that day.
    if (!(*held)->cloud_id) {
        if (auto done = step_aside(conn, scope, batch, reads); !done) return std::unexpected(done.error());
        if (auto done = drop_reading_fact_images(conn, scope, cloud_id); !done) return std::unexpected(done.error());
        auto adopted = edits::records::adopt_cloud_record(conn, scope, "driver_weight", (*held)->id, cloud_id);
        if (!adopted) return std::unexpected(adopted.error());
        return OptText(std::move(*adopted));
    }
    // The day belongs to a reading with a cloud id of its own. This one is kept as images and
    // tried again later; report_waits decides only whether that is logged, not whether it waits.
    if (report_waits) logger()->warn("a pulled weight reading has the date of another reading of its driver; it waits");
    if (auto done = store_reading_fact_images(conn, scope, cloud_id, revision, *driver_id, *date); !done)
        return std::unexpected(done.error());
    return OptText{};
}

// The place is kept in the same table as the group images, so read_run fetches it in the same
// query. The two group names must match those in reading_place_in_images and
// drop_reading_fact_images. There is no edit behind these values, so their stamps are null.
db::Result<void> store_reading_fact_images(db::Connection& conn, const Scope& scope, std::string_view cloud_id,
                                           std::int64_t revision, std::string_view driver_id, std::string_view date) {
    const json driver(driver_id);
    const json day(date);
    const json no_stamp(nullptr);
    const journal::GroupImage images[] = {{"fact:driver_id", driver, no_stamp}, {"fact:recorded_on", day, no_stamp}};
    return store_server_images(conn, scope, "driver_weight", cloud_id, std::nullopt, images, revision);
}

db::Result<std::optional<std::string>> reading_fact_text(db::Connection& conn, const Scope& scope,
                                                         std::string_view cloud_id, std::string_view group) {
    auto image = server_image(conn, scope, "driver_weight", cloud_id, group);
    if (!image) return std::unexpected(image.error());
    // A missing image and one that holds no text are answered alike, so a caller sees just "no
    // usable fact".
    if (!*image || !(*image)->value.is_string()) return OptText{};
    return OptText((*image)->value.get<std::string>());
}

// The id and time of the edit this computer noted for a group. The record's create is noted the
// same way under the group "create", which record_deleted_elsewhere relies on.
db::Result<std::optional<LocalStamp>> local_stamp(db::Connection& conn, const Scope& scope,
                                                  std::string_view record_type, std::string_view record_key,
                                                  std::string_view group) {
    auto row = conn.query_row<std::string, std::string>(
        "SELECT edit_id, edit_time FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND "
        "record_type = ?3 AND record_key = ?4 AND group_name = ?5",
        scope.base_url, scope.account_user_id, record_type, record_key, group);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<LocalStamp>{};
    return std::optional<LocalStamp>(LocalStamp{std::get<0>(**row), std::get<1>(**row)});
}

// Gives equal values equal text whatever order their keys arrived in: {"b":1,"a":[2,3]} becomes
// {"a":[2,3],"b":1}. Arrays keep their order, since it is part of the value. The text goes into
// deleted_elsewhere_id, so a change of format changes those ids.
std::string canonical_json(const json& value) {
    if (value.is_object()) {
        // nlohmann's object keeps its keys in std::less order, which is byte order.
        std::string out = "{";
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out += ',';
            first = false;
            out += json_text::dump(json(key));
            out += ':';
            out += canonical_json(item);
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ',';
            out += canonical_json(value[i]);
        }
        return out + "]";
    }
    return json_text::dump(value);
}

// Names one deletion. A stamp {"edit_id":"e1"} gives "edit e1"; a blank, missing or non-text id
// falls back to the whole stamp in canonical form. The leading words keep the two kinds from ever
// giving the same text.
std::string deletion_text(const json& stamp) {
    if (const json* id = member(stamp, "edit_id"); id && id->is_string()) {
        const auto& text = id->get_ref<const std::string&>();
        if (!text::trim(text).empty()) return fmt::format("edit {}", text);
    }
    return fmt::format("stamp {}", canonical_json(stamp));
}

// Derived instead of random, so the same deletion of the same record gives the same id each time
// and a second insert meets the first. Changing a part, its order or the separator would give
// deletions already recorded a new id and let them be written again.
std::string deleted_elsewhere_id(const Scope& scope, std::string_view record_type, std::string_view local_id,
                                 std::string_view deletion) {
    const auto digest = sha256::digest(fmt::format("deleted_elsewhere\n{}\n{}\n{}\n{}\n{}", scope.base_url,
                                                   scope.account_user_id, record_type, local_id, deletion));
    Uuid id;
    // The digest has 32 bytes and the id takes the first 16 as they are, without setting UUID
    // version bits.
    std::copy_n(digest.begin(), id.bytes.size(), id.bytes.begin());
    return id.to_string();
}

// Writes one conflict when a deletion in the cloud takes away a change made on this computer, and
// answers whether it wrote one. False covers the cases without such a change, without an image of
// the deletion, and with the conflict already there.
db::Result<bool> record_deleted_elsewhere(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                          std::string_view local_id, std::string_view cloud_id) {
    if (record_type == "track_log_entry") return false;
    auto deleted = server_image(conn, scope, record_type, cloud_id, "deleted");
    if (!deleted) return std::unexpected(deleted.error());
    if (!*deleted) return false;
    auto pending = edits::records::pending_record_edits(conn, scope, record_type, local_id);
    if (!pending) return std::unexpected(pending.error());
    // Values sent along with the create carry the create's edit id in the cloud's stamp, not one
    // of their own group, so both stamps are needed to recognise a value as ours.
    auto create_stamp = local_stamp(conn, scope, record_type, local_id, "create");
    if (!create_stamp) return std::unexpected(create_stamp.error());

    struct Change {
        std::string group;
        json value;
        OptText time;
    };
    std::optional<Change> change;
    // The first group in the kind's own order that holds a change from here ends the search: the
    // conflict names one group, even if several were changed.
    for (const std::string_view group : journal::records::record_groups(record_type)) {
        if (group == "deleted") continue;
        auto stamp = local_stamp(conn, scope, record_type, local_id, group);
        if (!stamp) return std::unexpected(stamp.error());
        const edits::records::PendingRecordEdit* newest = nullptr;
        for (const auto& e : *pending)
            if (e.group_name == group) newest = &e;
        // A waiting edit counts as a change of this computer without looking at the cloud's stamp,
        // because the cloud has not taken it yet. Its time comes from the local stamp when there
        // is one.
        if (newest) {
            change = Change{std::string(group), newest->value, *stamp ? OptText((*stamp)->edit_time) : std::nullopt};
            break;
        }
        auto image = server_image(conn, scope, record_type, cloud_id, group);
        if (!image) return std::unexpected(image.error());
        if (!*image) continue;
        const json* edit = member((*image)->stamp, "edit_id");
        if (!edit || !edit->is_string()) continue;
        const auto& edit_id = edit->get_ref<const std::string&>();
        // Equal edit ids mean that the cloud's current value is the one set here. If another
        // device changed the group later, the image carries that device's edit id, and the group
        // is passed over.
        if (*stamp && (*stamp)->edit_id == edit_id) {
            change = Change{std::string(group), (*image)->value, (*stamp)->edit_time};
            break;
        }
        if (*create_stamp && (*create_stamp)->edit_id == edit_id) {
            change = Change{std::string(group), (*image)->value, (*create_stamp)->edit_time};
            break;
        }
    }
    if (!change) return false;

    const std::string id = deleted_elsewhere_id(scope, record_type, local_id, deletion_text((*deleted)->stamp));
    auto device = setting_value(conn, "device_id");
    if (!device) return std::unexpected(device.error());
    const journal::Side kept = journal::side_of_stamp((*deleted)->value, (*deleted)->stamp, device->value_or(""));
    auto title = record_title(conn, scope, record_type, local_id);
    if (!title) return std::unexpected(title.error());
    // The deletion is the kept side and the local change the replaced one. On a repeat the derived
    // id already exists, the insert does nothing, and the zero row count below turns into false.
    auto inserted = conn.execute(
        "INSERT INTO sync_conflicts (id, base_url, account_user_id, session_id, record_type, record_id, "
        "record_title, group_name, kind, kept_value, kept_source, kept_time, replaced_value, replaced_source, "
        "replaced_time) VALUES (?1, ?2, ?3, '', ?4, ?5, ?6, ?7, 'deleted_elsewhere', ?8, ?9, ?10, ?11, 'this_mac', "
        "?12) ON CONFLICT (id) DO NOTHING",
        id, scope.base_url, scope.account_user_id, record_type, local_id, *title, change->group,
        json_text::dump(kept.value), kept.source, kept.time, json_text::dump(change->value), change->time);
    if (!inserted) return std::unexpected(inserted.error());
    if (*inserted == 0) return false;
    logger()->info("a record with a change of this computer was deleted on another device record_type={} group={}",
                   record_type, change->group);
    return true;
}

// Refuses the waiting edits that name the deleted kart profile and takes the profile off sessions
// not yet in the cloud. The answer is true as soon as such an edit was found, even if no session
// was changed, since the caller uses it to give up its reads.
db::Result<bool> unlink_deleted_kart_profile(db::Connection& conn, const Scope& scope, std::string_view local_id) {
    auto naming = people::pending_edits_naming(conn, scope, "kart_profile", local_id);
    if (!naming) return std::unexpected(naming.error());
    if (naming->empty()) return false;
    for (const auto& edit_id : *naming) {
        // The session is looked up through the journal row before the edit is refused, so the
        // lookup does not depend on what the refusal does to that row. An edit that belongs to no
        // session is passed over.
        auto session = conn.query_row<std::string, OptText>(
            "SELECT s.id, s.cloud_id FROM sync_journal j JOIN sessions s ON s.id = j.session_id WHERE j.edit_id = ?1",
            edit_id);
        if (!session) return std::unexpected(session.error());
        if (!*session) continue;
        const auto& [session_id, session_cloud] = **session;
        if (auto done = refuse_missing_link(conn, edit_id, "This kart profile was deleted."); !done)
            return std::unexpected(done.error());
        // A session that has a cloud id keeps its column here; only one not yet uploaded has its
        // link cleared directly.
        if (session_cloud) continue;
        // Asked after the refusal: if an edit of the session's kart profile still waits, that edit
        // decides the link, and clearing the column would hide it.
        auto pending = journal::has_pending(conn, session_id, "kart_profile");
        if (!pending) return std::unexpected(pending.error());
        if (*pending) continue;
        // The last condition protects a session that meanwhile points to another profile; for it
        // the statement changes nothing.
        if (auto done = run(conn.execute("UPDATE sessions SET kart_profile_id = NULL WHERE id = ?1 AND "
                                         "kart_profile_id = ?2",
                                         session_id, local_id));
            !done)
            return std::unexpected(done.error());
    }
    return true;
}

// Tries again the weight readings that were pulled but found no place, for example because their
// driver was missing then. They share one savepoint, so an error in one is answered for the whole
// call. The answer counts shown groups, as apply_pulled_record does, not readings.
JournalResult<std::size_t> show_waiting_weight_readings(db::Connection& conn, const Scope& scope) {
    return db::in_savepoint(conn, "journal_waiting_readings", [&]() -> JournalResult<std::size_t> {
        // A waiting reading is one with a stored record and a fact image but no row under its id
        // or cloud id. The order by id makes the outcome repeatable when two of them want the same
        // driver and day: the first one gets it.
        auto waiting = conn.query_rows<std::string, std::int64_t>(
            "SELECT r.record_id, r.record_revision FROM sync_records r WHERE r.base_url = ?1 AND r.account_user_id = "
            "?2 AND r.record_type = 'driver_weight' AND EXISTS (SELECT 1 FROM sync_server_images i WHERE i.base_url "
            "= r.base_url AND i.account_user_id = r.account_user_id AND i.record_type = 'driver_weight' AND "
            "i.record_id = r.record_id AND i.group_name = ?3) AND NOT EXISTS (SELECT 1 FROM driver_weight_readings w "
            "WHERE w.base_url = r.base_url AND w.account_user_id = r.account_user_id AND (w.id = r.record_id OR "
            "w.cloud_id = r.record_id)) ORDER BY r.record_id",
            scope.base_url, scope.account_user_id, "fact:driver_id");
        if (!waiting) return storage_failure(waiting.error());
        std::size_t shown = 0;
        const PageExtras none;
        for (const auto& [record_id, revision] : *waiting) {
            // The query looks at row ids only; this lookup can also find the reading by other
            // ways, such as an alias, and then it needs no place of its own.
            auto hit = people::resolve_hit(conn, scope, "driver_weight", record_id);
            if (!hit) return storage_failure(hit.error());
            if (*hit) continue;
            FeedRecord pulled;
            pulled.record_type = "driver_weight";
            pulled.record_id = record_id;
            pulled.record_revision = revision;
            // The record carries no groups and the extras no facts, so values and place both come
            // from the stored images. Without a batch or run reads, the lines are written at once
            // and a row made for one reading is seen by the next. A reading that is still blocked
            // is logged and stays waiting.
            auto count = apply_pulled_record(conn, scope, pulled, none, true);
            if (!count) return storage_failure(count.error());
            shown += *count;
        }
        return shown;
    });
}

}  // namespace velmora::library::exchange::records
