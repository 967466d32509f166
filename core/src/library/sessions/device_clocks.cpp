/*
 * Works out how logger clocks map to real time and stores the result on the sessions. Rows are
 * read into ClockRow, converted to ClockRecording, resolved one group at a time against a wider
 * context, and written back row by row. reevaluate_clocks does this for the whole library and
 * reevaluate_device_clocks for one device or one session. run_clock_rule_if_outdated wraps the
 * full pass and the stored rule version in one transaction, so the two advance together.
 */
#include "library/sessions/device_clocks.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/store/settings.hpp"
#include "library/store/value_readers.hpp"
#include "base/sha256.hpp"

namespace velmora::library {
namespace {

using session_time_anchor::ClockRecording;

// Whether `text` is a decimal integer (optional sign) of at least `version`, judged by its
// digits so that a version written by a far newer build, past 64 bits, still counts as
// newer rather than as unreadable.
bool holds_version_at_least(std::string_view text, int version) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // For a text of zeros only, find_first_not_of gives npos and the min cuts it to the full
    // length: "000" becomes empty, "007" becomes "7".
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    if (text.empty()) return version <= 0;  // zero, whatever its sign
    // A negative number is below CLOCK_RULE_VERSION, which is positive.
    if (negative) return false;
    const std::string wanted = std::to_string(version);
    // Without leading zeros the longer number is the larger, and only equal lengths compare
    // correctly as text. "10" against 2 is decided here by length; as text it would sort before
    // "2".
    if (text.size() != wanted.size()) return text.size() > wanted.size();
    return text >= wanted;
}

// The four queries select the same columns in the same order, which RawRow, the binding in
// clock_row_from and the type list in read_rows all follow by position. A change to one has to be
// made in all of them.
constexpr std::string_view kLiveRowsSql =
    "SELECT id, device_id, time_base_provenance, gps_start_utc, metadata, file_hash, track_id FROM sessions "
    "WHERE deleted_at IS NULL";
constexpr std::string_view kDeviceRowsSql =
    "SELECT id, device_id, time_base_provenance, gps_start_utc, metadata, file_hash, track_id FROM sessions "
    "WHERE deleted_at IS NULL AND device_id = ?1";
constexpr std::string_view kOneRowSql =
    "SELECT id, device_id, time_base_provenance, gps_start_utc, metadata, file_hash, track_id FROM sessions "
    "WHERE deleted_at IS NULL AND id = ?1";
constexpr std::string_view kTrackRowsSql =
    "SELECT id, device_id, time_base_provenance, gps_start_utc, metadata, file_hash, track_id FROM sessions "
    "WHERE deleted_at IS NULL AND track_id IS NOT NULL";

using RawRow = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>,
                          std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                          std::optional<std::string>>;

ClockRow clock_row_from(RawRow raw) {
    auto& [id, device_id, provenance, gps_start, stored_metadata, file_hash, track_id] = raw;
    ClockRow row;
    // Has to come before the id is moved out on the next line.
    row.session_uuid = session_uuid(id);
    row.id = std::move(id);
    row.device_id = std::move(device_id);
    row.time_base_provenance = std::move(provenance);
    if (gps_start) row.gps_start = read_rfc3339(*gps_start);
    if (stored_metadata) {
        const std::optional<nlohmann::json> metadata = read_json(*stored_metadata);
        const auto date = metadata_text(metadata, "date");
        const auto time = metadata_text(metadata, "time");
        // The views point into date and time, which live until the end of this block. A missing
        // entry is passed on as absent and left to the callee.
        row.device_clock = session_time_anchor::device_clock_from_metadata(
            date ? std::optional<std::string_view>(*date) : std::nullopt,
            time ? std::optional<std::string_view>(*time) : std::nullopt);
    }
    row.file_hash = std::move(file_hash);
    if (track_id) row.track_id = uuid::parse(*track_id);
    return row;
}

// The args fill the placeholders of sql in order. The first failure is returned, and no matching
// rows give an empty vector.
template <class... Args>
db::Result<std::vector<ClockRow>> read_rows(db::Connection& conn, std::string_view sql, const Args&... args) {
    auto raw = conn.query_rows<std::string, std::optional<std::string>, std::optional<std::string>,
                               std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                               std::optional<std::string>>(sql, args...);
    if (!raw) return std::unexpected(raw.error());
    std::vector<ClockRow> rows;
    rows.reserve(raw->size());
    for (auto& r : *raw) rows.push_back(clock_row_from(std::move(r)));
    return rows;
}

// Keeps the order of the rows, so index i of the result belongs to rows[i]; evaluate_device_group
// relies on this.
std::vector<ClockRecording> recordings_of(std::span<const ClockRow> rows) {
    std::vector<ClockRecording> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(r.recording());
    return out;
}

}  // namespace

Uuid session_uuid(std::string_view id) {
    if (auto parsed = uuid::parse(id)) return *parsed;
    const sha256::Digest digest = sha256::digest(id);
    Uuid u;
    // Copies as many bytes as the UUID holds from the front of the digest and sets no version or
    // variant bits.
    std::copy_n(digest.begin(), u.bytes.size(), u.bytes.begin());
    return u;
}

ClockRecording ClockRow::recording() const {
    ClockRecording r;
    r.provenance = time_base_provenance;
    r.file_hash = file_hash;
    r.gps_start = gps_start;
    r.session_uuid = session_uuid;
    r.device_clock_start = device_clock;
    r.track_id = track_id;
    return r;
}

