#include "library/journal/measurements.hpp"

#include <tuple>

namespace velmora::library::journal {
namespace {

using Row = std::tuple<std::optional<std::string>, std::int64_t, std::int64_t, std::optional<std::int64_t>>;

Measurement from_row(Row row) {
    auto& [boot_id, server_ms, wall_ms, monotonic_ms] = row;
    return Measurement{server_ms, wall_ms, monotonic_ms, std::move(boot_id)};
}

}  // namespace

db::Result<std::optional<Measurement>> measurement_for(db::Connection& conn, std::optional<std::string_view> boot_id) {
    static constexpr std::string_view kOfBoot =
        "SELECT boot_id, server_ms, wall_ms, monotonic_ms FROM sync_clock_measurements WHERE boot_id = ?1";
    static constexpr std::string_view kNewest =
        "SELECT boot_id, server_ms, wall_ms, monotonic_ms FROM sync_clock_measurements "
        "ORDER BY measured_at DESC, rowid DESC LIMIT 1";
    if (boot_id) {
        auto row = conn.query_row<std::optional<std::string>, std::int64_t, std::int64_t, std::optional<std::int64_t>>(
            kOfBoot, *boot_id);
        if (!row) return std::unexpected(row.error());
        if (*row) return std::optional<Measurement>(from_row(std::move(**row)));
    }
    auto row = conn.query_row<std::optional<std::string>, std::int64_t, std::int64_t, std::optional<std::int64_t>>(kNewest);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Measurement>{};
    return std::optional<Measurement>(from_row(std::move(**row)));
}

db::Result<void> store_measurement(db::Connection& conn, const Measurement& measurement) {
    // Replacing the row (not updating it in place) gives it a new rowid, so that a boot measured
    // again within the same millisecond as others still counts as the newest.
    static constexpr std::string_view kUpsert =
        "INSERT OR REPLACE INTO sync_clock_measurements (boot_id, server_ms, wall_ms, monotonic_ms, measured_at) "
        "VALUES (?1, ?2, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%fZ','now'))";
    static constexpr std::string_view kTrim =
        "DELETE FROM sync_clock_measurements WHERE boot_id NOT IN (SELECT boot_id FROM sync_clock_measurements "
        "ORDER BY measured_at DESC, rowid DESC LIMIT ?1)";
    // A default string_view has no data and would bind as NULL; the empty boot id is a text.
    static constexpr std::string_view kNoBoot = "";
    const std::string_view boot_id = measurement.boot_id ? std::string_view(*measurement.boot_id) : kNoBoot;
    if (auto done = conn.execute(kUpsert, boot_id, measurement.server_ms, measurement.wall_ms, measurement.monotonic_ms);
        !done)
        return std::unexpected(done.error());
    if (auto done = conn.execute(kTrim, kKeptMeasurements); !done) return std::unexpected(done.error());
    return {};
}

}  // namespace velmora::library::journal
