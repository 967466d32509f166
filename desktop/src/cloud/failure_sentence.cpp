#include "cloud/failure_sentence.hpp"

namespace velmora::cloud {

std::string failure_sentence(const http::HttpFailure& failure) {
    if (failure.stalled || failure.kind == http::FailureKind::NoAnswer || failure.kind == http::FailureKind::Held)
        return std::string(kCannotReachSentence);
    // The https rule is the program's own sentence about the typed address.
    if (failure.kind == http::FailureKind::Building && failure.message == http::kHttpsOnlySentence) return failure.message;
    if (failure.kind == http::FailureKind::TimedOut || (failure.timed_out && failure.kind != http::FailureKind::BodyRead))
        return std::string(kNoAnswerInTimeSentence);
    return std::string(kCannotReachSentence);
}

}  // namespace velmora::cloud
