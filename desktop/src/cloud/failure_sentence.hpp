#pragma once
// The sentence the page shows for a cloud request that got no usable answer. The transport's
// own text can name the host, the address or a proxy: it belongs in the log, never on the page.
#include <string>
#include <string_view>

#include "http/http_client.hpp"

namespace velmora::cloud {

inline constexpr std::string_view kCannotReachSentence = "This computer cannot reach the cloud.";
inline constexpr std::string_view kNoAnswerInTimeSentence = "The cloud did not answer in time. Try again later.";

// A connection that came and then ran out of time reads as the late answer; everything else
// that kept the answer away (no connection, a held or unbuildable request, a broken-off or
// stalled answer) as the cloud out of reach.
std::string failure_sentence(const http::HttpFailure& failure);

}  // namespace velmora::cloud
