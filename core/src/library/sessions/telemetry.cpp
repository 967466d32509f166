#include "library/sessions/telemetry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>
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

// A read is shared between connections only when each gets this many stored values or
// more (about four milliseconds of reading alone, against the millisecond or so that
// opening a reader, starting its thread and allocating its columns ahead cost), and
// between kMaxReaders at most: past that the copies from the file and the decoding wait on
// memory, not on cores.
constexpr double kMinValuesPerReader = 1'000'000.0;
constexpr std::size_t kMaxReaders = 4;

// The channels of one lap, and its sample count (the same on every row of a lap): both
// answered from the primary key's index and one row, without reading the blobs.
constexpr std::string_view kLapKeysSql =
    "SELECT tc.key FROM lap_telemetry lt JOIN telemetry_channels tc ON tc.id = lt.channel_id WHERE lt.lap_id = ?1";
constexpr std::string_view kLapSamplesSql = "SELECT n_samples FROM lap_telemetry WHERE lap_id = ?1 LIMIT 1";
// The stored values of one lap, all channels together, the same way.
constexpr std::string_view kLapValuesSql =
    "SELECT count(*) * (SELECT n_samples FROM lap_telemetry WHERE lap_id = ?1 LIMIT 1) FROM lap_telemetry "
    "WHERE lap_id = ?1";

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

bool wanted(const std::optional<std::vector<std::string>>& channels, std::string_view key) {
    if (key == "time" || !channels) return true;
    return std::find(channels->begin(), channels->end(), key) != channels->end();
}

// Columns allocated ahead for the laps of one part, one map per lap in the part's order.
using Spares = std::vector<telemetry_pack::Columns>;

// Appends the stored laps among `lap_ids` to `out`, in the order asked. A column decodes into
// its spare when `spares` holds one for that lap and key, else into memory of its own.
db::Result<void> read_laps(db::Connection& conn, std::span<const Uuid> lap_ids,
                           const std::optional<std::vector<std::string>>& channels, std::vector<LapChannels>& out,
                           Spares* spares = nullptr) {
    for (std::size_t i = 0; i < lap_ids.size(); ++i) {
        const auto& id = lap_ids[i];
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
            if (!wanted(channels, *key)) continue;

            std::vector<double> values;
            if (spares && i < spares->size()) {
                auto& lap_spares = (*spares)[i];
                if (auto spare = lap_spares.find(*key); spare != lap_spares.end()) {
                    values = std::move(spare->second);
                    lap_spares.erase(spare);
                }
            }
            telemetry_pack::decode_stored_into(*precision, *f4, *f8, values);
            lap.row_count = values.size();
            lap.columns.insert_or_assign(std::string(*key), std::move(values));
        }
        if (lap.row_count != 0) out.push_back(std::move(lap));
    }
    return {};
}

// How many connections share a read of these laps, judged by the size of the first of them
// that has stored values (among the first few); below two the caller's connection reads
// alone.
std::size_t reader_count(db::Connection& conn, std::span<const Uuid> lap_ids) {
    constexpr std::size_t kLapsLookedAt = 8;
    const std::size_t cores = std::min<std::size_t>(std::thread::hardware_concurrency(), kMaxReaders);
    if (lap_ids.size() < 2 || cores < 2) return 1;
    std::int64_t per_lap = 0;
    for (const auto& id : lap_ids.first(std::min(lap_ids.size(), kLapsLookedAt))) {
        // A lap without rows answers NULL, which reads as an error here: look further.
        auto values = conn.query_value<std::int64_t>(kLapValuesSql, id.to_string());
        if (values && *values && **values > 0) {
            per_lap = **values;
            break;
        }
    }
    if (per_lap == 0) return 1;
    const double total = static_cast<double>(per_lap) * static_cast<double>(lap_ids.size());
    const std::size_t most = std::min(cores, lap_ids.size());
    const double by_size = std::floor(total / kMinValuesPerReader);
    return by_size >= static_cast<double>(most) ? most : static_cast<std::size_t>(by_size);
}

// Columns of the size each lap's wanted rows hold now, allocated on the calling thread. A
// reader's thread fills them without allocating, so the memory of the answer comes from the
// caller's heap, as it does when the caller reads alone, where the next read finds it again
// when this answer is freed; columns a reader's thread allocated would go back to the
// system with it and be faulted in afresh by every read. Only a hint: a row it does not
// foresee is decoded into memory of its own.
Spares spare_columns(db::Connection& conn, std::span<const Uuid> lap_ids,
                     const std::optional<std::vector<std::string>>& channels) {
    Spares spares(lap_ids.size());
    for (std::size_t i = 0; i < lap_ids.size(); ++i) {
        const std::string id = lap_ids[i].to_string();
        auto samples = conn.query_value<std::int64_t>(kLapSamplesSql, id);
        if (!samples || !*samples || **samples <= 0) continue;
        auto st = conn.prepare(kLapKeysSql);
        if (!st || !st->bind(id)) continue;
        for (;;) {
            auto has_row = st->step();
            if (!has_row || !*has_row) break;
            auto key = st->text_view(0);
            if (!key || !wanted(channels, *key)) continue;
            std::vector<double> column;
            column.reserve(static_cast<std::size_t>(**samples));
            spares[i].insert_or_assign(std::string(*key), std::move(column));
        }
    }
    return spares;
}

