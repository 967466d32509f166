#pragma once
// IPv4 and socket addresses of the logger protocol, without the socket library in the header.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::logger_net {

struct Ipv4Address {
    std::array<std::uint8_t, 4> octets{};

    // The strict dotted form: four decimal numbers 0..255 without leading zeros, three dots,
    // nothing before or after ("192.168.1.20"; not "192.168.001.20", "1.2.3", " 1.2.3.4").
    static std::optional<Ipv4Address> parse(std::string_view text);
    std::string to_string() const;
    // 127/8.
    bool is_loopback() const { return octets[0] == 127; }
    // 10/8, 172.16/12, 192.168/16, and link-local 169.254/16: addresses that stay on the
    // local network.
    bool is_private() const;
    bool operator==(const Ipv4Address&) const = default;
};

// A socket address as a peer's datagram gives it: IPv4, or IPv6 (16 bytes).
struct SocketAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
    std::uint16_t port = 0;

    static SocketAddress v4(Ipv4Address ip, std::uint16_t port);
    static SocketAddress v6_of(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port);
    Ipv4Address ipv4() const { return Ipv4Address{{bytes[0], bytes[1], bytes[2], bytes[3]}}; }
    // "a.b.c.d:port" or "[v6]:port".
    std::string to_string() const;
    bool operator==(const SocketAddress&) const = default;
};

}  // namespace velmora::logger_net
