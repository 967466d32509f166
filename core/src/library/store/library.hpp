#pragma once
// The open library database ("library.sqlite"): one connection, at the schema version this
// build knows. Every library operation runs on its connection while the caller holds the
// application's library lock.
#include <cstdint>
#include <filesystem>

#include "library/store/db.hpp"

namespace velmora::library {

class Library {
public:
    static constexpr std::uint32_t kSchemaVersion = 35;

    struct OpenOptions {
        // Installed on the connection before migrating; tests use it to fail a statement.
        db::FaultHook fault_hook;
    };

    // Creates the parent folders, opens or creates the file (by path, WAL, foreign keys on,
    // 5000 ms busy time-out) and migrates it. A file of a newer build is refused untouched.
    static db::Result<Library> open(const std::filesystem::path& path);
    static db::Result<Library> open(const std::filesystem::path& path, OpenOptions options);

    db::Connection& connection() { return conn_; }

    // The schema version the file was at before this open migrated it: 0 for a new file,
    // migrations::kLatestVersion when it needed none. The opener above the exchange shows the
    // stored server values of the groups the migrations added.
    std::uint32_t migrated_from() const { return migrated_from_; }

    // "BEGIN DEFERRED"; the handle commits explicitly and rolls back when dropped.
    db::Result<db::Transaction> transaction() { return conn_.transaction(db::TransactionBehavior::Deferred); }

private:
    Library(db::Connection conn, std::uint32_t migrated_from) : conn_(std::move(conn)), migrated_from_(migrated_from) {}
    db::Connection conn_;
    std::uint32_t migrated_from_;
};

}  // namespace velmora::library
