#pragma once
// The comma-separated filter values of the session list: identifiers or texts, and the
// special value "unassigned" for sessions that have none.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"

namespace velmora::session_list {

struct IdFilter {
    std::vector<Uuid> ids;    // in the order given; pieces that are not UUIDs are dropped
    bool unassigned = false;  // "unassigned" (any ASCII case) was among the pieces
    bool operator==(const IdFilter&) const = default;
};

struct TextFilter {
    std::vector<std::string> texts;  // trimmed, in the order given, duplicates kept
    bool unassigned = false;
    bool operator==(const TextFilter&) const = default;
};

// Pieces are split at ",", trimmed of Unicode white space, and empty ones dropped.
IdFilter parse_id_filter(std::optional<std::string_view> text);
TextFilter parse_text_filter(std::optional<std::string_view> text);

}  // namespace velmora::session_list
