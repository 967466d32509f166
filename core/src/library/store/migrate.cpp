#include "library/store/migrate.hpp"

#include <string_view>

#include <fmt/format.h>

#include "library/store/migration_compat.hpp"
#include "library/store/migrations.hpp"

namespace velmora::library {
namespace {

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

}  // namespace

db::Result<std::uint32_t> user_version(db::Connection& conn) {
    auto v = conn.query_value<std::int64_t>("PRAGMA user_version");
    if (!v) return std::unexpected(v.error());
    // The header holds 32 bits; SQLite reports them signed.
    return static_cast<std::uint32_t>(v->value_or(0));
}

db::Result<std::uint32_t> migrate(db::Connection& conn) {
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
    for (std::uint32_t n = version + 1; n <= migrations::kLatestVersion; ++n) {
        if (auto done = apply_migration(conn, n); !done) return std::unexpected(done.error());
    }
    return version;
}

}  // namespace velmora::library
