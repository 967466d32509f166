#pragma once
// Label suggestions for a session: the next label of a numbered series run the same day at
// the same track ("Race 2" after "Race 1"), and the labels already used, most recent first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"

namespace velmora::library::session_labels {

inline constexpr std::size_t kMaxKnownLabels = 50;

struct SessionLabelsReply {
    std::optional<std::string> proposed;
    std::vector<std::string> labels;  // distinct ignoring case, trimmed, as most recently written
    bool operator==(const SessionLabelsReply&) const = default;
};

// Without a session id there is no proposal. None when a session id is given and no live
// session has it.
db::Result<std::optional<SessionLabelsReply>> label_suggestions(db::Connection& conn,
                                                                std::optional<std::string_view> session_id);

// {"proposed", "labels"} in that order.
nlohmann::ordered_json reply_json(const SessionLabelsReply& reply);

}  // namespace velmora::library::session_labels
