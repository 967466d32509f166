#include "library/telemetry.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

namespace velmora::library::telemetry {

namespace {

using telemetry_pack::LapChannels;

constexpr std::string_view kUpsertChannelSql =
    "INSERT INTO telemetry_channels (key, precision_class, provenance) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET provenance = COALESCE(telemetry_channels.provenance, excluded.provenance)";
constexpr std::string_view kChannelRowSql = "SELECT id, precision_class FROM telemetry_channels WHERE key = ?1";

constexpr std::string_view kUpsertColumnSql =
    "INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4, values_f8) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(lap_id, channel_id) DO UPDATE SET n_samples = excluded.n_samples, "
    "values_f4 = excluded.values_f4, values_f8 = excluded.values_f8";

constexpr std::string_view kLapColumnsSql =
    "SELECT tc.key, tc.precision_class, lt.n_samples, lt.values_f4, lt.values_f8 "
    "FROM lap_telemetry lt JOIN telemetry_channels tc ON tc.id = lt.channel_id "
    "WHERE lt.lap_id = ?1";

// The engine's generic error code, for a row that must exist and does not.
constexpr int kSqliteError = 1;  // SQLITE_ERROR

// The IEEE 754 total order of binary64 as a signed integer: negative NaN, -inf, ..., -0,
// +0, ..., +inf, positive NaN.
std::int64_t total_order_key(double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// A lap without time values sorts as if it started at the largest finite double.
std::int64_t first_time_key(const LapChannels& lap) {
    const auto time = lap.time();
    return total_order_key(time.empty() ? std::numeric_limits<double>::max() : time.front());
}

// A blob cell borrowed from the current row; none for NULL.
db::Result<std::optional<db::Blob>> optional_blob(const db::Statement& st, int column) {
    if (st.column_type(column) == db::ColumnType::Null) return std::optional<db::Blob>{};
    auto blob = st.blob_view(column);
    if (!blob) return std::unexpected(blob.error());
    return std::optional<db::Blob>(*blob);
}

}  // namespace

db::Result<ChannelIds> resolve_channel_ids(db::Connection& conn, std::span<const std::string_view> keys) {
    ChannelIds out;
    for (const auto key : keys) {
        if (out.contains(key)) continue;
        const auto precision = telemetry_pack::precision_class_text(telemetry_pack::precision_class_for_key(key));
        const auto provenance = telemetry_pack::provenance_for_key(key);
        if (auto done = conn.execute(kUpsertChannelSql, key, precision, provenance); !done)
            return std::unexpected(done.error());
        auto row = conn.query_row<std::int64_t, std::string>(kChannelRowSql, key);
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::unexpected(LibraryError::sqlite(kSqliteError, "Query returned no rows"));
        const auto& [id, stored_class] = **row;
        out.emplace(std::string(key), ChannelId{id, stored_class == "f8"});
    }
    return out;
}

db::Result<std::size_t> insert_lap_packed(db::Connection& conn, const LapChannels& lap) {
    if (lap.row_count == 0) return std::size_t{0};

    std::vector<std::string_view> keys;
    keys.reserve(lap.columns.size());
    for (const auto& [key, values] : lap.columns) keys.push_back(key);
    auto ids = resolve_channel_ids(conn, keys);
    if (!ids) return std::unexpected(ids.error());

    const std::string lap_id = Uuid{lap.lap_id}.to_string();
    std::size_t written = 0;
    for (const auto& [key, values] : lap.columns) {
        const auto& channel = ids->find(key)->second;
        const auto stored = telemetry_pack::encode_stored(channel.f8 ? "f8" : "f4", values);
        auto done = conn.execute(kUpsertColumnSql, lap_id, channel.id, lap.row_count, stored.values_f4,
                                 stored.values_f8);
        if (!done) return std::unexpected(done.error());
        ++written;
    }
    return written;
}

db::Result<std::vector<LapChannels>> fetch_lap_channels(db::Connection& conn, std::span<const Uuid> lap_ids,
                                                         const std::optional<std::vector<std::string>>& channels) {
    auto wanted = [&](std::string_view key) {
        if (key == "time" || !channels) return true;
        return std::find(channels->begin(), channels->end(), key) != channels->end();
    };

    std::vector<LapChannels> out;
    out.reserve(lap_ids.size());
    for (const auto& id : lap_ids) {
        // The statement comes back from the connection's cache for every lap after the first.
        auto st = conn.prepare(kLapColumnsSql);
        if (!st) return std::unexpected(st.error());
        if (auto bound = st->bind(id.to_string()); !bound) return std::unexpected(bound.error());

        LapChannels lap;
        lap.lap_id = id.bytes;
        for (;;) {
            auto has_row = st->step();
            if (!has_row) return std::unexpected(has_row.error());
            if (!*has_row) break;
            // Views into the current row, so nothing is copied before the row is known to be
            // wanted; every cell's type is still checked, in column order, so a malformed
            // row fails the read whether or not its channel was asked for.
            auto key = st->text_view(0);
            if (!key) return std::unexpected(key.error());
            auto precision = st->text_view(1);
            if (!precision) return std::unexpected(precision.error());
            // n_samples is read only to check its type; the blobs decide the length.
            if (auto n_samples = st->get<std::int64_t>(2); !n_samples) return std::unexpected(n_samples.error());
            auto f4 = optional_blob(*st, 3);
            if (!f4) return std::unexpected(f4.error());
            auto f8 = optional_blob(*st, 4);
            if (!f8) return std::unexpected(f8.error());
            if (!wanted(*key)) continue;

            auto values = telemetry_pack::decode_stored(*precision, *f4, *f8);
            lap.row_count = values.size();
            lap.columns.insert_or_assign(std::string(*key), std::move(values));
        }
        if (lap.row_count != 0) out.push_back(std::move(lap));
    }

    if (out.size() > 1) {
        std::stable_sort(out.begin(), out.end(), [](const LapChannels& a, const LapChannels& b) {
            return first_time_key(a) < first_time_key(b);
        });
    }
    return out;
}

}  // namespace velmora::library::telemetry
