#pragma once
// The TCP exchanges with a logger: the inventory on one connection, and a download on two
// (the set-up commands, then the transfer). Each step waits at most `timeout` for the
// logger's next bytes; the logger's unasked frames are passed over up to 1000 per connection.
// Both run on the caller's thread and end every connection they opened, whatever happens.
//
// The `_within` forms also take an overall deadline: when it passes, the exchange is dropped
// where it stands and the answer is none (the caller words that time-out itself).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logger/mychron_inventory.hpp"
#include "logger/net_address.hpp"

namespace velmora::mychron_client {

using SessionClock = std::chrono::steady_clock;

inline constexpr std::uint64_t kMaxIgnoredFrames = 1000;
inline constexpr std::size_t kInventoryPayloadLimit = 1'048'576;

struct DownloadedFile {
    std::string path;                 // on the logger, as requested
    std::vector<std::uint8_t> bytes;  // exactly `size` bytes, still compressed
    std::uint64_t size = 0;
};

// (bytes received, bytes expected), called on the download's thread.
using DownloadProgress = std::function<void(std::uint64_t, std::uint64_t)>;

template <class T>
using Exchange = std::expected<T, MychronClientError>;

std::optional<Exchange<std::vector<MychronInventoryRow>>> fetch_inventory_within(
    logger_net::SocketAddress address, std::chrono::milliseconds timeout,
    std::optional<SessionClock::time_point> overall);
// The logger at `ip`, port 2000.
Exchange<std::vector<MychronInventoryRow>> fetch_inventory(logger_net::Ipv4Address ip,
                                                           std::chrono::milliseconds timeout);

// `stop` is looked at before each read of the transfer; once set the answer is `Stopped`.
std::optional<Exchange<DownloadedFile>> download_file_within(logger_net::SocketAddress address,
                                                             const std::string& path, std::uint64_t expected,
                                                             std::chrono::milliseconds timeout,
                                                             const DownloadProgress& progress,
                                                             const std::atomic<bool>& stop,
                                                             std::optional<SessionClock::time_point> overall);
Exchange<DownloadedFile> download_file(logger_net::SocketAddress address, const std::string& path,
                                       std::uint64_t expected, std::chrono::milliseconds timeout,
                                       const DownloadProgress& progress, const std::atomic<bool>& stop);

}  // namespace velmora::mychron_client
