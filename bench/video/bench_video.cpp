// Video readers and synchronisation: the facts of a 4 GB chapter file (only the boxes on the
// fixed path are read: the bytes read are reported), GPMF decoding in MB/s of payload, and
// the sync estimate of a 20-minute recording against a 20-minute session at 20 Hz, with the
// share of its time that the FFT correlations take.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <variant>
#include <vector>

#include "support/mp4_builder.hpp"
#include "support/synthetic_video.hpp"
#include "video/gpmd_samples.hpp"
#include "video/gpmf.hpp"
#include "video/mp4_meta.hpp"
#include "video/video_sync/estimate.hpp"
#include "video/video_sync/signal.hpp"

namespace {

using namespace velmora;
using namespace velmora::test_support;

// A chapter file of 4 GB that exists only in memory: "ftyp", an "mdat" of 64-bit size whose
// media reads as zeros, then the real "moov" of a camera chapter at the end, where cameras
// write it.
class HugeChapter final : public mp4_meta::ByteSource {
public:
    HugeChapter() {
        Mp4Spec spec;
        spec.meta = true;
        spec.came = Bytes(16, 0x42);
        spec.firm = Bytes{'H', '2', '3', '.', '0', '1'};
        const Bytes small = build_mp4(spec);
        // Keep the "moov" of the small file; its chunk offsets point at nothing we read.
        std::size_t at = 0;
        while (at + 8 <= small.size()) {
            const std::uint32_t size = (small[at] << 24) | (small[at + 1] << 16) | (small[at + 2] << 8) | small[at + 3];
            if (std::memcmp(small.data() + at + 4, "moov", 4) == 0) moov_.assign(small.begin() + at, small.begin() + at + size);
            at += size;
        }
        head_ = box("ftyp", BeWriter().text("mp41").u32(0).text("mp41").take());
        BeWriter mdat;
        mdat.u32(1).text("mdat").u64(kMdatSize);
        head_.insert(head_.end(), mdat.data().begin(), mdat.data().end());
        length_ = 20 + kMdatSize + moov_.size();
    }
    std::uint64_t length() const override { return length_; }

protected:
    mp4_meta::Result<void> do_read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint64_t p = offset + i;
            if (p < head_.size()) {
                out[i] = head_[p];
            } else if (p >= length_ - moov_.size()) {
                out[i] = moov_[p - (length_ - moov_.size())];
            } else {
                out[i] = 0;
            }
        }
        return {};
    }

private:
    static constexpr std::uint64_t kMdatSize = 4ULL << 30;
    Bytes head_, moov_;
    std::uint64_t length_ = 0;
};

void BM_Mp4FactsOf4GbChapter(benchmark::State& state) {
    std::uint64_t read = 0;
    for (auto _ : state) {
        HugeChapter file;
        auto facts = mp4_meta::read_mp4_facts(file);
        if (!facts) state.SkipWithError(facts.error().text().c_str());
        benchmark::DoNotOptimize(facts);
        read = file.bytes_read();
    }
    state.counters["bytes_read"] = static_cast<double>(read);
    state.counters["file_bytes"] = static_cast<double>(HugeChapter().length());
}
BENCHMARK(BM_Mp4FactsOf4GbChapter)->Unit(benchmark::kMicrosecond);

const SyntheticSpec& long_spec() {
    static const SyntheticSpec spec = [] {
        SyntheticSpec s;
        s.session_s = 1200;
        s.video_s = 1190;
        s.offset_s = 5.25;
        return s;
    }();
    return spec;
}

const SyntheticRecording& long_recording() {
    static const SyntheticRecording r = make_synthetic(long_spec());
    return r;
}

void BM_GpmfDecode(benchmark::State& state) {
    static const std::vector<mp4_meta::GpmdSample> samples = [] {
        const auto files = synthetic_chapters(long_recording(), long_spec(), {600});
        mp4_meta::MemorySource src(files[0]);
        return *mp4_meta::read_gpmd_samples(src, 1ULL << 30);
    }();
    std::uint64_t bytes = 0;
    for (const auto& s : samples) bytes += s.data.size();
    for (auto _ : state) {
        auto m = gpmf::parse_gpmf(samples);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_GpmfDecode)->Unit(benchmark::kMillisecond);

void BM_SyncEstimate20Minutes(benchmark::State& state) {
    const auto& r = long_recording();
    double total_s = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto outcome = video_sync::estimate(r.camera, r.session);
        total_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!outcome.chosen) state.SkipWithError("the synthetic recording did not synchronise");
        benchmark::DoNotOptimize(outcome);
    }
    // The two full correlations of the motion sync at their real lengths (50 Hz).
    const std::size_t na = static_cast<std::size_t>(long_spec().session_s * 50);
    const std::size_t nb = static_cast<std::size_t>(long_spec().video_s * 50);
    std::vector<double> a(na), b(nb);
    for (std::size_t i = 0; i < na; ++i) a[i] = std::sin(0.01 * static_cast<double>(i * i % 9973));
    for (std::size_t i = 0; i < nb; ++i) b[i] = a[i + 100];
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 2; ++k) benchmark::DoNotOptimize(video_sync::signal::xcorr(a, b, 50, 300));
    const double fft_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["fft_share"] = fft_s / (total_s / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SyncEstimate20Minutes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
