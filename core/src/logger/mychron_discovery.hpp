#pragma once
// Finding loggers on the local network: a probe datagram "aim-ka" goes to each target, and
// every logger that hears it answers with a 236-byte datagram describing itself. The pure
// pieces (configuration, answer parsing, the device list rule) and the loop that owns the
// socket (`discover`, `discover_on`).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "logger/net_address.hpp"

namespace velmora::mychron_discovery {

inline constexpr std::uint16_t kDiscoveryPort = 36002;
inline constexpr std::size_t kAnswerBytes = 236;
inline constexpr std::size_t kMaxDevices = 32;
inline constexpr std::size_t kReceiveBuffer = 1024;
inline constexpr std::string_view kProbe = "aim-ka";

struct MychronDiscoveryConfig {
    std::vector<logger_net::SocketAddress> targets;
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds probe_interval{2000};
    logger_net::SocketAddress bind;  // 0.0.0.0:0

    // 255.255.255.255:36002, then a.b.c.255:36002 when the host's own address is known.
    static MychronDiscoveryConfig broadcast(std::optional<logger_net::Ipv4Address> host_ipv4,
                                            std::chrono::milliseconds timeout);
};

struct MychronDevice {
    logger_net::Ipv4Address ip;
    logger_net::SocketAddress from;  // exactly as received
    std::optional<std::string> serial;
    std::optional<std::string> name;
    std::vector<std::string> texts;  // every readable text of the answer, first appearance first
    bool operator==(const MychronDevice&) const = default;
};

struct MychronDiscoveryError {
    enum class Kind { InvalidResponseLength, InvalidLengthPrefix, NotDeviceAddress, Udp };
    Kind kind;
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
    std::string io_text{};  // Udp
    std::string text() const;
    bool operator==(const MychronDiscoveryError&) const = default;

    static MychronDiscoveryError from_udp_error(const std::error_code& error);
};

std::expected<MychronDevice, MychronDiscoveryError> parse_discovery_response(std::span<const std::uint8_t> datagram,
                                                                             const logger_net::SocketAddress& sender);

// Adds the device unless the list is full or holds its address already (the first answer
// from an address wins).
bool add_discovered_device(std::vector<MychronDevice>& devices, MychronDevice device);

// Opens a UDP socket on the configuration's bind address with broadcast allowed, sends probe
// rounds to the targets and collects the answers until the time-out ends. Only opening and
// configuring the socket fail; everything else is logged and passed over.
std::expected<std::vector<MychronDevice>, MychronDiscoveryError> discover(const MychronDiscoveryConfig& config);

}  // namespace velmora::mychron_discovery