db::Result<bool> store_clock_resolution(db::Connection& conn, std::string_view session_id,
                                        const session_time_anchor::ClockResolution& resolution, const UtcTime& now) {
    // IS NOT also holds for a NULL source, so a session that was never resolved gets updated; with
    // <> the comparison would be NULL and the row skipped.
    static constexpr std::string_view kSql =
        "UPDATE sessions SET time_sync_fidelity = ?1, sync_offset_ms = ?2, sync_offset_source = ?3, "
        "sync_offset_confidence = ?4, sync_offset_evidence = ?5 "
        "WHERE id = ?6 AND deleted_at IS NULL AND sync_offset_source IS NOT 'manual'";
    const std::string evidence = resolution.evidence_json(now);
    auto changed = conn.execute(kSql, session_time_anchor::fidelity_text(resolution.fidelity), resolution.offset_ms,
                                resolution.source, resolution.precision_s, evidence, session_id);
    if (!changed) return std::unexpected(changed.error());
    // False when the id is unknown, in the trash or has a manual offset; none of these is an
    // error.
    return *changed > 0;
}

db::Result<std::size_t> evaluate_device_group(db::Connection& conn, std::span<const ClockRow> group,
                                              std::span<const ClockRecording> context, const UtcTime& now) {
    const std::vector<ClockRecording> recordings = recordings_of(group);
    const auto resolutions = session_time_anchor::resolve_device_clocks(recordings, context);
    std::size_t changed = 0;
    // Results are matched to sessions by position, and the smaller size keeps the index inside
    // both.
    const std::size_t n = std::min(group.size(), resolutions.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto stored = store_clock_resolution(conn, group[i].id, resolutions[i].second, now);
        // Rows stored earlier in the loop stay written unless the surrounding transaction is
        // rolled back.
        if (!stored) return std::unexpected(stored.error());
        if (*stored) ++changed;
    }
    return changed;
}

db::Result<std::size_t> reevaluate_clocks(db::Connection& conn, const Clock& clock) {
    auto rows = read_rows(conn, kLiveRowsSql);
    if (!rows) return std::unexpected(rows.error());
    // Built before the loop below moves the rows away. It holds every live session, including
    // those of the group being resolved.
    const std::vector<ClockRecording> context = recordings_of(*rows);

    std::map<std::string, std::vector<ClockRow>> by_device;  // byte order of the device id
    std::vector<ClockRow> alone;
    for (auto& row : *rows) {
        if (row.device_id) {
            // A copy, so that the row keeps its own device_id when it moves into the group.
            std::string key = *row.device_id;
            by_device[std::move(key)].push_back(std::move(row));
        } else {
            alone.push_back(std::move(row));
        }
    }
    // Read once, so all evidence of one pass carries the same time.
    const UtcTime now = clock.now_utc();
    std::size_t total = 0;
    for (const auto& [device, group] : by_device) {
        auto n = evaluate_device_group(conn, group, context, now);
        if (!n) return std::unexpected(n.error());
        total += *n;
    }
    // Without a device id nothing ties two sessions to the same clock, so each forms a group of
    // one.
    for (const auto& row : alone) {
        auto n = evaluate_device_group(conn, std::span<const ClockRow>(&row, 1), context, now);
        if (!n) return std::unexpected(n.error());
        total += *n;
    }
    return total;
}

db::Result<std::size_t> reevaluate_device_clocks(db::Connection& conn, std::optional<std::string_view> device_id,
                                                 std::string_view session_id, const Clock& clock) {
    // The choice depends on whether device_id is present, not on its text. A session_id that is
    // not live gives an empty group.
    auto group = device_id ? read_rows(conn, kDeviceRowsSql, *device_id) : read_rows(conn, kOneRowSql, session_id);
    if (!group) return std::unexpected(group.error());
    auto tracked = read_rows(conn, kTrackRowsSql);
    if (!tracked) return std::unexpected(tracked.error());
    // Narrower than in the full pass, which also puts sessions without a track into the context.
    const std::vector<ClockRecording> context = recordings_of(*tracked);
    return evaluate_device_group(conn, *group, context, clock.now_utc());
}

db::Result<std::optional<std::size_t>> run_clock_rule_if_outdated(db::Connection& conn, const Clock& clock) {
    // A deferred SQLite transaction takes no write lock until the first write, so a start with a
    // current version only reads.
    auto tx = conn.transaction(db::TransactionBehavior::Deferred);
    if (!tx) return std::unexpected(tx.error());
    auto stored = setting_value(conn, kClockRuleVersionKey);
    if (!stored) return std::unexpected(stored.error());
    // With version 2, a stored "2" or "10" ends here, while "1", a missing setting or a text that
    // is no integer runs the pass.
    if (*stored && holds_version_at_least(**stored, CLOCK_RULE_VERSION)) {
        if (auto rolled = tx->rollback(); !rolled) return std::unexpected(rolled.error());
        return std::optional<std::size_t>{};
    }
    auto count = reevaluate_clocks(conn, clock);
    if (!count) return std::unexpected(count.error());
    // Committed together with the sessions, so an interrupted pass leaves the old version and is
    // repeated at the next start.
    if (auto w = write_setting(conn, kClockRuleVersionKey, std::to_string(CLOCK_RULE_VERSION)); !w)
        return std::unexpected(w.error());
    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
    // Zero here means the pass ran and changed no row, unlike the empty optional above.
    return std::optional<std::size_t>(*count);
}

}  // namespace velmora::library
