// The cloud-session and assistant commands as the page calls them: argument decoding, the
// shell's values and the chat's channel messages.
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "cloud_sessions_fixture.hpp"
#include "commands/assistant_chat.hpp"
#include "commands/cloud_sessions.hpp"
#include "support/fakes.hpp"

namespace velmora::commands {
namespace {

using nlohmann::json;

class CloudCommandsTest : public testing::CloudSessionsFixture {
protected:
    app::SharedValues shared;
    testing::InlineRunner runner;
    std::optional<app::Dispatcher> dispatcher;

    void SetUp() override {
        CloudSessionsFixture::SetUp();
        shared.lib.set(library);
        shared.cloud.set(state);
        shared.chats.set(std::make_shared<app::AssistantChats>([] { return std::int64_t{0}; }));
        shared.cloud_download_control.set(std::make_shared<app::CloudDownloadControl>());
        dispatcher.emplace(shared, runner);
        cloud_sessions::add_cloud_session_commands(*dispatcher);
        assistant::add_assistant_chat_command(*dispatcher);
    }

    app::Answer call(const std::string& name, const std::string& args) {
        std::optional<app::Answer> got;
        app::Call c;
        c.name = name;
        c.args_json = args;
        c.respond = [&](app::Answer a) { got = std::move(a); };
        EXPECT_TRUE(dispatcher->dispatch(c));
        return got.value_or(app::Answer{false, "\"no answer\""});
    }
};

TEST_F(CloudCommandsTest, HideShowAndCancel) {
    EXPECT_EQ(call("hide_cloud_session", R"({"cloudId":"0A9C1A2B-0000-4000-8000-000000000000"})"),
              (app::Answer{true, "null"}));
    EXPECT_EQ(call("hide_cloud_session", R"({"cloudId":"nope"})"),
              (app::Answer{false, "\"That is not the id of a cloud session.\""}));
    EXPECT_EQ(call("show_hidden_cloud_sessions", R"({"cloudIds":[]})"), (app::Answer{true, "null"}));
    EXPECT_EQ(call("show_hidden_cloud_sessions", "{}"), (app::Answer{true, "null"}));
    EXPECT_EQ(call("cancel_cloud_download", "{}"), (app::Answer{true, "null"}));
    EXPECT_TRUE(shared.cloud_download_control.get()->stop.load());
    EXPECT_EQ(call("cloud_sessions_not_here", R"({"trackQuery":null,"dateFrom":"2024-13-01"})"),
              (app::Answer{false, "\"The date 2024-13-01 is not a date (YYYY-MM-DD).\""}));
}

TEST_F(CloudCommandsTest, ChatArgumentsAreReadStrictly) {
    const auto dup = call("assistant_chat",
                          R"({"requestId":"c1","messages":[{"role":"user","role":"x","content":"hi"}],"onEvent":"__CHANNEL__:3"})");
    EXPECT_FALSE(dup.ok);
    EXPECT_NE(dup.json.find("duplicate field `role`"), std::string::npos) << dup.json;
    const auto missing = call("assistant_chat", R"({"requestId":"c1","messages":[{"role":"user"}],"onEvent":"__CHANNEL__:3"})");
    EXPECT_NE(missing.json.find("missing field `content`"), std::string::npos) << missing.json;

    // The page context: any trailing members may be left off its array form, a member given
    // twice is refused, and an array longer than the record is refused (read from the call's
    // text, so the surplus is "trailing characters").
    const auto context = [&](const std::string& value) {
        return call("assistant_chat", R"({"requestId":"c3","messages":[],"context":)" + value +
                                          R"(,"onEvent":"__CHANNEL__:3"})");
    };
    EXPECT_EQ(context(R"(["s"])"), (app::Answer{true, "null"}));
    EXPECT_EQ(context("{}"), (app::Answer{true, "null"}));
    const auto twice = context(R"({"lap_id":"a","lap_id":"b"})");
    EXPECT_NE(twice.json.find("duplicate field `lap_id`"), std::string::npos) << twice.json;
    const auto long_array = context(R"(["a","b","c","d","e","f"])");
    EXPECT_NE(long_array.json.find("trailing characters"), std::string::npos) << long_array.json;
}

TEST_F(CloudCommandsTest, ChatAnswersNullWhateverItsOutcome) {
    // Signed out: the outcome goes to the channel only; the command itself answers null.
    EXPECT_EQ(call("assistant_chat", R"({"requestId":"c2","messages":[],"context":null,"onEvent":"__CHANNEL__:3"})"),
              (app::Answer{true, "null"}));
    EXPECT_EQ(shared.chats.get()->running_count(), 0u);
}

}  // namespace
}  // namespace velmora::commands
