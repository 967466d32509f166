#include "cloud/failure_sentence.hpp"

namespace velmora::cloud {

std::string failure_sentence(const HttpFailure& failure) {
    if (failure.stalled || failure.kind == FailureKind::NoAnswer || failure.kind == FailureKind::Held)
        return std::string(kCannotReachSentence);
    // The https rule is the program's own sentence about the typed address.
    if (failure.kind == FailureKind::Building && failure.message == kHttpsOnlySentence) return failure.message;
    if (failure.kind == FailureKind::TimedOut || (failure.timed_out && failure.kind != FailureKind::BodyRead))
        return std::string(kNoAnswerInTimeSentence);
    return std::string(kCannotReachSentence);
}

}  // namespace velmora::cloud
