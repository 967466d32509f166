// Session edits through the write routes into a library of 10k sessions on disk: single label
// edits one after the other (edits per second) and one class given to 500 sessions at once.
// Every edit is a journal write of its own transaction, so these measure the journal too.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "library/store/library.hpp"
#include "seam/dispatch.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace {

namespace test_support = velmora::test_support;
using velmora::library::Library;

constexpr std::size_t kSessions = 10'000;

Library& library() {
    static test_support::TempDir dir;
    static Library lib = [] {
        Library l = test_support::open_library(dir / "library.sqlite");
        test_support::insert_list_library(l.connection(), kSessions, 1);
        return l;
    }();
    return lib;
}

void check(const velmora::seam::Reply& reply, std::uint16_t status) {
    if (reply.status != status) throw std::runtime_error("unexpected answer: " + reply.body);
}

void BM_SingleSessionEdits(benchmark::State& state) {
    Library& lib = library();
    std::size_t n = 0;
    for (auto _ : state) {
        const std::string id = test_support::numbered_id(n % kSessions);
        const std::string body = nlohmann::json{{"label", "Heat " + std::to_string(n % 97)}}.dump();
        check(velmora::seam::dispatch(lib, velmora::seam::request_from("PATCH", "/api/v1/sessions/" + id + "/label", body)),
              200);
        ++n;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
// On disk every edit waits for its commit to reach the disk, so the rate is the wall-clock one.
BENCHMARK(BM_SingleSessionEdits)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BulkAssignClass500(benchmark::State& state) {
    Library& lib = library();
    nlohmann::json ids = nlohmann::json::array();
    for (std::size_t i = 0; i < 500; ++i) ids.push_back(test_support::numbered_id(i * 7));
    bool kz = false;
    for (auto _ : state) {
        kz = !kz;
        const std::string body = nlohmann::json{{"class", kz ? "kz" : "ok"}, {"session_ids", ids}}.dump();
        check(velmora::seam::dispatch(lib, velmora::seam::request_from("POST", "/api/v1/sessions/bulk-assign-class", body)),
              200);
    }
}
BENCHMARK(BM_BulkAssignClass500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
