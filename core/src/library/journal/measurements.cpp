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

}  // namespace velmora::library::journal
