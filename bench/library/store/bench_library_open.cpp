// Opening the library: a file of version 1 migrated to the latest, and an existing library
// of 10k sessions. The baseline opens the same file with the bare connection (pragmas only).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

#include "library/exchange/show_migrated.hpp"
#include "library/store/db.hpp"
#include "library/store/library.hpp"
#include "support/library_builder.hpp"

namespace {

using velmora::library::Library;
namespace db = velmora::library::db;
namespace test_support = velmora::test_support;

// SQLite finds the "-wal" and "-shm" files by the database's name, so a leftover pair would be
// matched with the fresh copy of the template. Removing a path that does not exist is no error for
// std::filesystem::remove, which lets the first iteration pass.
void remove_library(const std::filesystem::path& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

void BM_OpenAndMigrateFromVersion1(benchmark::State& state) {
    test_support::TempDir dir;
    // Built once, before the loop. The inner block ends the connection's life, so the template is
    // closed before the first copy is taken.
    auto template_path = dir / "v1.sqlite";
    { auto conn = test_support::library_at_version(template_path, 1); }
    auto path = dir / "library.sqlite";
    for (auto _ : state) {
        // Deleting and copying stay out of the figure. The library of the previous iteration was
        // destroyed at the end of the loop body, while the timer ran, so the figure includes
        // closing.
        state.PauseTiming();
        remove_library(path);
        std::filesystem::copy_file(template_path, path);
        state.ResumeTiming();
        auto lib = Library::open(path);
        if (!lib) throw std::runtime_error(lib.error().text());
        // As the program's opener does after every open.
        velmora::library::exchange::show_migrated_groups(lib->connection(), lib->migrated_from());
        benchmark::DoNotOptimize(lib->connection().last_insert_rowid());
    }
}
BENCHMARK(BM_OpenAndMigrateFromVersion1)->Unit(benchmark::kMillisecond);

// A version-35 library with 10k sessions of 20 laps each, built once.
const std::filesystem::path& library_of_10k_sessions() {
    // Declared before the path, whose initializer uses it, and destroyed after it.
    static test_support::TempDir dir;
    static const std::filesystem::path path = [] {
        auto p = dir / "library.sqlite";
        auto lib = Library::open(p);
        if (!lib) throw std::runtime_error(lib.error().text());
        test_support::insert_sessions(lib->connection(), 10'000, 20);
        return p;
    }();
    return path;
}

void BM_OpenExistingLibrary10kSessions(benchmark::State& state) {
    const auto& path = library_of_10k_sessions();
    for (auto _ : state) {
        auto lib = Library::open(path);
        if (!lib) throw std::runtime_error(lib.error().text());
        benchmark::DoNotOptimize(lib->connection().last_insert_rowid());
    }
}
BENCHMARK(BM_OpenExistingLibrary10kSessions)->Unit(benchmark::kMicrosecond);

// The same file and loop as BM_OpenExistingLibrary10kSessions, so the difference between the two
// figures is what Library::open adds to a bare connection.
void BM_Baseline_ConnectionOnly10kSessions(benchmark::State& state) {
    const auto& path = library_of_10k_sessions();
    for (auto _ : state) {
        auto conn = db::Connection::open(path);
        if (!conn) throw std::runtime_error(conn.error().text());
        benchmark::DoNotOptimize(conn->last_insert_rowid());
    }
}
BENCHMARK(BM_Baseline_ConnectionOnly10kSessions)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
