#pragma once
// Sockets of the logger client and the bounded waits on them. Included only by the logger's
// own sources (it brings asio along): every wait runs the caller's io_context until the
// operation completes or its deadline passes, and a late operation is cancelled and drained,
// so no handler outlives the wait that started it.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "logger/net_address.hpp"

namespace velmora::mychron_socket {

using Clock = std::chrono::steady_clock;

// now + `wait`, saturating at the clock's end: a wait of any length has a deadline.
Clock::time_point deadline_after(Clock::time_point now, std::chrono::milliseconds wait);

asio::ip::address to_asio(const logger_net::SocketAddress& address);
asio::ip::tcp::endpoint tcp_endpoint(const logger_net::SocketAddress& address);
asio::ip::udp::endpoint udp_endpoint(const logger_net::SocketAddress& address);
logger_net::SocketAddress from_asio(const asio::ip::address& address, std::uint16_t port);

// Runs `io` until `done` is set or `deadline` passes; in the second case calls `cancel` and
// runs on until the operation has completed. True when it completed before the deadline.
template <class Cancel>
bool run_until(asio::io_context& io, const bool& done, Clock::time_point deadline, Cancel cancel) {
    io.restart();
    while (!done) {
        if (Clock::now() >= deadline) break;
        io.run_one_until(deadline);
    }
    if (done) return true;
    cancel();
    io.restart();
    while (!done) io.run_one();
    return false;
}

// Opens a TCP socket of the address's family and connects it, within the deadline. No
// socket option is set. None when the deadline passed first.
std::optional<std::error_code> connect_tcp(asio::io_context& io, asio::ip::tcp::socket& socket,
                                           const logger_net::SocketAddress& address, Clock::time_point deadline);

}  // namespace velmora::mychron_socket
