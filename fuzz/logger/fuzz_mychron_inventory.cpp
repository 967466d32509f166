// The logger's inventory answer over arbitrary bytes: no crash, and every row offered keeps
// what the download relies on (a plain listed name, its path, texts within their caps).
#include <cstdint>
#include <span>

#include "base/text.hpp"
#include "logger/mychron_inventory.hpp"

namespace client = velmora::mychron_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)client::is_inventory_payload(bytes);
    auto rows = client::parse_inventory_payload(bytes);
    if (!rows) {
        if (rows.error().text().empty()) __builtin_trap();
        return 0;
    }
    if (rows->size() > client::kMaxInventoryRows) __builtin_trap();
    for (const auto& r : *rows) {
        if (!client::is_offered_file_name(r.filename) || r.path != "1:/mem/" + r.filename) __builtin_trap();
        if (r.filename.find_first_of("/\\:") != std::string::npos) __builtin_trap();
        for (const auto* t : {&r.date, &r.time})
            if (velmora::text::length(*t) > client::kMaxInventoryText) __builtin_trap();
        if (r.max_speed && !(*r.max_speed > 0.0 && *r.max_speed < 500.0)) __builtin_trap();
    }
    return 0;
}
