// The sentences the page shows for cloud requests without a usable answer: the transport's own
// text, which names hosts and addresses, never among them.
#include <gtest/gtest.h>

#include "cloud/failure_sentence.hpp"

namespace velmora::cloud {
namespace {

// A transport failure and the sentence the page must show for it. The expected text is only a
// view, so it has to refer to a constant that outlives the test.
struct SentenceCase {
    const char* name;
    http::HttpFailure failure;
    std::string_view expected;
};

class FailureSentences : public ::testing::TestWithParam<SentenceCase> {};

TEST_P(FailureSentences, NameTheCaseAndNeverTheTransport) {
    const auto& c = GetParam();
    const auto sentence = failure_sentence(c.failure);
    EXPECT_EQ(sentence, c.expected) << c.name;
    // Two messages are left out of this check. An empty one would be found at position 0 of any
    // sentence, and the https-only sentence is the one text that is passed on as it stands.
    if (!c.failure.message.empty() && c.failure.message != http::kHttpsOnlySentence) {
        EXPECT_EQ(sentence.find(c.failure.message), std::string::npos) << c.name;
    }
}

// Time-out and status are set independently of the kind, because a connection attempt and a body
// read can run out of time as well. The aggregate takes the status before the time-out flag, the
// reverse of the parameter order here.
http::HttpFailure failure(http::FailureKind kind, std::string message, bool timed_out = false, int status = 0) {
    http::HttpFailure f{kind, std::move(message), status, {}, timed_out};
    return f;
}

// Sets both flags on purpose: with timed_out alone, this kind gives the no-answer-in-time
// sentence, so the case shows that stalled takes precedence.
http::HttpFailure stalled() {
    auto f = failure(http::FailureKind::Other, "nothing arrived for 30 seconds", true);
    f.stalled = true;
    return f;
}

// The time-out flag alone does not decide the sentence. NoAnswer with it set still means that no
// connection was made, and BodyRead with it means that the status had already arrived, so both
// give the cannot-reach sentence. The in-time sentence is left for TimedOut and for Other with the
// flag set. Building failures also give the cannot-reach sentence, except when their message is
// the https-only one.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureSentences,
    ::testing::Values(
        SentenceCase{"unresolved_host", failure(http::FailureKind::NoAnswer, "Could not resolve host: cloud.velmora.app"),
                     kCannotReachSentence},
        SentenceCase{"refused_connection",
                     failure(http::FailureKind::NoAnswer, "Failed to connect to 10.1.2.3 port 443: Connection refused"),
                     kCannotReachSentence},
        SentenceCase{"connect_time_out", failure(http::FailureKind::NoAnswer, "Connection timed out after 10001 ms", true),
                     kCannotReachSentence},
        SentenceCase{"held_by_the_release_check", failure(http::FailureKind::Held, "the request waits"), kCannotReachSentence},
        SentenceCase{"connected_then_late", failure(http::FailureKind::TimedOut, "Operation timed out after 30000 ms", true),
                     kNoAnswerInTimeSentence},
        SentenceCase{"other_transport_failure_out_of_time", failure(http::FailureKind::Other, "SSL read: timed out", true),
                     kNoAnswerInTimeSentence},
        SentenceCase{"stalled", stalled(), kCannotReachSentence},
        SentenceCase{"body_broke_off", failure(http::FailureKind::BodyRead, "Recv failure: Connection reset by peer", false, 200),
                     kCannotReachSentence},
        // The status came, then the body ran out of time: an answer that broke off, not a late one.
        SentenceCase{"body_read_out_of_time",
                     failure(http::FailureKind::BodyRead, "Operation timed out after 30000 ms with 512 bytes received", true, 200),
                     kCannotReachSentence},
        SentenceCase{"other_transport_failure", failure(http::FailureKind::Other, "SSL certificate problem: proxy.corp.example"),
                     kCannotReachSentence},
        SentenceCase{"malformed_address", failure(http::FailureKind::Building, "URL rejected: Malformed input to a URL function"),
                     kCannotReachSentence},
        SentenceCase{"plain_http_elsewhere", failure(http::FailureKind::Building, std::string(http::kHttpsOnlySentence)),
                     http::kHttpsOnlySentence}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::cloud
