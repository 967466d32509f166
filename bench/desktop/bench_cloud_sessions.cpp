// The cloud-session download and list against the fake cloud on 127.0.0.1. The download of a
// 200 MB session file is measured beside a plain loopback copy of the same bytes by libcurl in
// the same run (counter `throughput_ratio`, target at least 0.7), with the peak resident memory
// above the start (`peak_rss_above_start_mb`, target below 64). The list reads 50,000 cloud
// sessions in 100 pages (target below 2 s).
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "program/library_store.hpp"
#include "auth/cloud_state.hpp"
#include "http/http_client.hpp"
#include "library/store/library.hpp"
#include "support/fake_cloud.hpp"
#include "support/session_rows.hpp"
#include "commands/sessions_download.hpp"
#include "sync/sessions_not_here.hpp"
#include "peak_memory.hpp"

namespace {
namespace fs = std::filesystem;
using velmora::testing::FakeCloud;
using velmora::testing::FakeSessionFile;

constexpr std::uint64_t kFileSize = 200'000'000;
const std::string kId = "aaaaaaaa-0000-4000-8000-000000000001";

struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("velmora-bench-cloud-" + std::to_string(rd()));
        fs::create_directories(path / "sessions");
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

using bench_memory::reset_peak;
using bench_memory::status_kb;

struct Signed {
    FakeCloud fake;
    TempDir dir;
    std::shared_ptr<velmora::app::AppLibrary> library;
    std::shared_ptr<velmora::auth::CloudState> state =
        std::make_shared<velmora::auth::CloudState>(velmora::auth::CloudStateInner{});
    velmora::auth::CloudSession session;

    Signed() {
        library = std::make_shared<velmora::app::AppLibrary>(
            velmora::program::box_library(velmora::test_support::open_library(dir.path / "library.sqlite")));
        velmora::testing::FakeAccount account{"ann@example.com", "pw", "u1", "Ann", false, std::nullopt};
        fake.add_account(account);
        auto client = velmora::http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
        const auto login = client.perform({"POST", fake.base_url() + "/auth/login", {{"Content-Type", "application/json"}},
                                           nlohmann::json{{"email", "ann@example.com"}, {"password", "pw"}}.dump(), {}, {}});
        const auto token = nlohmann::json::parse(std::get<velmora::http::HttpAnswer>(login).body)["access_token"];
        session = velmora::auth::CloudSession{fake.base_url(), "ann@example.com", "Ann", "u1", token, std::nullopt};
        state->set_signed_in_with(session, false);
    }
};

size_t to_file(char* data, size_t size, size_t count, void* user) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(user));
}

double plain_copy_seconds(const Signed& s, const fs::path& target) {
    CURL* curl = curl_easy_init();
    std::FILE* out = std::fopen(target.c_str(), "wb");
    const std::string url = s.fake.base_url() + "/sessions/" + kId + "/file";
    const std::string auth = "Authorization: Bearer " + s.session.token;
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    const auto start = std::chrono::steady_clock::now();
    curl_easy_perform(curl);
    // The download syncs its file to disk before it answers, so the copy does as well (as the
    // video copy's baseline does): otherwise the ratio compares a write to the disk with a
    // write to the page cache.
    std::fflush(out);
    ::fsync(::fileno(out));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(out);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    std::error_code ec;
    fs::remove(target, ec);
    return seconds;
}

void BM_DownloadSessionFile(benchmark::State& st) {
    Signed s;
    // No hash header: the fake would have to read all 200 MB before answering, which is no
    // part of what is measured. The fetch still hashes every byte it receives.
    s.fake.set_session_file(kId, FakeSessionFile{"big.xrk", kFileSize, {}, FakeSessionFile::Mode::Whole, false, {}});
    const auto client = velmora::sync::cloud_client(s.session.base_url, s.session.token, s.session.user_id,
                                                    velmora::sync::kPassConnect, velmora::sync::kPassTotal);
    const velmora::commands::library::FreeSpaceProbe probe = [](const fs::path&) {
        return std::expected<velmora::paths::FreeSpace, velmora::paths::IoError>(
            velmora::paths::FreeSpace{1ull << 42, 1ull << 43});
    };
    const std::atomic<bool> stop{false};
    const velmora::sync_sessions_down::FetchProgress progress = [](std::uint64_t, std::uint64_t) {};
    const fs::path staging = s.dir.path / ".staging";
    double fetch_s = 0;
    double copy_s = 0;
    std::int64_t peak_above_kb = 0;
    for (auto _ : st) {
        copy_s += plain_copy_seconds(s, s.dir.path / "copy.bin");
        const std::int64_t start_kb = status_kb("VmRSS:");
        reset_peak();
        const auto t0 = std::chrono::steady_clock::now();
        auto outcome = velmora::sync_sessions_down::fetch_one({client, kId, staging, s.dir.path / "sessions", probe,
                                                               *s.library, velmora::commands::common::core_library(), stop,
                                                               progress});
        fetch_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peak_above_kb = std::max(peak_above_kb, status_kb("VmHWM:") - start_kb);
        if (!std::holds_alternative<velmora::sync_sessions_down::fetch::Fetched>(outcome)) st.SkipWithError("fetch failed");
    }
    st.counters["throughput_ratio"] = copy_s / fetch_s;
    st.counters["fetch_mb_per_s"] = static_cast<double>(kFileSize) * static_cast<double>(st.iterations()) / 1e6 / fetch_s;
    st.counters["peak_rss_above_start_mb"] = static_cast<double>(peak_above_kb) / 1024.0;
}
BENCHMARK(BM_DownloadSessionFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_List50kCloudSessions(benchmark::State& st) {
    Signed s;
    nlohmann::json items = nlohmann::json::array();
    nlohmann::json hashes = nlohmann::json::array();
    for (int i = 0; i < 50'000; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        // One day per page of 500, so each page's hash list covers its own sessions.
        const int day = i / 500;
        char date[16];
        std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + day / 28, 1 + day % 28);
        items.push_back({{"id", id}, {"name", "Session"}, {"track_name", "Lonato"},
                         {"session_date", date}, {"lap_count", 12}, {"driver_name", "Ann"},
                         {"file_size", 123456}});
        if (i % 2 == 0) hashes.push_back({{"id", id}, {"file_hash", std::string(64, 'a')}, {"session_date", date}});
    }
    s.fake.set_cloud_sessions(std::move(items), std::move(hashes));
    for (auto _ : st) {
        auto got = velmora::sync_sessions_down::not_here_with_page_cap(*s.library, *s.state, std::nullopt, std::nullopt,
                                                                       std::nullopt, 100);
        if (!got || got->cloud_total != 50'000) st.SkipWithError("the list failed");
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_List50kCloudSessions)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
