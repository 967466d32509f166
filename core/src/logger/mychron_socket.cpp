/*
 * Converts between the logger protocol's plain socket addresses and asio's types, and makes TCP
 * connections that give up at a deadline. A relative wait is first turned into an absolute time
 * point; connect_tcp then starts an asynchronous connect and lets run_until drive the io_context
 * until it ends. Nothing is kept between calls: the socket and the io_context belong to the
 * caller.
 */
#include "logger/mychron_socket.hpp"

#include <asio/connect.hpp>

namespace velmora::mychron_socket {

Clock::time_point deadline_after(Clock::time_point now, std::chrono::milliseconds wait) {
    if (wait.count() <= 0) return now;
    // The wait is compared with the room left before anything is added, because both the sum and
    // the conversion of a huge wait to finer clock ticks could overflow.
    const auto room = Clock::time_point::max() - now;
    if (std::chrono::duration_cast<std::chrono::milliseconds>(room) <= wait) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(wait);
}

asio::ip::address to_asio(const logger_net::SocketAddress& a) {
    if (!a.v6) return asio::ip::address_v4(asio::ip::address_v4::bytes_type{a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]});
    asio::ip::address_v6::bytes_type b;
    for (std::size_t i = 0; i < 16; ++i) b[i] = a.bytes[i];
    return asio::ip::address_v6(b);
}

asio::ip::tcp::endpoint tcp_endpoint(const logger_net::SocketAddress& a) { return {to_asio(a), a.port}; }
asio::ip::udp::endpoint udp_endpoint(const logger_net::SocketAddress& a) { return {to_asio(a), a.port}; }

logger_net::SocketAddress from_asio(const asio::ip::address& address, std::uint16_t port) {
    if (address.is_v4()) {
        const auto b = address.to_v4().to_bytes();
        return logger_net::SocketAddress::v4(logger_net::Ipv4Address{{b[0], b[1], b[2], b[3]}}, port);
    }
    const auto b = address.to_v6().to_bytes();
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = b[i];
    return logger_net::SocketAddress::v6_of(bytes, port);
}

std::optional<std::error_code> connect_tcp(asio::io_context& io, asio::ip::tcp::socket& socket,
                                           const logger_net::SocketAddress& address, Clock::time_point deadline) {
    const auto endpoint = tcp_endpoint(address);
    std::error_code opened;
    socket.open(endpoint.protocol(), opened);
    if (opened) return opened;
    bool done = false;
    std::error_code result;
    // The handler writes to locals by reference. That holds because run_until returns only once
    // done is set, even after a cancel.
    socket.async_connect(endpoint, [&](const std::error_code& ec) {
        result = ec;
        done = true;
    });
    // None means the deadline passed, and the outcome of the drained connect is dropped. A
    // returned code of zero means connected.
    if (!run_until(io, done, deadline, [&] {
            std::error_code ignored;
            socket.cancel(ignored);
        }))
        return std::nullopt;
    return result;
}

}  // namespace velmora::mychron_socket
