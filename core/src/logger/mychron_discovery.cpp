/*
 * Finds loggers by sending UDP probes and turning the answers into a list with one entry per IP
 * address. The loop in discover alternates between sending a round to the targets and waiting for
 * one datagram, until the deadline. Each datagram passes through parse_discovery_response, which
 * checks length, prefix and sender before it reads any field, and then through
 * add_discovered_device, which drops repeats. Failures after the socket is set up cost one probe
 * or one datagram, not the search.
 */
#include "logger/mychron_discovery.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/le_bytes.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"
#include "logger/mychron_socket.hpp"

namespace velmora::mychron_discovery {
namespace {

using Kind = MychronDiscoveryError::Kind;
using logger_net::Ipv4Address;
using logger_net::SocketAddress;
using mychron_socket::Clock;
using std::chrono::milliseconds;

// Both fields lie inside the 236-byte answer: the serial ends at byte 100 and the name at 148 + 64
// = 212. Once the length is checked, they need no further bounds test.
constexpr std::size_t kSerialAt = 96;
constexpr std::size_t kNameAt = 148;
constexpr std::size_t kNameBytes = 64;
// Without this floor, an interval of zero would send a probe round on each pass of the loop.
constexpr milliseconds kMinProbeInterval{50};
constexpr milliseconds kReceiveErrorPause{10};

auto logger() { return logging::get("velmora::mychron_discovery"); }

bool printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// The name ends at the first zero byte, or fills the whole field when there is none. Bytes after
// the zero are ignored, but one unprintable byte before it discards the whole name, as does a name
// that is only blanks.
std::optional<std::string> name_of(std::span<const std::uint8_t> field) {
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    if (end == field.begin()) return std::nullopt;
    if (!std::all_of(field.begin(), end, printable)) return std::nullopt;
    const std::string raw(field.begin(), end);
    const std::string_view trimmed = text::trim(raw);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Collects runs of printable ASCII from the whole datagram, not just the name field. A run of two
// characters is dropped, while two spaces and an "x" make a run of three that is kept and trimmed
// to "x".
std::vector<std::string> texts_of(std::span<const std::uint8_t> datagram) {
    std::vector<std::string> texts;
    std::size_t i = 0;
    while (i < datagram.size()) {
        if (!printable(datagram[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < datagram.size() && printable(datagram[j])) ++j;
        // The length rule is on the raw run; trimming comes after it.
        if (j - i >= 3) {
            const std::string run(datagram.begin() + static_cast<std::ptrdiff_t>(i),
                                  datagram.begin() + static_cast<std::ptrdiff_t>(j));
            const std::string text(text::trim(run));
            if (!text.empty() && std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
        }
        // The byte at i was printable, so j is at least i + 1 and the scan moves forward.
        i = j;
    }
    return texts;
}

}  // namespace

std::string MychronDiscoveryError::text() const {
    switch (kind) {
    case Kind::InvalidResponseLength:
        return fmt::format("invalid MyChron discovery response length: expected {} bytes, got {}", expected, actual);
    case Kind::InvalidLengthPrefix:
        return fmt::format("invalid MyChron discovery length prefix: expected {} bytes, got {}", expected, actual);
    case Kind::NotDeviceAddress: return "MyChron discovery answer came from an address that is not a device address";
    case Kind::Udp: return fmt::format("MyChron discovery UDP error: {}", io_text);
    }
    return "MyChron discovery error";
}

MychronDiscoveryError MychronDiscoveryError::from_udp_error(const std::error_code& error) {
    return MychronDiscoveryError{.kind = Kind::Udp, .io_text = error.message()};
}

MychronDiscoveryConfig MychronDiscoveryConfig::broadcast(std::optional<Ipv4Address> host_ipv4, milliseconds timeout) {
    MychronDiscoveryConfig c;
    c.targets.push_back(SocketAddress::v4(Ipv4Address{{255, 255, 255, 255}}, kDiscoveryPort));
    if (host_ipv4) {
        Ipv4Address directed = *host_ipv4;
        // The directed target is formed by replacing the last octet, which treats the host's
        // network as a /24: a host ending in .37 gives .255.
        directed.octets[3] = 255;
        c.targets.push_back(SocketAddress::v4(directed, kDiscoveryPort));
    }
    c.timeout = timeout;
    // Port 0 lets the system choose a free local port, and the answers come back to it.
    c.bind = SocketAddress::v4(Ipv4Address{{0, 0, 0, 0}}, 0);
    return c;
}

std::expected<MychronDevice, MychronDiscoveryError> parse_discovery_response(std::span<const std::uint8_t> datagram,
                                                                             const SocketAddress& sender) {
    // This has to come first, because the reads at fixed offsets below rely on the exact size.
    if (datagram.size() != kAnswerBytes)
        return std::unexpected(MychronDiscoveryError{Kind::InvalidResponseLength, kAnswerBytes, datagram.size()});
    // The first four bytes repeat the datagram's total length, themselves included, so a valid
    // answer begins EC 00 00 00 (236).
    const std::uint32_t prefix = le_bytes::load_u32(datagram.data());
    if (prefix != kAnswerBytes)
        return std::unexpected(MychronDiscoveryError{Kind::InvalidLengthPrefix, kAnswerBytes, prefix});

    Ipv4Address ip;
    if (sender.v6) {
        const auto& b = sender.bytes;
        // An IPv4 sender can appear as an IPv4-mapped IPv6 address: ten zero bytes, FF FF, then
        // the four octets. These are unpacked so that the same logger compares equal in either
        // form; other IPv6 senders are refused.
        const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
                            b[10] == 0xFF && b[11] == 0xFF;
        if (!mapped) return std::unexpected(MychronDiscoveryError{.kind = Kind::NotDeviceAddress});
        ip = Ipv4Address{{b[12], b[13], b[14], b[15]}};
    } else {
        ip = sender.ipv4();
    }
    const auto& o = ip.octets;
    const bool unspecified = o == std::array<std::uint8_t, 4>{0, 0, 0, 0};
    const bool broadcast = o == std::array<std::uint8_t, 4>{255, 255, 255, 255};
    // The unspecified address, the limited broadcast address and the multicast range 224 to 239
    // cannot name a single device to connect to.
    if (unspecified || broadcast || (o[0] >= 224 && o[0] <= 239))
        return std::unexpected(MychronDiscoveryError{.kind = Kind::NotDeviceAddress});

    MychronDevice device;
    device.ip = ip;
    device.from = sender;
    device.name = name_of(datagram.subspan(kNameAt, kNameBytes));
    device.texts = texts_of(datagram);
    const std::uint32_t serial = le_bytes::load_u32(datagram.data() + kSerialAt);
    // Only values of seven or eight digits count as a serial. For 999,999 the serial stays empty,
    // but the device is still returned.
    if (serial >= 1'000'000 && serial <= 99'999'999) device.serial = std::to_string(serial);
    return device;
}

// A logger may answer several probe rounds, so repeats are normal. False covers both a full list
// and a known address, without telling them apart.
bool add_discovered_device(std::vector<MychronDevice>& devices, MychronDevice device) {
    if (devices.size() >= kMaxDevices) return false;
    if (std::any_of(devices.begin(), devices.end(), [&](const MychronDevice& d) { return d.ip == device.ip; }))
        return false;
    devices.push_back(std::move(device));
    return true;
}

std::expected<std::vector<MychronDevice>, MychronDiscoveryError> discover(const MychronDiscoveryConfig& config) {
    asio::io_context io(1);
    asio::ip::udp::socket socket(io);
    const auto bind = mychron_socket::udp_endpoint(config.bind);
    std::error_code ec;
    socket.open(bind.protocol(), ec);
    if (!ec) socket.bind(bind, ec);
    if (ec) return std::unexpected(MychronDiscoveryError::from_udp_error(ec));
    socket.set_option(asio::socket_base::broadcast(true), ec);
    if (ec) return std::unexpected(MychronDiscoveryError::from_udp_error(ec));

    const auto start = Clock::now();
    const auto deadline = mychron_socket::deadline_after(start, config.timeout);
    const milliseconds interval = std::max(config.probe_interval, kMinProbeInterval);
    // Setting the first probe to the start time makes the loop send a round at once.
    auto next_probe = start;
    std::vector<MychronDevice> devices;
    std::array<std::uint8_t, kReceiveBuffer> buffer{};

    // discover_on: probe rounds on schedule, answers in between, until the deadline.
    while (true) {
        const auto t = Clock::now();
        if (t >= deadline) break;
        if (t >= next_probe) {
            for (const auto& target : config.targets) {
                std::error_code sent;
                socket.send_to(asio::buffer(kProbe.data(), kProbe.size()), mychron_socket::udp_endpoint(target), 0,
                               sent);
                if (sent)
                    logger()->debug("discovery probe not sent target={} error={}", target.to_string(), sent.message());
            }
            // The next round is counted from this pass, not from the missed schedule, so a delay
            // does not cause a burst of catch-up rounds.
            next_probe = mychron_socket::deadline_after(t, interval);
        }
        // With a time-out of 5 s and an interval of 2 s, rounds go out at 0, 2 and 4 s, and the
        // last wait ends at 5 s.
        const auto wake = std::min(deadline, next_probe);
        bool done = false;
        std::error_code received;
        std::size_t len = 0;
        asio::ip::udp::endpoint sender;
        // The handler writes to locals of this loop pass by reference, so it must have completed
        // or been cancelled before the pass ends; the cancel callback below is there for that.
        socket.async_receive_from(asio::buffer(buffer), sender, [&](const std::error_code& e, std::size_t n) {
            received = e;
            len = n;
            done = true;
        });
        const bool arrived = mychron_socket::run_until(io, done, wake, [&] {
            std::error_code ignored;
            socket.cancel(ignored);
        });
        if (!arrived) continue;
        if (received) {
            logger()->debug("discovery receive error skipped error={}", received.message());
            // The pause keeps an error that returns at once from turning the loop into a busy
            // spin.
            std::this_thread::sleep_for(kReceiveErrorPause);
            continue;
        }
        const auto from = mychron_socket::from_asio(sender.address(), sender.port());
        // The buffer is larger than a valid answer, so an overlong datagram shows a length other
        // than 236 and is refused, not cut down to a size that would pass.
        auto device = parse_discovery_response(std::span<const std::uint8_t>(buffer.data(), len), from);
        if (!device) {
            logger()->debug("discovery datagram skipped from={} len={} error={}", from.to_string(), len,
                            device.error().text());
            continue;
        }
        add_discovered_device(devices, std::move(*device));
    }
    std::error_code ignored;
    socket.close(ignored);
    // Hearing no logger is a success with an empty list.
    return devices;
}

}  // namespace velmora::mychron_discovery