// Reads the laps in contiguous parts: the first on the caller's connection, each other on
// a reader connection of its own on a thread of its own, every part in one read
// transaction. The parts are one snapshot when no other connection committed between the
// data version read before the parts began and the one read after they ended; anything
// else (a single part, an open transaction on the caller's connection whose writes or
// snapshot the readers would not share, a database without a file, any failure or a
// commit in between) answers none, and the caller reads everything on its own connection,
// which also gives the error a failing read must give.
std::optional<std::vector<LapChannels>> read_laps_on_readers(db::Connection& conn, std::span<const Uuid> lap_ids,
                                                             const std::optional<std::vector<std::string>>& channels) {
    if (conn.in_transaction() || !conn.file_path()) return std::nullopt;
    const std::size_t parts = reader_count(conn, lap_ids);
    if (parts < 2) return std::nullopt;
    const auto before = conn.data_version();
    if (!before) return std::nullopt;

    // Opened here, so that no other thread touches the caller's connection.
    std::vector<db::Connection> readers;
    readers.reserve(parts - 1);
    for (std::size_t part = 1; part < parts; ++part) {
        auto reader = conn.open_reader();
        if (!reader) return std::nullopt;
        readers.push_back(std::move(*reader));
    }

    auto part_ids = [&](std::size_t part) {
        const std::size_t from = lap_ids.size() * part / parts;
        const std::size_t to = lap_ids.size() * (part + 1) / parts;
        return lap_ids.subspan(from, to - from);
    };
    std::vector<std::vector<LapChannels>> read(parts);
    std::vector<Spares> spares(parts);
    std::vector<char> ok(parts, 0);
    auto read_part = [&](std::size_t part, db::Connection& on) {
        try {
            auto tx = on.transaction();
            if (!tx) return;
            read[part].reserve(part_ids(part).size());
            ok[part] = read_laps(on, part_ids(part), channels, read[part], &spares[part]).has_value();
        } catch (...) {
            // Left to the caller's own read, which meets the same failure where it belongs.
        }
    };
    {
        std::vector<std::jthread> threads;
        try {
            threads.reserve(parts - 1);
            // Each part's columns are allocated while the parts before it are already read.
            for (std::size_t part = 1; part < parts; ++part) {
                spares[part] = spare_columns(conn, part_ids(part), channels);
                threads.emplace_back([&, part] { read_part(part, readers[part - 1]); });
            }
            spares[0] = spare_columns(conn, part_ids(0), channels);
        } catch (const std::exception&) {
            return std::nullopt;  // the threads already started are joined first
        }
        read_part(0, conn);
    }
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
    const auto after = conn.data_version();
    if (!after || *after != *before) return std::nullopt;

    std::vector<LapChannels> out;
    out.reserve(lap_ids.size());
    for (auto& part : read) std::move(part.begin(), part.end(), std::back_inserter(out));
    return out;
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
    ChannelIds known;
    return insert_lap_packed(conn, lap, known);
}

db::Result<std::size_t> insert_lap_packed(db::Connection& conn, const LapChannels& lap, ChannelIds& known) {
    if (lap.row_count == 0) return std::size_t{0};

    std::vector<std::string_view> keys;
    keys.reserve(lap.columns.size());
    for (const auto& [key, values] : lap.columns)
        if (!known.contains(key)) keys.push_back(key);
    if (!keys.empty()) {
        auto ids = resolve_channel_ids(conn, keys);
        if (!ids) return std::unexpected(ids.error());
        known.merge(*ids);
    }

    const std::string lap_id = Uuid{lap.lap_id}.to_string();
    std::size_t written = 0;
    for (const auto& [key, values] : lap.columns) {
        const auto& channel = known.find(key)->second;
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
    std::vector<LapChannels> out;
    if (auto shared = read_laps_on_readers(conn, lap_ids, channels)) {
        out = std::move(*shared);
    } else {
        // One snapshot, so that no commit by another connection lands between two laps.
        const db::ReadBatch snapshot(conn);
        if (snapshot.failure()) return std::unexpected(*snapshot.failure());
        out.reserve(lap_ids.size());
        if (auto done = read_laps(conn, lap_ids, channels, out); !done) return std::unexpected(done.error());
    }

    if (out.size() > 1) {
        std::stable_sort(out.begin(), out.end(), [](const LapChannels& a, const LapChannels& b) {
            return first_time_key(a) < first_time_key(b);
        });
    }
    return out;
}

}  // namespace velmora::library::telemetry
