#pragma once
// Records the front end sends inside command arguments beyond the line-correction and gate
// forms: the sync anchors of an alignment, a track's GPS shift and the assistant chat's
// messages and page context. Each reader answers the record or the reader's message.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record_codec.hpp"
#include "track/alignment.hpp"
#include "track/gps_shift.hpp"

namespace velmora::commands::records {

struct ChatMessage {
    std::string role;
    std::string content;
    bool operator==(const ChatMessage&) const = default;
};

struct PageContext {
    std::optional<std::string> session_id;
    std::optional<std::string> lap_id;
    std::optional<std::string> track_id;
    std::optional<std::string> track_name;
    std::optional<std::string> session_name;
    bool operator==(const PageContext&) const = default;
};

constexpr auto describe_record(record_codec::Tag<ChatMessage>) {
    using namespace record_codec;
    return record("ChatMessage", required<&ChatMessage::role>("role"), required<&ChatMessage::content>("content"));
}
// Where the user is while chatting. Every member may be absent (an empty object is valid) and
// any trailing ones may be left off the array form; a member given twice is refused.
constexpr auto describe_record(record_codec::Tag<PageContext>) {
    using namespace record_codec;
    return record("PageContext", defaulted<&PageContext::session_id>("session_id"),
                  defaulted<&PageContext::lap_id>("lap_id"), defaulted<&PageContext::track_id>("track_id"),
                  defaulted<&PageContext::track_name>("track_name"),
                  defaulted<&PageContext::session_name>("session_name"));
}

std::expected<std::vector<alignment::Anchor>, std::string> read_anchors(const nlohmann::json& value);
std::expected<gps_shift::GpsShift, std::string> read_gps_shift(const nlohmann::json& value);
std::expected<std::vector<ChatMessage>, std::string> read_chat_messages(const nlohmann::json& value);
std::expected<PageContext, std::string> read_page_context(const nlohmann::json& value);

}  // namespace velmora::commands::records
