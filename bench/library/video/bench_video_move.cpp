// A whole video-folder move as the change of the video folder runs it: the plan, the link
// probe, the copy (hard links on one volume, bytes with their read-back check across volumes)
// and the removal of the old files.
//
// BM_MoveHundredRecordingsOnOneVolume: 100 recordings of two chapters each (target: under 1 s).
// BM_MoveFolderAcrossVolumes: a folder of VELMORA_BENCH_MOVE_BYTES (4 GiB by default) moved
// from VELMORA_BENCH_MOVE_FROM (default /dev/shm, when it is another file system than the
// temporary folder) to the temporary folder, beside `cp -r` of the same folder plus a read of
// the copy in the same run; the counter is the ratio (target: at most 1.3).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "library/video/video_move_copy.hpp"
#include "library/video/video_move_finish.hpp"
#include "library/video/video_move_plan.hpp"

namespace {
namespace fs = std::filesystem;
namespace vm = velmora::library::video_move;

// The random suffix keeps runs apart. The caller removes the folder.
fs::path fresh_dir(const fs::path& base, const std::string& tag) {
    std::random_device rd;
    fs::path d = base / ("velmora-bench-" + tag + "-" + std::to_string(rd()));
    fs::create_directories(d);
    return d;
}

// Writes `size` pseudo-random bytes and answers their SHA-256.
std::string write_file(const fs::path& p, std::uint64_t size, std::uint64_t seed) {
    fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    // No larger than the file: a 64 KiB chapter costs 64 KiB of random bytes and not 8 MiB. A size
    // of 0 gives an empty block, but then the loop does not run.
    std::vector<std::uint8_t> block(std::min<std::uint64_t>(size, 8 << 20));
    std::mt19937_64 gen(seed);
    velmora::sha256::Hasher h;
    for (std::uint64_t done = 0; done < size;) {
        for (auto& b : block) b = static_cast<std::uint8_t>(gen());
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        // A short write ends the program, because the hash would no longer describe the file.
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
        h.update(std::span<const std::uint8_t>(block.data(), n));
        done += n;
    }
    ::close(fd);
    return h.finish_hex();
}

// The rows that plan_video_move takes, held in memory; no database is opened here. Each chapter
// carries the id of its recording, and ids lists each recording once.
struct Library {
    std::vector<vm::ChapterPath> chapters;
    std::vector<std::string> ids;
};

// Lays the files out as from/rec-0/GX010001.MP4, from/rec-0/GX020001.MP4 and so on, and returns
// rows that match them. The paths and hashes must stay true to the disk, since the plan is made
// from them.
Library fill(const fs::path& from, int recordings, int chapters_each, std::uint64_t chapter_bytes) {
    Library lib;
    for (int r = 0; r < recordings; ++r) {
        const std::string id = "rec-" + std::to_string(r);
        lib.ids.push_back(id);
        for (int c = 1; c <= chapters_each; ++c) {
            const fs::path file = from / id / ("GX0" + std::to_string(c) + "0001.MP4");
            // The seed differs for each file while a recording has at most ten chapters: recording
            // 3, chapter 2 gets 32. The files therefore differ in content.
            const std::string hash = write_file(file, chapter_bytes, static_cast<std::uint64_t>(r * 10 + c));
            lib.chapters.push_back({id + "-" + std::to_string(c), id, file.string(), hash});
        }
    }
    return lib;
}

// Rewrites the paths as they stand after a move: a/rec-0/GX010001.MP4 becomes
// b/rec-0/GX010001.MP4. Ids and hashes stay. Each path has to lie under `from`, because the result
// of rest_after is dereferenced directly.
std::vector<vm::ChapterPath> moved(const std::vector<vm::ChapterPath>& chapters, const fs::path& from, const fs::path& to) {
    std::vector<vm::ChapterPath> out = chapters;
    for (auto& c : out) c.library_path = (to / *vm::rest_after(fs::path(c.library_path), from)).string();
    return out;
}

// One move with every step; answers false on any failure.
bool move_once(const Library& lib, const fs::path& from, const fs::path& to, benchmark::State& state) {
    // Nothing sets this flag, so the copy runs through.
    std::atomic<bool> stop{false};
    auto plan = vm::plan_video_move(lib.chapters, lib.ids, from, to, false);
    if (!plan) {
        state.SkipWithError(plan.error().text().c_str());
        return false;
    }
    // The probe picks the way of copying: hard links where they work, bytes otherwise.
    const bool links = vm::links_work(*plan, {});
    auto copies = vm::copy_video_files(*plan, !links, stop, {});
    if (!copies) {
        state.SkipWithError(copies.error().text().c_str());
        return false;
    }
    // Comes last, after the copy has succeeded: each earlier failure returns with the old files
    // still in place.
    const auto report = vm::remove_old_files(*plan);
    // A file left behind counts as a failure, since the next iteration moves back into this
    // folder.
    if (!report.failures.empty()) {
        state.SkipWithError("an old file stayed");
        return false;
    }
    return true;
}

void BM_MoveHundredRecordingsOnOneVolume(benchmark::State& state) {
    // Both folders lie under one root, hence on one volume, where hard links can work.
    const fs::path root = fresh_dir(fs::temp_directory_path(), "move-100");
    fs::path a = root / "a";
    fs::path b = root / "b";
    // 200 files of 65,536 bytes. The chapters are small because a linked move is measured by its
    // number of files, not by its bytes.
    Library lib = fill(a, 100, 2, 64 << 10);
    for (auto _ : state) {
        // After a failure the rows may no longer match the disk, so the loop ends here.
        if (!move_once(lib, a, b, state)) break;
        state.PauseTiming();
        // The files now lie in b. The rows are rewritten first, while a is still the old folder,
        // and then the names are swapped, so that the next iteration moves everything back without
        // a new set of files.
        lib.chapters = moved(lib.chapters, a, b);
        std::swap(a, b);
        state.ResumeTiming();
    }
    state.counters["recordings"] = 100;
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_MoveHundredRecordingsOnOneVolume)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The counterpart of the move's read-back check for a whole folder. As the pages are dropped
// before reading, cp's copy has to be synced first.
void read_tree(const fs::path& folder) {
    std::vector<char> buf(8 << 20);
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        while (::read(fd, buf.data(), buf.size()) > 0) {
        }
        ::close(fd);
    }
}

