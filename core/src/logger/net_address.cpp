/*
 * Parses and prints IPv4 addresses, and builds and prints socket addresses that hold either family
 * in one 16-byte array. The v6 flag tells how many bytes count; for IPv4 the last twelve stay
 * zero, so the defaulted equality compares equal addresses as equal.
 */
#include "logger/net_address.hpp"

#include <fmt/format.h>

namespace velmora::logger_net {

std::optional<Ipv4Address> Ipv4Address::parse(std::string_view text) {
    Ipv4Address out;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        // Stopping after three digits keeps value at 999 or less. A fourth digit stays unread and
        // fails the next dot check or the final length check.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - start;
        // "0" passes, while "01", "256" and an empty part fail.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        out.octets[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return out;
}

std::string Ipv4Address::to_string() const {
    return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

bool Ipv4Address::is_private() const {
    const auto a = octets[0], b = octets[1];
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254);
}

SocketAddress SocketAddress::v4(Ipv4Address ip, std::uint16_t port) {
    SocketAddress s;
    for (std::size_t i = 0; i < 4; ++i) s.bytes[i] = ip.octets[i];
    s.port = port;
    return s;
}

SocketAddress SocketAddress::v6_of(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port) {
    SocketAddress s;
    s.v6 = true;
    s.bytes = bytes;
    s.port = port;
    return s;
}

std::string SocketAddress::to_string() const {
    if (!v6) return fmt::format("{}:{}", ipv4().to_string(), port);
    std::string text = "[";
    for (std::size_t i = 0; i < 16; i += 2) {
        if (i > 0) text += ':';
        // Each group joins two bytes, high byte first: 0x20 and 0x01 print as 2001. Zero groups
        // are not shortened, so ::1 prints as 0:0:0:0:0:0:0:1.
        text += fmt::format("{:x}", (bytes[i] << 8) | bytes[i + 1]);
    }
    return text + fmt::format("]:{}", port);
}

}  // namespace velmora::logger_net
