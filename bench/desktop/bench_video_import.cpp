// Plans an import of 50 chapter files (25 recordings of two chapters) into a library that
// holds sessions on the recordings' day (target: under 200 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "program/library_store.hpp"
#include "commands/video/import_plan.hpp"
#include "library/store/library.hpp"
#include "support/fresh_library.hpp"
#include "support/mp4_builder.hpp"
#include "support/session_rows.hpp"

namespace {
namespace fs = std::filesystem;
namespace cv = velmora::commands::video;
namespace ts = velmora::test_support;

// The folder the benchmark works in: the chapter files go in "card", and the library database is
// placed beside it. All of it goes when the object is destroyed.
struct Card {
    fs::path dir;
    Card() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("velmora-bench-vimport-" + std::to_string(rd()));
        fs::create_directories(dir / "card");
        for (int rec = 0; rec < 25; ++rec)
            for (int ch = 1; ch <= 2; ++ch) {
                ts::Mp4Spec spec;
                // Both chapters of a recording get the same creation time, and recordings start
                // 600 seconds apart, so the last (rec 24) starts 14,400 seconds after the first.
                spec.creation_time = 1714557600ULL + 2082844800ULL + static_cast<std::uint64_t>(rec) * 600;
                spec.came = ts::Bytes(16, 0x33);
                // Gives each file its own padding, from 1 (rec 0, ch 1) to 50 (rec 24, ch 2).
                spec.mdat_padding = static_cast<std::uint64_t>(rec * 2 + ch);
                const auto bytes = ts::build_mp4(spec);
                char name[32];
                // The chapter comes before the recording number: GX010001.MP4 and GX020001.MP4 are
                // the two chapters of the first recording.
                std::snprintf(name, sizeof name, "GX%02d%04d.MP4", ch, rec + 1);
                std::ofstream(dir / "card" / name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            }
    }
    ~Card() {
        std::error_code ec;
        // The error_code form reports a failed removal through ec instead of throwing out of the
        // destructor.
        fs::remove_all(dir, ec);
    }
};

void BM_PlanFiftyChapters(benchmark::State& state) {
    // Static, because the library may call this function several times to settle the iteration
    // count, and the files need writing only once.
    static Card card;
    auto lib = ts::fresh_library(card.dir / "library.sqlite");
    for (int i = 0; i < 200; ++i)
        ts::insert_session(lib.connection(), ts::numbered_id(static_cast<std::uint64_t>(i + 1)),
                           {{"gps_start_utc", "2024-05-01T10:00:00Z"}});
    // A fixed answer for free space, so the plan does not depend on the disk of the machine it
    // runs on.
    const cv::FreeBytes free = [](const fs::path&) -> std::expected<std::uint64_t, std::string> {
        return 100'000'000'000ULL;
    };
    for (auto _ : state) {
        auto plan = cv::plan_video_import_impl(lib, {(card.dir / "card").string()}, card.dir / "videos", free);
        // A failed plan is caught first, so recordings is read only when there is a plan.
        if (!plan || plan->recordings.size() != 25) state.SkipWithError("the plan did not group the chapters");
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_PlanFiftyChapters)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
