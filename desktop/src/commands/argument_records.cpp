/*
 * Turns the JSON of command arguments into typed records through one shared template, which picks
 * the record's description by type and reduces a decoding error to its text.
 */
#include "commands/argument_records.hpp"

#include "video/start_line/start_line_measure.hpp"

namespace velmora::commands::records {
namespace {

// T cannot be deduced from the argument, so each caller names it; a new record type needs its own
// describe_record for this to compile.
template <class T>
std::expected<T, std::string> read(const nlohmann::json& value) {
    auto r = record_codec::from_value<T>(value);
    if (!r) return std::unexpected(r.error().text());
    return std::move(*r);
}

}  // namespace

std::expected<std::vector<alignment::Anchor>, std::string> read_anchors(const nlohmann::json& value) {
    return read<std::vector<alignment::Anchor>>(value);
}
std::expected<gps_shift::GpsShift, std::string> read_gps_shift(const nlohmann::json& value) {
    return read<gps_shift::GpsShift>(value);
}
std::expected<std::vector<ChatMessage>, std::string> read_chat_messages(const nlohmann::json& value) {
    return read<std::vector<ChatMessage>>(value);
}
std::expected<PageContext, std::string> read_page_context(const nlohmann::json& value) {
    return read<PageContext>(value);
}

}  // namespace velmora::commands::records
