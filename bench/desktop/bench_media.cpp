// Streams a 1 GiB file through the media handler in the 8 MiB ranges a video element asks
// for, beside reading the same file directly in the same run. The ratio is the handler's
// time over the direct read's (target: below 2).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <vector>

#include "seam/media.hpp"

namespace {
namespace fs = std::filesystem;
using velmora::seam::media::kAnswerCap;

// The size is a whole number of 8 MiB ranges, 128 of them, so the last range ends on the file's
// last byte and none comes back short.
constexpr std::uint64_t kFileSize = 1ull << 30;  // 1 GiB

// Owns a temporary directory with one large file for the length of a run. The file gets its size
// from ftruncate and no data is written, so on a file system with sparse files it takes almost no
// disk space and reads back as zeros.
struct SparseFile {
    fs::path dir;
    fs::path file;
    SparseFile() {
        std::random_device rd;
        // The random number keeps two runs at the same time out of each other's directory.
        dir = fs::temp_directory_path() / ("velmora-bench-media-" + std::to_string(rd()));
        fs::create_directories(dir);
        file = dir / "session.mp4";
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kFileSize)) != 0) std::abort();
        ::close(fd);
    }
    ~SparseFile() {
        // With an error_code, remove_all reports a failure instead of throwing, which would end
        // the process from inside a destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Runs each task on the calling thread before spawn returns, so work the handler passes to its
// executor falls inside the measured time.
struct NoThreads final : velmora::seam::Executor {
    void spawn(std::function<void()> t) override { t(); }
    void spawn_blocking(std::function<void()> j) override { j(); }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Asks for the file range by range and returns the sum of the body sizes, which the caller
// compares with kFileSize. HTTP ranges include their last byte, hence the -1: with 8 MiB the first
// is bytes=0-8388607 and the next starts at 8388608.
std::uint64_t stream_through_handler(const velmora::seam::media::MediaHandler& handler, const std::string& url) {
    std::uint64_t sent = 0;
    for (std::uint64_t start = 0; start < kFileSize; start += kAnswerCap) {
        velmora::seam::media::MediaRequest request{
            "GET", url, {{"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(start + kAnswerCap - 1)}}};
        const auto response = handler.answer(request);
        // 206 is the status for a partial answer; any other means the range was not served as
        // asked, and the timing would be worthless.
        if (response.status != 206) std::abort();
        sent += response.body.size();
        benchmark::DoNotOptimize(response.body.data());
    }
    return sent;
}

// Reads the same offsets as the handler's loop into one reused buffer. An error or an early end of
// file aborts here, while a short read lowers the total and fails the caller's size check.
std::uint64_t read_directly(const fs::path& file, std::vector<std::uint8_t>& buffer) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t read_total = 0;
    for (std::uint64_t start = 0; start < kFileSize; start += kAnswerCap) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(start));
        if (n <= 0) std::abort();
        read_total += static_cast<std::uint64_t>(n);
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    return read_total;
}

void BM_StreamOneGiB(benchmark::State& state) {
    const SparseFile sparse;
    auto roots = std::make_shared<velmora::seam::media::MediaRoots>();
    roots->allow(sparse.dir);
    // Declared before the handler that is given it, so it is destroyed after the handler.
    NoThreads executor;
    const velmora::seam::media::MediaHandler handler(roots, executor, "velmora://localhost");
    const std::string url = velmora::seam::media::media_url_for(sparse.file);
    // Allocated and zeroed once, outside the timed part, so the direct read doesn't pay for
    // memory.
    std::vector<std::uint8_t> buffer(kAnswerCap);

    double handler_s = 0;
    double direct_s = 0;
    bool handler_first = true;
    for (auto _ : state) {
        // Alternate the order so neither side always finds the caches warmed by the other.
        double iteration_s = 0;
        for (int side = 0; side < 2; ++side) {
            // In the first iteration handler_first is true, so side 0 is the handler and side 1
            // the direct read. In the second it is false, so side 0 gives the direct read and side
            // 1 the handler.
            const bool through_handler = (side == 0) == handler_first;
            const auto start = std::chrono::steady_clock::now();
            const std::uint64_t bytes =
                through_handler ? stream_through_handler(handler, url) : read_directly(sparse.file, buffer);
            const double took = seconds_since(start);
            (through_handler ? handler_s : direct_s) += took;
            iteration_s += took;
            if (bytes != kFileSize) std::abort();
        }
        handler_first = !handler_first;
        // The time reported for an iteration covers both sides, so 2 GiB in all; the counters
        // below tell them apart.
        state.SetIterationTime(iteration_s);
    }
    // Each iteration moves 1 GiB per side, so the iteration count is also the GiB per side. With
    // 10 iterations, 4 s in the handler and 2.5 s direct give 2.5 and 4 GiB/s, and a ratio of 1.6.
    const double gib = static_cast<double>(state.iterations());
    state.counters["handler_GiB_per_s"] = gib / handler_s;
    state.counters["direct_GiB_per_s"] = gib / direct_s;
    state.counters["handler_over_direct"] = handler_s / direct_s;
}
BENCHMARK(BM_StreamOneGiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
