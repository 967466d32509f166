// The assistant chat against the fake cloud's streamed answer: chunks relayed as they come,
// failures as error codes, and cancels that come before, during and by a page load.
#include <gtest/gtest.h>

#include <thread>

#include "cloud_sessions_fixture.hpp"
#include "commands/assistant_chat.hpp"
#include "support/journal_builder.hpp"

namespace velmora::commands::assistant {
namespace {

using nlohmann::json;
using Json = nlohmann::ordered_json;

// Each case runs a chat against the fixture's fake cloud and keeps the messages it emits, so the
// assertions are about the complete sequence once the run has returned.
class AssistantChatTest : public testing::CloudSessionsFixture {
protected:
    // No test here advances this clock, so for the chats no time passes between a cancel and the
    // chat it is meant for.
    std::int64_t now_ms = 0;
    app::AssistantChats chats{[this] { return now_ms; }};
    std::vector<Json> sent;
    // Held by chat() for the append alone. kinds() and bytes() read sent without it, so they
    // belong after run_chat has returned.
    std::mutex sent_mutex;
    std::function<void(const Json&)> on_message;

    // The 400 ms is short so that a 1500 ms pause between chunks outlasts it, while pauses of 30,
    // 200 or 250 ms stay under it.
    ChatServices services() { return ChatServices{library, state, chats, nullptr, std::chrono::milliseconds(400)}; }
    void chat(const std::string& id, std::optional<PageContext> context = {}) {
        run_chat(services(), ChatRequest{id, {{"user", "How was lap 3?"}}, std::move(context)}, [this](const Json& m) {
            {
                std::lock_guard lock(sent_mutex);
                sent.push_back(m);
            }
            // Runs after the append and outside the lock, so a message whose hook cancels the chat
            // is itself still recorded.
            if (on_message) on_message(m);
            return true;
        });
    }
    // Flattens the messages to one comparable line: a refused chat gives "error:not_signed_in end
    // ", with a space after each message, the last included.
    std::string kinds() {
        std::string out;
        for (const auto& m : sent) out += m["kind"].get<std::string>() + (m.contains("code") ? ":" + m["code"].get<std::string>() : "") + " ";
        return out;
    }
    // A bytes message carries its data as an array of numbers, so half of a split character passes
    // through JSON unchanged. Joining the numbers in order gives back the raw stream.
    std::string bytes() {
        std::string out;
        for (const auto& m : sent)
            if (m["kind"] == "bytes")
                for (const auto& b : m["data"]) out += static_cast<char>(b.get<int>());
        return out;
    }
};

TEST_F(AssistantChatTest, RelaysTheStreamChunkByChunkWithSplitCharacters) {
    sign_in();
    // "é" split across two chunks: each is relayed as it came.
    fake.set_chat_chunks({"data: {\"type\":\"text\",\"text\":\"caf\xC3", "\xA9\"}\n\n", "data: {\"type\":\"done\"}\n\n"},
                         std::chrono::milliseconds(30));
    chat("chat-1-1");
    // Three chunks give three messages: the 30 ms pause keeps them from arriving in one read, and
    // the lone first half of the character is not held back.
    EXPECT_EQ(kinds(), "bytes bytes bytes end ");
    EXPECT_EQ(bytes(), "data: {\"type\":\"text\",\"text\":\"caf\xC3\xA9\"}\n\ndata: {\"type\":\"done\"}\n\n");
    const auto request = fake.requests_to("/assistant/chat").at(0);
    EXPECT_EQ(request.header("accept"), "text/event-stream");
    EXPECT_EQ(request.header("x-velmora-app-version"), "2.18.0");
    EXPECT_EQ(request.body, R"({"messages":[{"role":"user","content":"How was lap 3?"}],"context":null})");
    EXPECT_EQ(chats.running_count(), 0u);
}

// The local session id becomes its cloud id. The second id, under which this test inserts nothing,
// is dropped from the body without an error, as are the empty members.
TEST_F(AssistantChatTest, ContextInCloudIdsAndNotSynced) {
    sign_in();
    fake.set_chat_chunks({"data: {}\n\n"}, {});
    const auto synced = test_support::insert_session(conn(), test_support::SessionRow().cloud("cloud-s1"));
    const auto unsynced = test_support::insert_session(conn(), test_support::SessionRow());
    chat("a", PageContext{synced, test_support::numbered_id(77), std::nullopt, std::string("Lonato"), std::nullopt});
    EXPECT_EQ(fake.requests_to("/assistant/chat").at(0).body,
              R"({"messages":[{"role":"user","content":"How was lap 3?"}],"context":{"session_id":"cloud-s1","track_name":"Lonato"}})");
    // Both records pile up across chats; without clearing them the first chat's request would
    // break the check that the second sends none.
    sent.clear();
    fake.clear_requests();
    chat("b", PageContext{unsynced, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(kinds(), "error:not_synced end ");
    EXPECT_TRUE(fake.requests_to("/assistant/chat").empty());
}

// The order matters: the signed-out case must run before sign_in(), and the 401 comes last because
// it leaves the sign-in expired for the chats after it.
TEST_F(AssistantChatTest, FailuresAsCodes) {
    chat("signed-out");
    EXPECT_EQ(kinds(), "error:not_signed_in end ");

    sign_in();
    struct Case {
        int status;
        std::string body;
        std::string kinds;
        std::optional<std::string> message;
    };
    // An error text in a JSON body is relayed word for word, outer blanks included. A body that is
    // not JSON gives no message member, rather than an empty one.
    for (const Case& c : {Case{503, R"({"error":" Busy now. "})", "error:cloud end ", " Busy now. "},
                          Case{500, "<html>oops</html>", "error:unavailable end ", std::nullopt}}) {
        sent.clear();
        // The handler holds c by reference, so it serves this turn of the loop only; the next turn
        // registers its own before it chats.
        fake.route("POST", "/assistant/chat", [&](const testing::RecordedRequest&) {
            testing::FakeAnswer a;
            a.status = c.status;
            a.body = c.body;
            return a;
        });
        chat("x");
        EXPECT_EQ(kinds(), c.kinds) << c.status;
        if (c.message) {
            EXPECT_EQ(sent[0]["message"], *c.message);
        } else {
            EXPECT_FALSE(sent[0].contains("message"));
        }
    }

    sent.clear();
    fake.route("POST", "/assistant/chat",
               [](const testing::RecordedRequest&) { return testing::FakeAnswer::json(401, {{"error", "no"}}); });
    chat("y");
    EXPECT_EQ(kinds(), "error:sign_in_expired end ");
    EXPECT_EQ(state->snapshot().first, auth::AuthState::expired);
    sent.clear();
    chat("z");
    EXPECT_EQ(kinds(), "error:sign_in_expired end ");
}

TEST_F(AssistantChatTest, SilenceAfterAChunkEndsWithNoConnection) {
    sign_in();
    // The second chunk is due 1500 ms after the first, so the chat ends in the gap and "late" is
    // not relayed.
    fake.set_chat_chunks({"data: {\"type\":\"text\"}\n\n", "late"}, std::chrono::milliseconds(1500));
    chat("quiet");
    EXPECT_EQ(kinds(), "bytes error:no_connection end ");
    EXPECT_TRUE(logs.has("the assistant answer sent nothing within the idle gap"));
}

// The assistant writes its answer at its own pace, a few words at a time: far below the floor
// that ends a cloud dripping what it already holds, and never silent for the idle gap. Such an
// answer is relayed whole, however long the floor's window would have run.
TEST_F(AssistantChatTest, ASlowSteadyAnswerIsRelayedWhole) {
    sign_in();
    std::vector<std::string> chunks(12, "data: {\"type\":\"text\",\"text\":\"lap\"}\n\n");
    chunks.push_back("data: {\"type\":\"done\"}\n\n");
    fake.set_chat_chunks(chunks, std::chrono::milliseconds(250));  // about 150 bytes a second for 3 seconds
    auto slow = services();
    // Twelve pauses of 250 ms make an answer of 3 seconds, so a window of 1 second has time to run
    // out more than once. A longer one would prove nothing.
    slow.stall_limit = std::chrono::seconds(1);
    run_chat(slow, ChatRequest{"steady", {{"user", "How was lap 3?"}}, std::nullopt}, [this](const Json& m) {
        sent.push_back(m);
        return true;
    });
    // Only the tail is compared, since chunks may be merged on the way; the joined bytes below
    // prove that nothing was lost.
    EXPECT_TRUE(kinds().ends_with("bytes end ")) << kinds();
    std::string whole;
    for (const auto& c : chunks) whole += c;
    EXPECT_EQ(bytes(), whole);
}

TEST_F(AssistantChatTest, CancelsBeforeDuringAndByAPageLoad) {
    sign_in();
    fake.set_chat_chunks({"a", "b", "c", "d"}, std::chrono::milliseconds(200));
    // A cancel for an id that is not running yet is remembered, and the next chat of that id then
    // sends nothing, not even "end".
    chats.cancel("early");
    chat("early");
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(chats.remembered_count(), 0u);  // used up: the next chat of that id runs
    chat("early");
    EXPECT_EQ(kinds(), "bytes bytes bytes bytes end ");

    sent.clear();
    on_message = [&](const Json& m) {
        if (m["kind"] == "bytes") chats.cancel("during");
    };
    chat("during");
    // The chunk that triggered the cancel is the last message: a cancelled chat does not send
    // "end".
    EXPECT_EQ(kinds(), "bytes ");

    sent.clear();
    on_message = [&](const Json&) { chats.cancel_all(); };
    chat("page-load");
    EXPECT_EQ(kinds(), "bytes ");
    EXPECT_EQ(chats.running_count(), 0u);
}

TEST_F(AssistantChatTest, UnreachableCloud) {
    // The session is set by hand instead of through sign_in(), so that its address leads to a port
    // where nothing listens.
    session = auth::CloudSession{"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api/v1", "a", "A", "u1",
                                 "t", std::nullopt};
    state->set_signed_in_with(session, false);
    chat("off");
    EXPECT_EQ(kinds(), "error:no_connection end ");
    EXPECT_TRUE(logs.has("the assistant chat got no answer from the cloud"));
}

TEST_F(AssistantChatTest, PoisonedLibraryIsUnavailableWithoutARequest) {
    sign_in();
    library->lock()->poison();
    // The context names a session, so the chat has to look in the library before it can build its
    // request, and it stops there.
    chat("p", PageContext{std::string("s"), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(kinds(), "error:unavailable end ");
    EXPECT_TRUE(fake.requests_to("/assistant/chat").empty());
}

}  // namespace
}  // namespace velmora::commands::assistant
