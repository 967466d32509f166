#pragma once
// A library of the shell's as the commands see it: a migrated "library.sqlite" in the
// application data folder of a fresh temporary tree, the shared `AppLibrary` and `AppPaths`,
// and an import that stores a plain session for each file it is given.
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program/library_store.hpp"
#include "app/state.hpp"
#include "commands/common/core_library.hpp"
#include "library/store/library.hpp"
#include "support/fresh_library.hpp"
#include "support/temp_dir.hpp"
#include "base/uuid.hpp"

namespace velmora::testing {

// Stores one session per imported file, with the copy's path and hash; `fail_with` makes
// every import fail, `already_held` answers a live session holding the content. It reads
// nothing itself: the whole import happens in import_file_hashed.
class FakeImport final : public commands::common::CoreLibrary {
public:
    std::optional<std::string> fail_with;
    std::optional<std::string> already_held;
    std::uint64_t laps = 7;
    std::optional<std::string> device_id = "6001234";
    std::vector<commands::common::ImportArgs> calls;
    // Runs where the import reads a file into what it stores.
    std::function<void()> on_prepare;

    commands::common::PreparedFile prepare_file(std::span<const std::uint8_t>, std::string_view) override {
        if (on_prepare) on_prepare();
        return {};
    }

    std::expected<commands::common::ImportOutcome, commands::common::ImportFailure> import_file_hashed(
        library::Library& lib, std::span<const std::uint8_t>, std::string_view hash,
        const commands::common::ImportArgs& args) override {
        calls.push_back(args);
        if (fail_with) return std::unexpected(commands::common::ImportFailure{*fail_with});
        if (already_held) return commands::common::AlreadyStored{*already_held};
        const std::string id = uuid::v4().to_string();
        auto done = lib.connection().execute(
            "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, device_id, "
            "original_filename) VALUES (?1, ?2, 'Lonato', '2024-05-01', ?3, 'xrk', ?4, ?5, ?2)",
            id, args.file_name, args.stored_path.string(), hash, device_id);
        if (!done) return std::unexpected(commands::common::ImportFailure{done.error().text()});
        return commands::common::NewSession{id, laps};
    }
};

struct LibraryFixture {
    TempDir tmp;
    std::filesystem::path database = tmp / "data/library.sqlite";
    std::filesystem::path library_dir = tmp / "home/Velmora";
    std::shared_ptr<app::AppLibrary> lib;
    std::shared_ptr<app::AppPaths> paths;

    explicit LibraryFixture(bool chosen = false) {
        std::filesystem::create_directories(database.parent_path());
        lib = std::make_shared<app::AppLibrary>(program::box_library(test_support::fresh_library(database)));
        paths = std::make_shared<app::AppPaths>(
            app::LibraryPaths{database, library_dir, library_dir / "sessions", std::nullopt, chosen});
    }

    library::Library& library() { return ***lib->lock(); }
    library::db::Connection& conn() { return library().connection(); }

    // Writes a file outside the library and answers its path.
    std::filesystem::path file(const std::string& relative, const std::string& content) {
        const auto p = tmp / "picked" / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
};

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velmora::testing
