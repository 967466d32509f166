/*
 * Opens the library in a fixed order: parent folders, connection, fault hook, migration; the first
 * failure ends it and no Library is made.
 */
#include "library/store/library.hpp"

#include <system_error>

#include "library/store/migrate.hpp"

namespace velmora::library {

db::Result<Library> Library::open(const std::filesystem::path& path) { return open(path, OpenOptions{}); }

db::Result<Library> Library::open(const std::filesystem::path& path, OpenOptions options) {
    // A bare file name has no parent, and there is then no folder to create.
    if (auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return std::unexpected(LibraryError::io(ec));
    }
    auto conn = db::Connection::open(path);
    if (!conn) return std::unexpected(conn.error());
    if (options.fault_hook) conn->set_fault_hook(std::move(options.fault_hook));
    auto migrated_from = migrate(*conn);
    if (!migrated_from) return std::unexpected(migrated_from.error());
    // The hook covers the migration only; later operations run without it.
    conn->set_fault_hook({});
    return Library(std::move(*conn), *migrated_from);
}

}  // namespace velmora::library
