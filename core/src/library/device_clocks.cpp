/*
 * Reads live sessions into clock recordings, lets anchor::resolve_device_clocks judge a group of
 * them together, and writes the outcome back to the session rows. reevaluate_device_clocks drives
 * this: it picks the group by device or by single session, loads the sessions with a track as
 * context, and hands both to evaluate_device_group. No transaction is opened here, so when a write
 * fails, keeping or undoing the earlier updates is up to the caller.
 */
#include "library/device_clocks.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "library/value_readers.hpp"
#include "sha256.hpp"

namespace velmora::library {
namespace {

namespace anchor = session_time_anchor;

// id, device_id, time_base_provenance, gps_start_utc, metadata, file_hash, track_id
using ClockRowColumns = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>,
                                   std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                                   std::optional<std::string>>;

// The id text stays beside the recording because the UPDATE matches on it; the recording has only
// a UUID, which for some ids is a hash that cannot be turned back.
struct ClockRow {
    std::string id;
    anchor::ClockRecording recording;
};

// Takes the columns by value so that their texts can be moved out. Metadata that is null or cannot
// be parsed leaves device_clock_start unset, and the session still takes part.
ClockRow clock_row(ClockRowColumns columns) {
    auto& [id, device_id, provenance, gps_start, metadata, file_hash, track_id] = columns;
    (void)device_id;  // only decides the grouping
    anchor::ClockRecording r;
    r.provenance = std::move(provenance);
    r.file_hash = std::move(file_hash);
    r.gps_start = read_rfc3339(gps_start);
    r.session_uuid = session_uuid(id);
    if (metadata) {
        if (auto parsed = read_json(*metadata)) {
            const auto date = metadata_text(parsed, "date");
            const auto time = metadata_text(parsed, "time");
            r.device_clock_start = anchor::device_clock_from_metadata(date, time);
        }
    }
    if (track_id) r.track_id = uuid::parse(*track_id);
    // The id is moved last, after session_uuid has read it above.
    return ClockRow{std::move(id), std::move(r)};
}

// The statement must select the seven columns in the order of ClockRowColumns, since values are
// matched to fields by position alone.
template <class... Args>
db::Result<std::vector<ClockRow>> read_clock_rows(db::Connection& conn, std::string_view sql, const Args&... args) {
    auto rows = conn.query_rows<std::string, std::optional<std::string>, std::optional<std::string>,
                                std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                                std::optional<std::string>>(sql, args...);
    if (!rows) return std::unexpected(rows.error());
    std::vector<ClockRow> out;
    out.reserve(rows->size());
    for (auto& row : *rows) out.push_back(clock_row(std::move(row)));
    return out;
}

db::Result<std::size_t> evaluate_device_group(db::Connection& conn, const std::vector<ClockRow>& group,
                                              std::span<const anchor::ClockRecording> context, const UtcTime& now) {
    std::vector<anchor::ClockRecording> recordings;
    recordings.reserve(group.size());
    for (const auto& row : group) recordings.push_back(row.recording);
    const auto resolutions = anchor::resolve_device_clocks(recordings, context);
    std::size_t changed = 0;
    // Resolutions are paired with sessions by index, so recordings must keep the order of the
    // group.
    for (std::size_t i = 0; i < group.size() && i < resolutions.size(); ++i) {
        auto stored = store_clock_resolution(conn, group[i].id, resolutions[i].second, now);
        if (!stored) return std::unexpected(stored.error());
        if (*stored) ++changed;
    }
    return changed;
}

}  // namespace

Uuid session_uuid(std::string_view session_id) {
    if (auto parsed = uuid::parse(session_id)) return *parsed;
    const auto digest = sha256::digest(session_id);
    Uuid out;
    std::copy_n(digest.begin(), out.bytes.size(), out.bytes.begin());
    return out;
}

db::Result<bool> store_clock_resolution(db::Connection& conn, std::string_view session_id,
                                        const anchor::ClockResolution& resolution, const UtcTime& now) {
    // The IS NULL test is needed: in SQL, NULL <> 'manual' is not true, so without it a session
    // that has no offset source yet would be skipped.
    static constexpr std::string_view kSql =
        "UPDATE sessions SET time_sync_fidelity = ?1, sync_offset_ms = ?2, sync_offset_source = ?3, "
        "sync_offset_confidence = ?4, sync_offset_evidence = ?5 WHERE id = ?6 AND deleted_at IS NULL AND "
        "(sync_offset_source IS NULL OR sync_offset_source <> 'manual')";
    auto changed = conn.execute(kSql, anchor::fidelity_text(resolution.fidelity), resolution.offset_ms,
                                resolution.source, resolution.precision_s, resolution.evidence_json(now), session_id);
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
}

db::Result<std::size_t> reevaluate_device_clocks(db::Connection& conn, std::optional<std::string_view> device_id,
                                                 std::string_view session_id, const Clock& clock) {
    static constexpr std::string_view kOfDevice =
        "SELECT id, device_id, time_base_provenance, gps_start_utc, metadata, file_hash, track_id "
        "FROM sessions WHERE deleted_at IS NULL AND device_id = ?1";
    static constexpr std::string_view kOfSession =
        "SELECT id, device_id, time_base_provenance, gps_start_utc, metadata, file_hash, track_id "
        "FROM sessions WHERE deleted_at IS NULL AND id = ?1";
    static constexpr std::string_view kContext =
        "SELECT id, device_id, time_base_provenance, gps_start_utc, metadata, file_hash, track_id "
        "FROM sessions WHERE deleted_at IS NULL AND track_id IS NOT NULL";
    // A given device id wins, and session_id is then not used.
    auto group = device_id ? read_clock_rows(conn, kOfDevice, *device_id) : read_clock_rows(conn, kOfSession, session_id);
    if (!group) return std::unexpected(group.error());
    // The context is not limited to the device, and sessions of the group that have a track appear
    // in it too.
    auto context_rows = read_clock_rows(conn, kContext);
    if (!context_rows) return std::unexpected(context_rows.error());
    std::vector<anchor::ClockRecording> context;
    context.reserve(context_rows->size());
    for (auto& row : *context_rows) context.push_back(std::move(row.recording));
    // The clock is read once, so all sessions of one run carry the same evaluation time.
    return evaluate_device_group(conn, *group, context, clock.now_utc());
}

}  // namespace velmora::library
