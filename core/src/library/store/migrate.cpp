#include "library/store/migrate.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "library/exchange/show_stored.hpp"
#include "library/store/migration_compat.hpp"
#include "library/store/migrations.hpp"
#include "base/logging.hpp"

namespace velmora::library {
namespace {

// The set-up groups of a session, which libraries up to version 30 could not hold.
constexpr std::array<std::string_view, 13> kSetupGroups{
    "setup_gearing",      "setup_tires",        "setup_pressures_cold", "setup_pressures_hot", "setup_carburetor",
    "setup_chassis",      "setup_brakes",       "setup_driver_weight",  "setup_session_type",  "setup_track_layout",
    "setup_custom",       "setup_notes",        "setup_tire_details",
};
constexpr std::array<std::string_view, 1> kLabelGroups{"label"};
constexpr std::uint32_t kLastVersionWithoutSetups = 30;
// Later versions add nothing the stored label images would show on.
constexpr std::uint32_t kLastVersionWithoutLabels = 34;

db::Result<void> apply_migration(db::Connection& conn, std::uint32_t n) {
    auto tx = conn.transaction(db::TransactionBehavior::Deferred);
    if (!tx) return std::unexpected(tx.error());
    // Dropping `tx` unfinished rolls the migration back with its version.
    const std::string_view script = migrations::script(n);
    if (auto done = conn.execute_batch(script); !done) return done;
    // A script that edits the engine's schema table itself makes no change the engine counts as
    // one of schema: without a new schema version, another connection would go on checking rows
    // against the tables as it had read them.
    if (script.find("PRAGMA writable_schema = ON") != std::string_view::npos) {
        auto schema = conn.query_value<std::int64_t>("PRAGMA schema_version");
        if (!schema) return std::unexpected(schema.error());
        if (auto done = conn.execute_batch(fmt::format("PRAGMA schema_version = {}", schema->value_or(0) + 1)); !done)
            return done;
    }
    if (auto done = conn.execute_batch(fmt::format("PRAGMA user_version = {}", n)); !done) return done;
    return tx->commit();
}

void show_stored(db::Connection& conn, std::span<const std::string_view> groups, std::string_view shown,
                 std::string_view not_shown) {
    auto logger = log::get("velmora::library");
    auto count = journal::show_stored_groups(conn, groups);
    if (!count) {
        logger->warn("{} error={}", not_shown, count.error().text());
    } else if (*count > 0) {
        logger->info("{} count={}", shown, *count);
    }
}

}  // namespace

db::Result<std::uint32_t> user_version(db::Connection& conn) {
    auto v = conn.query_value<std::int64_t>("PRAGMA user_version");
    if (!v) return std::unexpected(v.error());
    // The header holds 32 bits; SQLite reports them signed.
    return static_cast<std::uint32_t>(v->value_or(0));
}

db::Result<void> migrate(db::Connection& conn) {
    auto read = user_version(conn);
    if (!read) return std::unexpected(read.error());
    std::uint32_t version = *read;
    if (version > migrations::kLatestVersion)
        return std::unexpected(LibraryError::schema(fmt::format("database is at schema version {}, this build knows {}",
                                                                version, migrations::kLatestVersion)));

    auto repaired = migration_compat::repair_version_9(conn, version);
    if (!repaired) return std::unexpected(repaired.error());
    if (*repaired) {
        read = user_version(conn);
        if (!read) return std::unexpected(read.error());
        version = *read;
    }
    if (version == migrations::kLatestVersion) return {};

    for (std::uint32_t n = version + 1; n <= migrations::kLatestVersion; ++n) {
        if (auto done = apply_migration(conn, n); !done) return done;
    }

    if (version <= kLastVersionWithoutSetups)
        show_stored(conn, kSetupGroups, "showed the stored setup images", "the stored setup images were not shown");
    if (version <= kLastVersionWithoutLabels)
        show_stored(conn, kLabelGroups, "showed the stored label images", "the stored label images were not shown");
    return {};
}

}  // namespace velmora::library
