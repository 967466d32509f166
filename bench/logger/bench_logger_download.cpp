// A 50 MB session file downloaded from the fake logger on loopback, against a plain TCP copy
// of the same bytes measured in the same run ("ratio" = copy time / download time), and the
// frame decoder's own throughput.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "logger/mychron_frame.hpp"
#include "logger/mychron_session.hpp"
#include "support/fake_logger.hpp"
#include "support/logger_files.hpp"
#include "support/zlib_builder.hpp"

namespace {

using namespace std::chrono_literals;
using velmora::test_support::ByteVec;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = 50'000'000;

// A stored (level 0) zlib stream of an XRK file padded with noise: 50 MB on the wire, as a
// long session's download is, and cheap to inflate in the whole-file check.
const ByteVec& session_file() {
    static const ByteVec file = [] {
        ByteVec xrk = velmora::test_support::synthetic_xrk({});
        std::mt19937 rng(7);
        while (xrk.size() < kFileBytes) xrk.push_back(static_cast<std::uint8_t>(rng()));
        ByteVec z = velmora::test_support::zlib_compress(xrk, 0);
        return z;
    }();
    return file;
}

double plain_copy_seconds(const ByteVec& bytes) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    std::thread sender([&] {
        asio::ip::tcp::socket s(io);
        acceptor.accept(s);
        asio::write(s, asio::buffer(bytes));
    });
    asio::ip::tcp::socket client(io);
    const auto start = Clock::now();
    client.connect(acceptor.local_endpoint());
    ByteVec got(bytes.size());
    asio::read(client, asio::buffer(got));
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    benchmark::DoNotOptimize(got.data());
    return s;
}

void BM_DownloadAgainstPlainCopy(benchmark::State& state) {
    const ByteVec& file = session_file();
    velmora::test_support::FakeLogger logger;
    logger.file("long.xrz", file).chunk_bytes(static_cast<std::size_t>(state.range(0)));
    const auto address = velmora::logger_net::SocketAddress::v4({{127, 0, 0, 1}}, logger.tcp_port());
    std::atomic<bool> stop{false};
    // The set-up connection's fixed waits (the 100 ms drain and the 100 ms pause) and the
    // round trips around them, from a one-chunk file measured in the same run.
    const ByteVec small = velmora::test_support::zlib_compress(velmora::test_support::synthetic_xrk({}));
    logger.file("small.xrz", small);
    const auto small_start = Clock::now();
    auto small_got = velmora::mychron_client::download_file(address, "1:/mem/small.xrz", small.size(), 5s, {}, stop);
    const double fixed_s = std::chrono::duration<double>(Clock::now() - small_start).count();
    if (!small_got) state.SkipWithError(small_got.error().text().c_str());
    double copy_s = 0, download_s = 0;
    for (auto _ : state) {
        copy_s += plain_copy_seconds(file);
        const auto start = Clock::now();
        auto got = velmora::mychron_client::download_file(address, "1:/mem/long.xrz", file.size(), 5s, {}, stop);
        download_s += std::chrono::duration<double>(Clock::now() - start).count();
        if (!got) state.SkipWithError(got.error().text().c_str());
        benchmark::DoNotOptimize(got);
    }
    state.counters["ratio"] = copy_s / download_s;
    state.counters["fixed_ms"] = fixed_s * 1000;
    state.counters["ratio_beyond_fixed"] = copy_s / (download_s - fixed_s * state.iterations());
    state.counters["download_MBps"] = static_cast<double>(file.size()) * state.iterations() / download_s / 1e6;
    state.counters["copy_MBps"] = static_cast<double>(file.size()) * state.iterations() / copy_s / 1e6;
}
BENCHMARK(BM_DownloadAgainstPlainCopy)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FrameDecoder(benchmark::State& state) {
    using velmora::mychron_frame::Frame;
    using velmora::mychron_frame::FrameTag;
    const ByteVec payload(static_cast<std::size_t>(state.range(0)), 0xA5);
    ByteVec wire;
    for (int i = 0; i < 64; ++i) {
        const ByteVec f = Frame::encode(FrameTag::Stcp, payload);
        wire.insert(wire.end(), f.begin(), f.end());
    }
    for (auto _ : state) {
        velmora::mychron_frame::FrameDecoder decoder(velmora::mychron_frame::kMaxPayloadLimit);
        // 8 KiB reads, as the session makes them.
        for (std::size_t at = 0; at < wire.size(); at += 8192) {
            auto frames = decoder.push(std::span(wire.data() + at, std::min<std::size_t>(8192, wire.size() - at)));
            benchmark::DoNotOptimize(frames);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(wire.size()) * state.iterations());
}
BENCHMARK(BM_FrameDecoder)->Arg(4096)->Arg(64 << 10);

}  // namespace

BENCHMARK_MAIN();
