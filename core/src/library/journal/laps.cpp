/*
 * Stores the keys of the cloud's laps in sync_lap_keys, builds the same kind of key for local laps
 * from their rows and time samples, and pairs the two sets. session_lap_keys and local_lap_keys
 * read the two sides; match_lap_keys turns both into windows and leaves the pairing to
 * lap_identity::map_laps. No pairing is stored: cloud_lap_of works it out again from the current
 * rows. Storing or dropping keys also deletes lap rows of other sync tables, in several statements
 * without a transaction of their own.
 */
#include "library/journal/laps.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <tuple>
#include <utility>

#include "analysis/lap_identity.hpp"

namespace velmora::library::journal::laps {
namespace {

using nlohmann::json;
using Bytes = std::optional<std::vector<std::uint8_t>>;

// Refuses instead of wrapping: 2147483648 gives no value, where a plain cast would turn it into a
// negative time.
std::optional<std::int32_t> fits_i32(std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// Start and lap time are all that enters the window; the lap number affects matching just through
// the order of the lists. A start outside the 32-bit range is left unset, while a lap time outside
// it becomes 0.
lap_identity::LapWindow window_of(const FeedLap& key) {
    lap_identity::LapWindow w;
    if (key.file_start_ms) w.start_ms = fits_i32(*key.file_start_ms);
    w.lap_time_ms = fits_i32(key.lap_time_ms).value_or(0);
    return w;
}

// Puts the bytes together lowest first, so the result does not depend on the machine's byte order:
// 00 00 00 00 00 00 F0 3F gives the bits 0x3FF0000000000000, which is 1.0. A blob of another
// length counts as no value.
std::optional<double> f64_le(const Bytes& bytes) {
    if (!bytes || bytes->size() != 8) return std::nullopt;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>((*bytes)[i]) << (8 * i);
    return std::bit_cast<double>(bits);
}

// The 4-byte form: 00 00 80 3F gives the bits 0x3F800000, which is 1.0, and widening a float to
// double loses nothing.
std::optional<double> f32_le(const Bytes& bytes) {
    if (!bytes || bytes->size() != 4) return std::nullopt;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>((*bytes)[i]) << (8 * i);
    return static_cast<double>(std::bit_cast<float>(bits));
}

// The first and last sample times of a lap: the 8-byte pair when the lap keeps 8-byte times,
// else the 4-byte pair; a damaged pair gives no times.
lap_identity::LapTimeWindow times_of(const Bytes& f8_first, const Bytes& f8_last, const Bytes& f4_first,
                                     const Bytes& f4_last) {
    std::optional<double> first;
    std::optional<double> last;
    if (f8_first) {
        first = f64_le(f8_first);
        last = f64_le(f8_last);
    } else {
        first = f32_le(f4_first);
        last = f32_le(f4_last);
    }
    // One end alone is no use as a window, so a lap missing either end gets a default one and
    // still keeps its place in the caller's list.
    if (!first || !last) return {};
    return lap_identity::LapTimeWindow{*first, *last};
}

}  // namespace

std::string feed_lap_json(const FeedLap& lap) { return record_codec::to_text(lap); }

// The codec's reason for refusing the text is dropped; the caller learns just that there is no
// key.
std::optional<FeedLap> parse_feed_lap(std::string_view json) {
    auto lap = record_codec::from_text<FeedLap>(json);
    if (!lap) return std::nullopt;
    return *lap;
}

// Clears the superseded laps, then writes the key. With A (number 1, count 10) and B (number 2,
// count 10) stored, a new lap of number 1 and count 10 removes A alone, while one of number 1 and
// count 11 removes both. A failure midway leaves the earlier statements done unless the caller
// holds a transaction.
db::Result<void> store_lap_key(db::Connection& conn, const Scope& scope, std::string_view cloud_lap_id,
                               std::string_view session_cloud_id, const FeedLap& key) {
    // The lap's own id is left out, so storing the same lap again keeps its images and record.
    static constexpr std::string_view kSuperseded =
        "SELECT record_id FROM sync_lap_keys WHERE base_url = ?1 AND account_user_id = ?2 AND session_cloud_id = ?3 "
        "AND record_id <> ?4 AND (lap_number = ?5 OR lap_count <> ?6)";
    static constexpr std::string_view kDropKey =
        "DELETE FROM sync_lap_keys WHERE base_url = ?1 AND account_user_id = ?2 AND record_id = ?3";
    static constexpr std::string_view kDropImages =
        "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = 'lap' AND "
        "record_id = ?3";
    static constexpr std::string_view kDropRecord =
        "DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = 'lap' AND "
        "record_id = ?3";
    // The columns outside the conflict key are all overwritten, so a new key without a start also
    // clears a start stored before.
    static constexpr std::string_view kUpsert =
        "INSERT INTO sync_lap_keys (base_url, account_user_id, record_id, session_cloud_id, lap_number, lap_time_ms, "
        "file_start_ms, lap_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (base_url, account_user_id, "
        "record_id) DO UPDATE SET session_cloud_id = excluded.session_cloud_id, lap_number = excluded.lap_number, "
        "lap_time_ms = excluded.lap_time_ms, file_start_ms = excluded.file_start_ms, lap_count = excluded.lap_count";
    auto superseded = conn.query_rows<std::string>(kSuperseded, scope.base_url, scope.account_user_id,
                                                   session_cloud_id, cloud_lap_id, key.lap_number, key.lap_count);
    if (!superseded) return std::unexpected(superseded.error());
    for (const auto& [record_id] : *superseded) {
        for (std::string_view sql : {kDropKey, kDropImages, kDropRecord}) {
            if (auto done = conn.execute(sql, scope.base_url, scope.account_user_id, record_id); !done)
                return std::unexpected(done.error());
        }
    }
    auto done = conn.execute(kUpsert, scope.base_url, scope.account_user_id, cloud_lap_id, session_cloud_id,
                             key.lap_number, key.lap_time_ms, key.file_start_ms, key.lap_count);
    if (!done) return std::unexpected(done.error());
    return {};
}

db::Result<void> drop_session_lap_keys(db::Connection& conn, const Scope& scope, std::string_view session_cloud_id) {
    // The UNION also finds laps that have an image under this session but no key. The images
    // themselves are not deleted here.
    static constexpr std::string_view kRecords =
        "DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = 'lap' AND record_id "
        "IN ( SELECT record_id FROM sync_lap_keys WHERE base_url = ?1 AND account_user_id = ?2 AND session_cloud_id = "
        "?3 UNION SELECT record_id FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND "
        "record_type = 'lap' AND session_cloud_id = ?3)";
    static constexpr std::string_view kKeys =
        "DELETE FROM sync_lap_keys WHERE base_url = ?1 AND account_user_id = ?2 AND session_cloud_id = ?3";
    // The records must go first: kRecords looks up lap ids in sync_lap_keys, so with the keys
    // already gone the record of a lap without an image would stay behind.
    for (std::string_view sql : {kRecords, kKeys}) {
        if (auto done = conn.execute(sql, scope.base_url, scope.account_user_id, session_cloud_id); !done)
            return std::unexpected(done.error());
    }
    return {};
}

db::Result<std::vector<CloudLapKey>> session_lap_keys(db::Connection& conn, const Scope& scope,
                                                      std::string_view session_cloud_id) {
    static constexpr std::string_view kSql =
        "SELECT record_id, lap_number, lap_time_ms, file_start_ms, lap_count FROM sync_lap_keys WHERE base_url = ?1 "
        "AND account_user_id = ?2 AND session_cloud_id = ?3 ORDER BY lap_number, record_id";
    auto rows = conn.query_rows<std::string, std::int64_t, std::int64_t, std::optional<std::int64_t>, std::int64_t>(
        kSql, scope.base_url, scope.account_user_id, session_cloud_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<CloudLapKey> out;
    out.reserve(rows->size());
    for (auto& [id, number, time, start, count] : *rows) out.push_back({std::move(id), FeedLap{number, time, start, count}});
    return out;
}

db::Result<std::vector<LocalLap>> local_lap_keys(db::Connection& conn, std::string_view session_id) {
    // The LEFT JOIN keeps laps without a time channel or samples, with NULL in their four sample
    // columns. substr counts bytes in a blob, so (1, 8) cuts out the first 8-byte sample and (-8,
    // 8) the last, and the samples between them are not returned.
    static constexpr std::string_view kSql =
        "SELECT l.id, l.lap_number, l.lap_time_ms, substr(lt.values_f8, 1, 8), substr(lt.values_f8, -8, 8), "
        "substr(lt.values_f4, 1, 4), substr(lt.values_f4, -4, 4) FROM laps l LEFT JOIN lap_telemetry lt ON "
        "lt.lap_id = l.id AND lt.n_samples > 0 AND lt.channel_id = (SELECT id FROM telemetry_channels WHERE key = "
        "?2) WHERE l.session_id = ?1 ORDER BY l.lap_number, l.id";
    auto rows = conn.query_rows<std::string, std::int64_t, std::int64_t, Bytes, Bytes, Bytes, Bytes>(kSql, session_id,
                                                                                                    "time");
    if (!rows) return std::unexpected(rows.error());
    std::vector<lap_identity::LapTimeWindow> windows;
    windows.reserve(rows->size());
    for (const auto& row : *rows)
        windows.push_back(times_of(std::get<3>(row), std::get<4>(row), std::get<5>(row), std::get<6>(row)));
    // The position in the list ties a start to its lap, so laps without times have to stay in
    // windows; leaving one out would shift the later starts to the wrong laps.
    const auto starts = lap_identity::lap_starts_ms(windows);
    // The count is the number of rows read, not the highest lap number: laps 1, 2 and 5 give a
    // lap_count of 3 in each of their keys.
    const auto count = static_cast<std::int64_t>(rows->size());
    std::vector<LocalLap> out;
    out.reserve(rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i) {
        auto& row = (*rows)[i];
        std::optional<std::int64_t> start;
        if (i < starts.size() && starts[i]) start = *starts[i];
        out.push_back({std::move(std::get<0>(row)), FeedLap{std::get<1>(row), std::get<2>(row), start, count}});
    }
    return out;
}

// Reads the whole session, because the key of one lap holds the count of all of them. An unknown
// lap gives an empty value, not an error.
db::Result<std::optional<FeedLap>> lap_key_of(db::Connection& conn, std::string_view session_id, std::string_view lap_id) {
    auto local = local_lap_keys(conn, session_id);
    if (!local) return std::unexpected(local.error());
    for (const auto& lap : *local)
        if (lap.id == lap_id) return std::optional<FeedLap>(lap.key);
    return std::optional<FeedLap>{};
}

// The result runs parallel to cloud: entry i belongs to cloud[i] and holds a position in local, so
// it is valid just for these two lists in this order.
std::vector<std::optional<std::size_t>> match_lap_keys(std::span<const CloudLapKey> cloud, std::span<const LocalLap> local) {
    std::vector<lap_identity::LapWindow> cloud_windows;
    cloud_windows.reserve(cloud.size());
    for (const auto& k : cloud) cloud_windows.push_back(window_of(k.key));
    std::vector<lap_identity::LapWindow> local_windows;
    local_windows.reserve(local.size());
    for (const auto& l : local) local_windows.push_back(window_of(l.key));
    const auto matches = lap_identity::map_laps(cloud_windows, local_windows);
    std::vector<std::optional<std::size_t>> out;
    out.reserve(cloud.size());
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        // A cloud lap with no match still gets an empty entry, which keeps out aligned with cloud.
        if (i < matches.size() && matches[i].kind != lap_identity::LapMatch::Kind::Unmatched)
            out.emplace_back(matches[i].index);
        else
            out.emplace_back();
    }
    return out;
}

// Matches the whole session, then searches the result for the local lap's position. If the matches
// are 0, none, 1 and the lap is at position 1 of the local list, the answer is the id of the third
// cloud lap. No stored keys, a lap not in the session and a lap without a match all give an empty
// value.
db::Result<std::optional<std::string>> cloud_lap_of(db::Connection& conn, const Scope& scope,
                                                     std::string_view session_cloud_id, std::string_view session_id,
                                                     std::string_view lap_id) {
    auto cloud = session_lap_keys(conn, scope, session_cloud_id);
    if (!cloud) return std::unexpected(cloud.error());
    // Checked before the local laps are read, since without cloud keys there is nothing to match
    // them to.
    if (cloud->empty()) return std::optional<std::string>{};
    auto local = local_lap_keys(conn, session_id);
    if (!local) return std::unexpected(local.error());
    const auto at = std::ranges::find(*local, lap_id, &LocalLap::id);
    if (at == local->end()) return std::optional<std::string>{};
    const auto index = static_cast<std::size_t>(at - local->begin());
    const auto matches = match_lap_keys(*cloud, *local);
    // An empty entry does not equal any index, so unmatched cloud laps are passed over.
    for (std::size_t i = 0; i < matches.size(); ++i)
        if (matches[i] == index) return std::optional<std::string>((*cloud)[i].record_id);
    return std::optional<std::string>{};
}

// Answers from the stored keys alone, so a lap whose key was superseded or dropped has no session
// here.
db::Result<std::optional<std::string>> lap_key_session(db::Connection& conn, const Scope& scope,
                                                       std::string_view cloud_lap_id) {
    return conn.query_value<std::string>(
        "SELECT session_cloud_id FROM sync_lap_keys WHERE base_url = ?1 AND account_user_id = ?2 AND record_id = ?3",
        scope.base_url, scope.account_user_id, cloud_lap_id);
}

}  // namespace velmora::library::journal::laps
