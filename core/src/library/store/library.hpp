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

    // "BEGIN DEFERRED"; the handle commits explicitly and rolls back when dropped.
    db::Result<db::Transaction> transaction() { return conn_.transaction(db::TransactionBehavior::Deferred); }

private:
    explicit Library(db::Connection conn) : conn_(std::move(conn)) {}
    db::Connection conn_;
};

}  // namespace velmora::library
