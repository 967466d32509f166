// A logger's discovery answer over arbitrary bytes and senders: no crash, and a device keeps
// what the discovery list and the page rely on.
#include <cstdint>
#include <cstring>
#include <span>

#include "logger/mychron_discovery.hpp"

namespace discovery = velmora::mychron_discovery;
using velmora::logger_net::SocketAddress;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 17) return 0;
    SocketAddress sender;
    sender.v6 = data[0] & 1;
    std::memcpy(sender.bytes.data(), data + 1, 16);
    auto device = discovery::parse_discovery_response(std::span(data + 17, size - 17), sender);
    if (!device) return 0;
    if (size - 17 != discovery::kAnswerBytes) __builtin_trap();
    if (device->name && (device->name->empty() || device->name->size() > 64)) __builtin_trap();
    for (const auto& t : device->texts)
        if (t.empty()) __builtin_trap();
    std::vector<discovery::MychronDevice> list;
    if (!discovery::add_discovered_device(list, *device) || discovery::add_discovered_device(list, *device))
        __builtin_trap();
    return 0;
}
