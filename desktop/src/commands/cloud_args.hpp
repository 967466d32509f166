#pragma once
// Argument types of the cloud commands that the shared decoders do not know: the expected
// byte counts of a cloud download, read with `sizes_arg`.
#include <cstdint>
#include <map>
#include <string>

#include "app/command.hpp"

namespace velmora::commands {

// Cloud session id to its file size in bytes.
struct CloudSizes {
    std::map<std::string, std::uint64_t> bytes;
    bool operator==(const CloudSizes&) const = default;
};

// A size is a whole number written without a fraction or an exponent: 5.0 and 1e3 are refused
// like a negative one, so that a size is never guessed from a float.
std::expected<CloudSizes, std::string> decode_sizes(const nlohmann::json& value);

}  // namespace velmora::commands

namespace velmora::app::detail {

template <>
struct Decode<commands::CloudSizes> {
    static std::expected<commands::CloudSizes, std::string> from(const nlohmann::json& v) {
        return commands::decode_sizes(v);
    }
};

}  // namespace velmora::app::detail

namespace velmora::commands {

// The argument under `key`; null and a missing key give no sizes.
inline std::expected<CloudSizes, std::string> sizes_arg(const app::Invocation& inv, std::string_view key) {
    auto sizes = inv.arg<std::optional<CloudSizes>>(key);
    if (!sizes) return std::unexpected(sizes.error());
    return sizes->value_or(CloudSizes{});
}

}  // namespace velmora::commands
