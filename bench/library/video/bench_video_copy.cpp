// Copies one large chapter file into a new video folder with its flush and read-back check,
// beside `cp` of the same file followed by a read of the copy, in the same run. The ratio is
// the move copy's time over cp + read (target: at most 1.3). VELMORA_BENCH_COPY_BYTES sets
// the size (4 GiB by default; the folder needs twice that free).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "library/video/video_move_copy.hpp"

namespace {
namespace fs = std::filesystem;
namespace vm = velmora::library::video_move;

// Text that does not start with a number reads as 0, which makes an empty chapter. The default
// needs the ull suffix: 4 << 30 is 4,294,967,296, too large for a 32-bit int.
std::uint64_t copy_bytes() {
    if (const char* v = std::getenv("VELMORA_BENCH_COPY_BYTES")) return std::strtoull(v, nullptr, 10);
    return 4ull << 30;
}

// The source file of the benchmark, written once and hashed while it is written, so that the plan
// can carry its hash without another read. The size is set by its member initializer, before the
// constructor body needs it.
struct Chapter {
    fs::path dir;
    fs::path file;
    std::string hash;
    std::uint64_t size = copy_bytes();
    Chapter() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("velmora-bench-copy-" + std::to_string(rd()));
        fs::create_directories(dir / "old/rec");
        file = dir / "old/rec/GX010001.MP4";
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) std::abort();
        std::vector<std::uint8_t> block(8 << 20);
        // The fixed seed gives the same bytes in each run.
        std::mt19937_64 gen(7);
        velmora::sha256::Hasher h;
        for (std::uint64_t done = 0; done < size;) {
            for (auto& b : block) b = static_cast<std::uint8_t>(gen());
            // The last block may be partial: 10 MiB is written as 8 MiB and then 2 MiB. The hash
            // takes the same n bytes as the write.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
            h.update(std::span<const std::uint8_t>(block.data(), n));
            done += n;
        }
        ::fsync(fd);
        ::close(fd);
        hash = h.finish_hex();
    }
    ~Chapter() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Asks the kernel to drop the file's cached pages first, so that the read comes from the disk and
// not from memory. Linux drops clean pages only, which is why the cp command ends with sync.
void read_whole(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<char> buf(8 << 20);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

void BM_MoveCopyAgainstCpAndRead(benchmark::State& state) {
    static Chapter chapter;
    std::atomic<bool> stop{false};
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const fs::path to = chapter.dir / "new";
        fs::remove_all(to);
        // The plan is written by hand, so no planning is timed. The chapter's path is relative to
        // the old folder and has to match the layout that Chapter creates.
        vm::MovePlan plan{chapter.dir / "old", to, {{"rec/GX010001.MP4", vm::ChapterKind{"r", chapter.hash}, chapter.size, false}},
                          {}, {}, {}, {"rec"}, chapter.size, 1, 1, 0};
        auto t0 = std::chrono::steady_clock::now();
        // true asks for a copy of the bytes: move_once in bench_video_move.cpp passes it when
        // links do not work. Both folders share a volume here, where a hard link would copy
        // nothing.
        auto copies = vm::copy_video_files(plan, true, stop, {});
        ours += seconds_since(t0);
        if (!copies) state.SkipWithError(copies.error().text().c_str());
        // Runs after the time is taken, and frees the space before cp writes its own copy.
        fs::remove_all(to);

        const fs::path cp_target = chapter.dir / "cp.MP4";
        t0 = std::chrono::steady_clock::now();
        // sync puts cp's flush to disk inside the measured time, as the move copy's own flush is.
        // With && a failed cp also fails the command.
        const std::string cmd = "cp '" + chapter.file.string() + "' '" + cp_target.string() + "' && sync";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
        read_whole(cp_target);
        theirs += seconds_since(t0);
        fs::remove(cp_target);
    }
    state.counters["ratio_to_cp_and_read"] = theirs > 0 ? ours / theirs : 0;
    state.counters["bytes"] = static_cast<double>(chapter.size);
}
// The reported time covers both copies and the clean-up between them; the ratio is the figure to
// read. Wall time is used because cp runs in a child process and much of the work is waiting for
// the disk.
BENCHMARK(BM_MoveCopyAgainstCpAndRead)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
