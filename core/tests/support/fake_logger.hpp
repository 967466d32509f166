#pragma once
// A logger on 127.0.0.1 for tests: it speaks the framed TCP protocol (handshake, inventory,
// download set-up, file transfer by offset requests) and answers discovery probes on UDP.
// Faults are switched on per test. It binds loopback addresses only and never broadcasts.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/byte_writer.hpp"

namespace velmora::test_support {

struct FakeLoggerFaults {
    bool silent_handshake = false;        // accepts, never answers the handshake
    bool garbage_after_handshake = false;  // answers the handshake with bytes that are no frame
    std::size_t stnc_before_inventory = 0;  // STNC frames sent in place of / before the inventory
    bool stnc_only = false;                 // ... and then no inventory at all
    std::size_t unrelated_before_inventory = 0;  // STCP frames that are no inventory, first
    std::size_t inventory_piece_bytes = 0;       // sends the inventory frame in pieces of this size
    std::chrono::milliseconds inventory_piece_pause{0};
    std::size_t drain_frames = 0;   // STCP frames sent after the last set-up answer
    bool drain_forever = false;     // keeps sending STCP frames on the set-up connection
    bool close_after_setup = false;  // closes the set-up connection after its last answer
    std::optional<std::size_t> close_after_chunks;  // closes the transfer after that many chunks
    std::optional<std::size_t> cut_frame_at_chunk;  // sends half of that chunk's frame, then closes
    std::optional<std::size_t> stall_after_chunks;  // stops answering offset requests
    std::size_t stale_chunks = 0;   // before each chunk after the first, that many for offset 0
    std::chrono::milliseconds chunk_pause{0};
    std::optional<std::uint64_t> announced_size;  // the "size" of every listed file
};

class FakeLogger {
public:
    FakeLogger();
    ~FakeLogger();
    FakeLogger(const FakeLogger&) = delete;
    FakeLogger& operator=(const FakeLogger&) = delete;

    std::uint16_t tcp_port() const;
    // Serves `bytes` under "1:/mem/{name}" and lists it.
    FakeLogger& file(const std::string& name, ByteVec bytes);
    // Replaces the listing's CSV text (the files stay servable).
    FakeLogger& listing(std::string csv);
    FakeLogger& chunk_bytes(std::size_t n);
    FakeLoggerFaults& faults();

    // What the logger saw.
    std::size_t connections() const { return connections_.load(); }
    std::size_t file_requests() const { return file_requests_.load(); }
    std::size_t offset_requests() const { return offset_requests_.load(); }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> file_requests_{0};
    std::atomic<std::size_t> offset_requests_{0};
};

// The 236-byte discovery answer of a logger.
ByteVec discovery_answer(std::uint32_t serial, const std::string& name);

// Loggers answering discovery probes, each from its own loopback address (127.0.0.x).
class FakeDiscoveryResponder {
public:
    // One socket per answer, bound to 127.0.0.{first_octet + i}:0; the probe is received on
    // the first one (its port is `port()`), and each socket answers the prober.
    explicit FakeDiscoveryResponder(std::vector<ByteVec> answers, std::uint8_t first_octet = 1);
    ~FakeDiscoveryResponder();
    std::uint16_t port() const;
    std::size_t probes() const { return probes_.load(); }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::atomic<std::size_t> probes_{0};
};

}  // namespace velmora::test_support
