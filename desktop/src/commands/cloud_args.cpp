/*
 * Turns the JSON object of expected sizes into a map from session id to byte count; the first
 * value that is not an unsigned integer fails the whole decode.
 */
#include "commands/cloud_args.hpp"

namespace velmora::commands {

std::expected<CloudSizes, std::string> decode_sizes(const nlohmann::json& value) {
    CloudSizes out;
    if (value.is_null()) return out;
    if (!value.is_object()) return std::unexpected(app::detail::invalid_type(value, "a map"));
    for (auto it = value.begin(); it != value.end(); ++it) {
        const auto& size = it.value();
        if (size.is_number_unsigned()) {
            out.bytes[it.key()] = size.get<std::uint64_t>();
        } else if (size.is_number_integer()) {
            // Parsed text gets here only when negative: 5 is stored as unsigned and taken above,
            // -5 as signed.
            return std::unexpected("invalid value: " + app::detail::describe_unexpected(size) + ", expected u64");
        } else {
            return std::unexpected(app::detail::invalid_type(size, "u64"));
        }
    }
    return out;
}

}  // namespace velmora::commands
