/*
 * Stores each lap's channels as encoded blobs and reads them back as columns of doubles. Writing
 * first maps the channel keys to registry ids, and the precision class recorded in the registry
 * decides which of the two value columns is filled. Reading joins the same registry to learn how
 * to decode each blob, then orders the laps by their first time value. Both directions use the
 * text form of the lap's UUID as its database key.
 */
#include "stand_in/library_telemetry.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace velmora::library::telemetry {
namespace {

// Maps a double to an unsigned integer that sorts in numeric order. Negative values have all bits
// flipped, so larger magnitudes come first; the others get the top bit set, which puts them above.
// For example, -1.0 becomes 0x400FFFFFFFFFFFFF and 1.0 becomes 0xBFF0000000000000. NaN also gets a
// fixed place, so the sort keeps a valid ordering where a plain comparison of doubles would not.
std::uint64_t total_order_key(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) ? ~bits : bits | (1ull << 63);
}

}  // namespace

db::Result<std::map<std::string, std::pair<std::int64_t, bool>, std::less<>>> resolve_channel_ids(
    db::Connection& conn, std::span<const std::string> keys) {
    // On a known key only a null provenance is filled in. The precision class stays as first
    // registered, so blobs already stored under it keep their meaning.
    static constexpr std::string_view kUpsert =
        "INSERT INTO telemetry_channels (key, precision_class, provenance) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (key) DO UPDATE SET provenance = COALESCE(telemetry_channels.provenance, excluded.provenance)";
    static constexpr std::string_view kRead = "SELECT id, precision_class FROM telemetry_channels WHERE key = ?1";
    std::map<std::string, std::pair<std::int64_t, bool>, std::less<>> out;
    for (const auto& key : keys) {
        if (out.contains(key)) continue;
        const auto cls = telemetry_pack::precision_class_text(telemetry_pack::precision_class_for_key(key));
        const auto provenance = telemetry_pack::provenance_for_key(key);
        if (auto w = conn.execute(kUpsert, key, cls, provenance); !w) return std::unexpected(w.error());
        // Reads the class back instead of using the one computed above, because an existing
        // registry row may hold a different one.
        auto row = conn.query_row<std::int64_t, std::string>(kRead, key);
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::unexpected(LibraryError::sqlite(0, "Query returned no rows"));
        out.emplace(key, std::pair{std::get<0>(**row), std::get<1>(**row) == "f8"});
    }
    return out;
}

db::Result<void> insert_lap_packed(db::Connection& conn, const telemetry_pack::LapChannels& lap) {
    static constexpr std::string_view kInsert =
        "INSERT OR REPLACE INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4, values_f8) "
        "VALUES (?1, ?2, ?3, ?4, ?5)";
    if (lap.row_count == 0) return {};
    std::vector<std::string> keys;
    keys.reserve(lap.columns.size());
    for (const auto& [key, values] : lap.columns) keys.push_back(key);
    // Every column key is resolved before the first insert, which is why the find in the loop
    // below can be dereferenced without a check.
    auto ids = resolve_channel_ids(conn, keys);
    if (!ids) return std::unexpected(ids.error());
    Uuid id;
    id.bytes = lap.lap_id;
    const std::string lap_text = id.to_string();
    for (const auto& [key, values] : lap.columns) {
        const auto& [channel_id, f8] = ids->find(key)->second;
        const auto stored = telemetry_pack::encode_stored(f8 ? "f8" : "f4", values);
        // An optional left empty is bound for the value column that this precision class does not
        // use.
        std::optional<db::Blob> f4_blob, f8_blob;
        if (stored.values_f4) f4_blob = db::Blob(*stored.values_f4);
        if (stored.values_f8) f8_blob = db::Blob(*stored.values_f8);
        auto w = conn.execute(kInsert, lap_text, channel_id, lap.row_count, f4_blob, f8_blob);
        if (!w) return std::unexpected(w.error());
    }
    return {};
}

// Each lap runs its own query, and a read error on any row fails the whole call rather than
// returning part of the laps.
db::Result<std::vector<telemetry_pack::LapChannels>> fetch_lap_channels(
    db::Connection& conn, std::span<const Uuid> lap_ids, std::optional<std::span<const std::string>> keys) {
    static constexpr std::string_view kSql =
        "SELECT c.key, c.precision_class, t.n_samples, t.values_f4, t.values_f8 FROM lap_telemetry t "
        "JOIN telemetry_channels c ON c.id = t.channel_id WHERE t.lap_id = ?1";
    std::vector<telemetry_pack::LapChannels> out;
    for (const auto& id : lap_ids) {
        auto st = conn.prepare(kSql);
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind(id.to_string()); !b) return std::unexpected(b.error());
        telemetry_pack::LapChannels lap;
        lap.lap_id = id.bytes;
        for (;;) {
            auto more = st->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto key = st->get<std::string>(0);
            auto cls = st->get<std::string>(1);
            auto n = st->get<std::int64_t>(2);
            auto f4 = st->get<std::optional<std::vector<std::uint8_t>>>(3);
            auto f8 = st->get<std::optional<std::vector<std::uint8_t>>>(4);
            if (!key) return std::unexpected(key.error());
            if (!cls) return std::unexpected(cls.error());
            if (!n) return std::unexpected(n.error());
            if (!f4) return std::unexpected(f4.error());
            if (!f8) return std::unexpected(f8.error());
            // No list keeps every channel, while an empty list keeps only time. The time column is
            // exempt because the sort below needs it.
            if (*key != "time" && keys && std::find(keys->begin(), keys->end(), *key) == keys->end()) continue;
            // These spans point into the vectors read from this row, so the decoding has to finish
            // within the same loop pass.
            std::optional<std::span<const std::uint8_t>> f4_span, f8_span;
            if (*f4) f4_span = std::span<const std::uint8_t>(**f4);
            if (*f8) f8_span = std::span<const std::uint8_t>(**f8);
            auto values = telemetry_pack::decode_stored(*cls, f4_span, f8_span);
            // The row count follows the decoded values, not the stored n_samples.
            lap.row_count = values.size();
            lap.columns.insert_or_assign(std::move(*key), std::move(values));
        }
        // A lap with no stored rows, or whose channels were all filtered out, still has a row
        // count of 0 and is left out.
        if (lap.row_count != 0) out.push_back(std::move(lap));
    }
    const auto first_time = [](const telemetry_pack::LapChannels& lap) {
        auto it = lap.columns.find("time");
        // Without a time value the lap gets the largest finite double as its start, which places
        // it after laps with ordinary times.
        if (it == lap.columns.end() || it->second.empty()) return total_order_key(std::numeric_limits<double>::max());
        return total_order_key(it->second.front());
    };
    // Laps with equal first times keep the order in which their ids were requested.
    std::stable_sort(out.begin(), out.end(),
                     [&](const auto& a, const auto& b) { return first_time(a) < first_time(b); });
    return out;
}

}  // namespace velmora::library::telemetry