void BM_MoveFolderAcrossVolumes(benchmark::State& state) {
    const char* from_env = std::getenv("VELMORA_BENCH_MOVE_FROM");
    const fs::path from_base = from_env ? fs::path(from_env) : fs::path("/dev/shm");
    struct stat a {}, b {};
    // Hard links cannot cross file systems, so equal device numbers would let the move link and
    // leave nothing to compare. A path that cannot be read skips the benchmark too. This runs
    // before any folder is made, so the early return has nothing to clean up.
    if (::stat(from_base.c_str(), &a) != 0 || ::stat(fs::temp_directory_path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        state.SkipWithError("no second file system to move from (set VELMORA_BENCH_MOVE_FROM)");
        return;
    }
    const char* bytes_env = std::getenv("VELMORA_BENCH_MOVE_BYTES");
    const std::uint64_t total = bytes_env ? std::strtoull(bytes_env, nullptr, 10) : (4ull << 30);
    const int recordings = 4;
    const fs::path source_root = fresh_dir(from_base, "move-src");
    const fs::path target_root = fresh_dir(fs::temp_directory_path(), "move-dst");
    const fs::path from = source_root / "videos";
    // Eight chapters share the total: 4 GiB gives 512 MiB each. The division drops a remainder of
    // up to 7 bytes.
    Library lib = fill(from, recordings, 2, total / (recordings * 2));
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const fs::path to = target_root / "videos";
        // The plan and the link probe are timed with the copy. move_once is not used here because
        // it would remove the source that cp still has to read.
        auto t0 = std::chrono::steady_clock::now();
        std::atomic<bool> stop{false};
        auto plan = vm::plan_video_move(lib.chapters, lib.ids, from, to, false);
        if (!plan) {
            state.SkipWithError(plan.error().text().c_str());
            // Leaves by break and not by return, so that the folders are still removed after the
            // loop.
            break;
        }
        auto copies = vm::copy_video_files(*plan, !vm::links_work(*plan, {}), stop, {});
        ours += seconds_since(t0);
        if (!copies) {
            state.SkipWithError(copies.error().text().c_str());
            break;
        }
        fs::remove_all(to);  // the old files stay, so that cp copies the same folder

        // Must not exist when cp starts: cp -r into an existing folder would put the copy one
        // level deeper, as cp/videos. The removal at the end of the body keeps this true.
        const fs::path cp_target = target_root / "cp";
        t0 = std::chrono::steady_clock::now();
        const std::string cmd = "cp -r '" + from.string() + "' '" + cp_target.string() + "' && sync";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
        read_tree(cp_target);
        theirs += seconds_since(t0);
        fs::remove_all(cp_target);
    }
    // 13 s against 10 s gives 1.3. If the loop broke off before cp was timed, theirs is 0 and the
    // counter shows 0.
    state.counters["ratio_to_cp_and_read"] = theirs > 0 ? ours / theirs : 0;
    state.counters["bytes"] = static_cast<double>(total);
    std::error_code ec;
    fs::remove_all(source_root, ec);
    fs::remove_all(target_root, ec);
}
BENCHMARK(BM_MoveFolderAcrossVolumes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
