/*
 * Checks how loggers are found over UDP, first in pieces and then end to end. Target selection,
 * the parsing of a 236-byte answer and the device list are tested as plain calls on bytes from
 * discovery_answer, with the sender passed in by hand. The loop tests then run discover against a
 * fake responder on loopback, where probing, parsing and the rule of one entry per address act
 * together. A bad answer is skipped and the search goes on, while a socket that cannot bind ends
 * it with an error.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "logger/mychron_discovery.hpp"
#include "logger/mychron_socket.hpp"
#include "support/fake_logger.hpp"

namespace velmora::mychron_discovery {
namespace {

using logger_net::Ipv4Address;
using logger_net::SocketAddress;
using test_support::ByteVec;
using test_support::discovery_answer;
using namespace std::chrono_literals;

SocketAddress from(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return SocketAddress::v4(Ipv4Address{{a, b, c, d}}, 36002);
}

TEST(MychronDiscovery, BroadcastTargets) {
    const auto none = MychronDiscoveryConfig::broadcast(std::nullopt, 5s);
    ASSERT_EQ(none.targets.size(), 1u);
    EXPECT_EQ(none.targets[0].to_string(), "255.255.255.255:36002");
    const auto host = MychronDiscoveryConfig::broadcast(Ipv4Address{{192, 168, 7, 42}}, 5s);
    ASSERT_EQ(host.targets.size(), 2u);
    EXPECT_EQ(host.targets[0].to_string(), "255.255.255.255:36002");
    EXPECT_EQ(host.targets[1].to_string(), "192.168.7.255:36002");
    EXPECT_EQ(host.probe_interval, 2000ms);
    EXPECT_EQ(host.bind.to_string(), "0.0.0.0:0");
}

TEST(MychronDiscovery, LengthChecks) {
    // The zeros also make a wrong length prefix, so this text shows that the datagram's own length
    // is checked first.
    auto short_one = parse_discovery_response(ByteVec(235, 0), from(192, 168, 1, 20));
    ASSERT_FALSE(short_one);
    EXPECT_EQ(short_one.error().text(), "invalid MyChron discovery response length: expected 236 bytes, got 235");
    ByteVec wrong_prefix = discovery_answer(1000000, "Kart7");
    // The prefix is little-endian: EC 01 reads as 0x01EC, or 492, where EC 00 would be 236. The
    // datagram is still 236 bytes long, so it passes the first check and fails here.
    wrong_prefix[0] = 0xEC;
    wrong_prefix[1] = 0x01;
    auto prefix = parse_discovery_response(wrong_prefix, from(192, 168, 1, 20));
    ASSERT_FALSE(prefix);
    EXPECT_EQ(prefix.error().text(), "invalid MyChron discovery length prefix: expected 236 bytes, got 492");
}

struct SenderCase {
    const char* name;
    SocketAddress sender;
    std::optional<std::string> ip;  // none: refused as not a device address
};

std::array<std::uint8_t, 16> v6(std::initializer_list<int> b) {
    std::array<std::uint8_t, 16> out{};
    std::size_t i = 0;
    for (int v : b) out[i++] = static_cast<std::uint8_t>(v);
    return out;
}

class MychronDiscoverySenders : public ::testing::TestWithParam<SenderCase> {};

TEST_P(MychronDiscoverySenders, TakesTheDeviceAddressFromTheSender) {
    const auto& c = GetParam();
    auto got = parse_discovery_response(discovery_answer(1000000, "Kart7"), c.sender);
    if (!c.ip) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), "MyChron discovery answer came from an address that is not a device address");
        return;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->ip.to_string(), *c.ip);
    // The sender is kept as it came: in the mapped case ip is IPv4 while from is still the IPv6
    // socket address.
    EXPECT_EQ(got->from, c.sender);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MychronDiscoverySenders,
    ::testing::Values(SenderCase{"limited_broadcast", from(255, 255, 255, 255), std::nullopt},
                      SenderCase{"unspecified", from(0, 0, 0, 0), std::nullopt},
                      SenderCase{"multicast", from(239, 1, 2, 3), std::nullopt},
                      SenderCase{"multicast_low", from(224, 0, 0, 1), std::nullopt},
                      SenderCase{"directed_broadcast_taken", from(192, 168, 1, 255), "192.168.1.255"},
                      SenderCase{"mapped_v6", SocketAddress::v6_of(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192,
                                                                       168, 1, 20}),
                                                                   36002),
                                 "192.168.1.20"},
                      SenderCase{"plain_v6", SocketAddress::v6_of(v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                      0, 0, 0, 1}),
                                                                  36002),
                                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected texts are optional because a serial or name that fails its check becomes none while
// the answer as a whole still parses.
struct FieldCase {
    const char* name;
    std::uint32_t serial;
    ByteVec name_field;  // the 64 bytes at 148 (shorter is padded with 00)
    std::optional<std::string> serial_text;
    std::optional<std::string> device_name;
};

ByteVec bytes(std::string_view s) { return ByteVec(s.begin(), s.end()); }

class MychronDiscoveryFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(MychronDiscoveryFields, ReadsSerialAndName) {
    const auto& c = GetParam();
    ByteVec d = discovery_answer(c.serial, "");
    // Writes bytes 148 to 211 at most, so name_field must not exceed 64 bytes or it would spill
    // into what follows.
    for (std::size_t i = 0; i < c.name_field.size(); ++i) d[148 + i] = c.name_field[i];
    auto got = parse_discovery_response(d, from(192, 168, 1, 20));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->serial, c.serial_text);
    EXPECT_EQ(got->name, c.device_name);
}

// 1000000 is the lowest serial accepted; 999999 and 100000000 give none. The 64-byte name has no
// zero inside its field, so reading must stop at the field's end. A tab makes the whole name none
// instead of cutting it at "Ka", and a name of blanks is none, not an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, MychronDiscoveryFields,
    ::testing::Values(FieldCase{"lowest_serial", 1000000, bytes("A"), "1000000", "A"},
                      FieldCase{"serial_too_small", 999999, {}, std::nullopt, std::nullopt},
                      FieldCase{"serial_too_large", 100000000, {}, std::nullopt, std::nullopt},
                      FieldCase{"name_fills_field", 1000000, ByteVec(64, 'n'), "1000000", std::string(64, 'n')},
                      FieldCase{"name_with_tab", 1000000, bytes("Ka\trt"), "1000000", std::nullopt},
                      FieldCase{"name_trimmed", 1000000, bytes("  Kart7  "), "1000000", "Kart7"},
                      FieldCase{"blank_name", 1000000, bytes("   "), "1000000", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MychronDiscovery, TextsAreRunsOfThreeOrMoreRawBytesTrimmedAndUnique) {
    ByteVec d = discovery_answer(0, "");
    auto put = [&](std::size_t at, std::string_view s) {
        for (std::size_t i = 0; i < s.size(); ++i) d[at + i] = static_cast<std::uint8_t>(s[i]);
    };
    put(10, "AB");
    put(20, "Kart7");
    put(40, "Kart7");
    put(60, "  A");  // three raw bytes: counts, and yields "A"
    put(100 + 4, "   ");  // only blanks: nothing
    auto got = parse_discovery_response(d, from(10, 0, 0, 9));
    ASSERT_TRUE(got);
    // Run length is counted before trimming, so "  A" passes with three bytes while "AB" does not.
    // The second Kart7 is dropped, and results follow their position in the datagram.
    EXPECT_EQ(got->texts, (std::vector<std::string>{"Kart7", "A"}));
}

TEST(MychronDiscovery, ListKeepsTheFirstAnswerPerAddressAndAtMost32) {
    std::vector<MychronDevice> list;
    for (std::uint8_t i = 1; i <= 32; ++i) {
        auto d = parse_discovery_response(discovery_answer(1000000 + i, "K"), from(10, 0, 0, i));
        ASSERT_TRUE(add_discovered_device(list, *d));
    }
    // Neither address nor serial is in the list yet, so only the limit of 32 can refuse it.
    auto extra = parse_discovery_response(discovery_answer(2000000, "K"), from(10, 0, 1, 1));
    EXPECT_FALSE(add_discovered_device(list, *extra));
    std::vector<MychronDevice> two;
    EXPECT_TRUE(add_discovered_device(two, *parse_discovery_response(discovery_answer(1000001, "first"), from(10, 0, 0, 1))));
    // Serial and name differ but the address is the same, so this is a duplicate and the earlier
    // entry is left untouched.
    EXPECT_FALSE(add_discovered_device(two, *parse_discovery_response(discovery_answer(1000002, "second"), from(10, 0, 0, 1))));
    EXPECT_EQ(two.at(0).name, "first");
}

TEST(MychronDiscovery, UdpErrorKeepsTheText) {
    const auto e = MychronDiscoveryError::from_udp_error(std::make_error_code(std::errc::address_in_use));
    EXPECT_EQ(e.text(), "MyChron discovery UDP error: " + std::make_error_code(std::errc::address_in_use).message());
}

// On loopback only: the probe goes to the responder's port, answers come from 127.0.0.x.
MychronDiscoveryConfig loopback(std::uint16_t port, std::chrono::milliseconds timeout,
                                std::chrono::milliseconds interval = 2000ms) {
    MychronDiscoveryConfig c;
    c.targets = {SocketAddress::v4(Ipv4Address{{127, 0, 0, 1}}, port)};
    c.timeout = timeout;
    c.probe_interval = interval;
    c.bind = SocketAddress::v4(Ipv4Address{{127, 0, 0, 1}}, 0);
    return c;
}

TEST(MychronDiscoveryLoop, FindsLoggersOnceEachAndSkipsBadAnswers) {
    ByteVec bad(100, 0);
    // The last name is given an explicit length of 1 so that it holds a zero byte; the bare
    // literal would give an empty string.
    test_support::FakeDiscoveryResponder responder(
        {discovery_answer(6001234, "Kart7"), bad, discovery_answer(6001235, std::string("\0", 1))}, 1);
    // 400 ms with a probe every 100 ms leaves room for several rounds, so the same addresses
    // answer again and must not be listed twice.
    auto found = discover(loopback(responder.port(), 400ms, 100ms));
    ASSERT_TRUE(found) << found.error().text();
    ASSERT_EQ(found->size(), 2u);  // the second socket's answer does not parse
    EXPECT_EQ((*found)[0].ip.to_string(), "127.0.0.1");
    EXPECT_EQ((*found)[0].name, "Kart7");
    EXPECT_EQ((*found)[0].serial, "6001234");
    EXPECT_EQ((*found)[1].ip.to_string(), "127.0.0.3");
    EXPECT_EQ((*found)[1].name, std::nullopt);
    EXPECT_GE(responder.probes(), 2u);  // several rounds, still one entry each
}

// A zero timeout gives a normal, empty result, not an error. The 500 ms bound is well under the
// default 2000 ms interval, so waiting out even one interval would fail.
TEST(MychronDiscoveryLoop, ZeroTimeoutSendsNothing) {
    test_support::FakeDiscoveryResponder responder({discovery_answer(6001234, "Kart7")});
    const auto start = std::chrono::steady_clock::now();
    auto found = discover(loopback(responder.port(), 0ms));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(responder.probes(), 0u);
}

TEST(MychronDiscoveryLoop, ASocketThatCannotBindEndsTheDiscovery) {
    MychronDiscoveryConfig c = loopback(9, 100ms);
    // The failed bind must come back as an error; an empty list would look like a network without
    // loggers.
    c.bind = SocketAddress::v4(Ipv4Address{{192, 0, 2, 1}}, 0);  // not an address of this machine
    auto found = discover(c);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().text().starts_with("MyChron discovery UDP error: ")) << found.error().text();
}

TEST(MychronDiscoveryLoop, DeadlinesSaturate) {
    using mychron_socket::Clock;
    const auto now = Clock::now();
    // Adding the longest millisecond count to now would overflow the clock's range, so the
    // deadline is clamped to the largest time point.
    EXPECT_EQ(mychron_socket::deadline_after(now, std::chrono::milliseconds::max()), Clock::time_point::max());
    EXPECT_EQ(mychron_socket::deadline_after(now, 0ms), now);
    EXPECT_EQ(mychron_socket::deadline_after(now, 5ms), now + 5ms);
}

}  // namespace
}  // namespace velmora::mychron_discovery
