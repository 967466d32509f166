/*
 * Sends named calls with JSON argument text to a Dispatcher and compares the exact answer, success
 * or failure text, that comes back. The DispatcherTest fixture holds the shared values, a runner
 * and a dispatcher already filled with the inline commands; its helper sends a call through
 * route_call, where plugin and shell names branch off to a replaceable callback. Tests add small
 * handlers under command names, and the runner's spawn count shows whether a command ran at once
 * or as a task. Tests that need other shared values or a real thread pool build a second
 * dispatcher and call dispatch directly. The last tests check the depth-bounded JSON reader and
 * the command table without the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <future>
#include <set>
#include <thread>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "program/inline_commands.hpp"
#include "app/shell_operations.hpp"
#include "app/assistant_chats.hpp"
#include "support/case_names.hpp"
#include "support/fakes.hpp"
#include "support/log_capture.hpp"

namespace velmora::app {

// GoogleTest finds this printer by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stand out here.
void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "failure ") << a.json; }

namespace {

using testing::FakeEvents;
using testing::InlineRunner;

// One call's answer, as the page would receive it.
struct Received {
    std::optional<Answer> answer;
    // Counted apart from the answer because a second answer would overwrite the first and leave no
    // other trace.
    int count = 0;
};

// GoogleTest builds a new fixture for each test, so handlers and shared values do not leak between
// tests. Member order matters: the dispatcher is built from the shared values and the runner, so
// both must be declared before it, which also means they are destroyed after it.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() : dispatcher(shared, runner) {
        // The clock lambda copies this pointer, not the number, so a test that changes now_ms
        // moves the time the chats see. The chats must therefore not ask for the time once the
        // fixture is gone.
        std::int64_t* now = &now_ms;
        shared.chats.set(std::make_shared<AssistantChats>([now] { return *now; }));
        shared.map_imagery.set(std::make_shared<MapImagery>());
        shared.history_input.set(std::make_shared<HistoryInputState>());
        // These handlers are in place before each test body runs. A test that adds one of the same
        // names again replaces the handler, as the throwing and plugin tests do with core_version.
        program::add_inline_commands(dispatcher);
    }

    // Sends a call down the page's road and answers what came back.
    Answer call(std::string name, std::string args = "{}", std::optional<std::vector<std::uint8_t>> bytes = {}) {
        // Held by shared pointer because the responder may outlive this function: a call that is
        // answered late still writes to live memory.
        auto got = std::make_shared<Received>();
        Call c;
        c.name = std::move(name);
        c.args_json = std::move(args);
        c.bytes = std::move(bytes);
        c.respond = [got](Answer a) {
            got->answer = std::move(a);
            ++got->count;
        };
        route_call(dispatcher, plugins, std::move(c));
        EXPECT_EQ(got->count, 1) << "every call gets exactly one answer";
        // The answer is read as soon as route_call returns, so this helper suits work that
        // finishes on the calling thread. With no answer the placeholder makes the comparison fail
        // instead of reading an empty optional.
        return got->answer.value_or(Answer{false, "\"no answer\""});
    }

    // The expected text is encoded as a JSON string, quotes and escapes included, because an
    // Answer carries JSON in both outcomes. Command x not found is thus compared with its
    // surrounding quotes.
    static Answer failure(std::string_view text) { return {false, json_string(text)}; }

    testing::LogCapture log;
    std::int64_t now_ms = 1'000'000;
    SharedValues shared;
    InlineRunner runner;
    Dispatcher dispatcher;
    std::vector<std::string> plugin_calls;
    // Returning false means the call was not taken, and the router then answers that the command
    // was not found. A callback that returns true must have seen to the answer itself. Tests
    // assign another function here to play a shell that accepts calls.
    std::function<bool(Call&)> plugins = [this](Call& c) {
        plugin_calls.push_back(c.name);
        return false;
    };
};


// Each near miss differs from the registered name in one way: case, a blank before or after, a
// letter short or a letter over. The empty name is looked up like the others, so its failure text
// has two blanks in a row.
TEST_F(DispatcherTest, NamesMatchWholeAndByteForByte) {
    dispatcher.add("sync_now", [](Invocation&) -> CommandResult { return nlohmann::ordered_json("ran"); });
    EXPECT_EQ(call("sync_now"), (Answer{true, "\"ran\""}));
    for (const char* name : {"Sync_now", "sync_now ", "sync_no", " sync_now", "sync_nowx", "SYNC_NOW", ""}) {
        EXPECT_EQ(call(name), failure("Command " + std::string(name) + " not found")) << '"' << name << '"';
    }
}

TEST_F(DispatcherTest, ARowWhoseCommandIsNotBuiltYetAnswersLikeAnUnknownName) {
    // Nothing in the fixture adds a handler for this name, and the page gets the same sentence as
    // for a name that does not exist.
    EXPECT_EQ(call("list_sessions"), failure("Command list_sessions not found"));
}

TEST_F(DispatcherTest, PluginCallsBelongToTheShellAndNeverReachTheDispatcher) {
    int reached = 0;
    // Replaces the inline core_version with a counter. If the router cut the plugin prefix off and
    // looked up the rest, the first call below would raise the count to 1.
    dispatcher.add("core_version", [&](Invocation&) -> CommandResult {
        ++reached;
        return nullptr;
    });
    EXPECT_EQ(call("plugin:window|core_version"), failure("Command plugin:window|core_version not found"));
    EXPECT_EQ(call("plugin:dialog|open"), failure("Command plugin:dialog|open not found"));
    EXPECT_EQ(reached, 0);
    // The callback sees the full names, prefix included, in the order they were sent.
    EXPECT_EQ(plugin_calls, (std::vector<std::string>{"plugin:window|core_version", "plugin:dialog|open"}));
}

TEST_F(DispatcherTest, OnlyTheFourWindowActionsReachTheShell) {
    plugins = [this](Call& c) {
        plugin_calls.push_back(c.name);
        c.respond({true, "null"});
        return true;
    };
    for (const char* name : {"shell:window.minimize", "shell:window.toggle_maximize", "shell:window.close",
                             "shell:window.start_dragging"}) {
        EXPECT_EQ(call(name), (Answer{true, "null"})) << name;
    }
    // The names cover other window operations, a trailing blank, a capital letter, another shell
    // area and the bare prefix. Each gets the refusal sentence rather than the not-found one.
    for (const char* name : {"shell:window.set_size", "shell:window.maximize", "shell:window.minimize ",
                             "shell:Window.close", "shell:dialog.save", "shell:"}) {
        EXPECT_EQ(call(name), failure("The page may not call the shell operation " + std::string(name) + "."))
            << '"' << name << '"';
    }
    // Just the four permitted names are recorded, so the refused ones were stopped before the
    // callback ran.
    EXPECT_EQ(plugin_calls, (std::vector<std::string>{"shell:window.minimize", "shell:window.toggle_maximize",
                                                      "shell:window.close", "shell:window.start_dragging"}));
}

// The lookup takes the full name with its shell: prefix and gives an empty optional for a name it
// does not permit.
TEST(ShellOperations, NamePermittedActions) {
    EXPECT_EQ(permitted_window_action("shell:window.start_dragging"), WindowAction::StartDragging);
    EXPECT_EQ(permitted_window_action("shell:window.toggle_maximize"), WindowAction::ToggleMaximize);
    EXPECT_EQ(permitted_window_action("window.close"), std::nullopt) << "the prefix belongs to the name";
}

TEST_F(DispatcherTest, InlineCommandsAnswer) {
    // Answers are compared as raw JSON text, so the order of keys and the absence of blanks count
    // as well as the values.
    EXPECT_EQ(call("core_version"), (Answer{true, "\"0.1.0\""}));
    EXPECT_EQ(call("map_imagery"), (Answer{true, R"({"pnoa_year":null})"}));
    EXPECT_EQ(call("map_service"), (Answer{true, R"({"key":""})"}));
    EXPECT_EQ(call("history_input_config"), (Answer{true, R"({"native_steps":false,"log_input":false})"}));
    // No chat with this id is running, and cancelling it is still a success with null.
    EXPECT_EQ(call("assistant_chat_cancel", R"({"requestId":"chat-1-1"})"), (Answer{true, "null"}));
    EXPECT_EQ(runner.spawned, 0) << "the five run at once, not as tasks";
}

TEST_F(DispatcherTest, MapImageryAnswersTheYearGivenAtStart) {
    SharedValues with_year;
    // The fixture's own shared values already hold imagery without a year, so this test fills a
    // second set and gives it a dispatcher of its own.
    with_year.map_imagery.set(std::make_shared<MapImagery>(MapImagery{2021, {}}));
    Dispatcher d(with_year, runner);
    program::add_inline_commands(d);
    Answer got;
    // The aggregate is filled in the order name, arguments, bytes, responder. The responder writes
    // to a local by reference, which works because this command answers before dispatch returns.
    Call c{"map_imagery", "{}", std::nullopt, [&](Answer a) { got = a; }};
    ASSERT_TRUE(d.dispatch(c));
    EXPECT_EQ(got, (Answer{true, R"({"pnoa_year":2021})"}));
}

TEST_F(DispatcherTest, MapServiceAnswersTheKeyOfTheSetting) {
    SharedValues with_key;
    // The year is left empty here, which shows that the key is answered whether or not a year is
    // known.
    with_key.map_imagery.set(std::make_shared<MapImagery>(MapImagery{std::nullopt, "k3y-of.the_map"}));
    Dispatcher d(with_key, runner);
    program::add_inline_commands(d);
    Answer got;
    Call c{"map_service", "{}", std::nullopt, [&](Answer a) { got = a; }};
    ASSERT_TRUE(d.dispatch(c));
    EXPECT_EQ(got, (Answer{true, R"({"key":"k3y-of.the_map"})"}));
}

TEST_F(DispatcherTest, HistoryInputConfigKeepsNativeStepsFirst) {
    {
        // The braces release the mutex before call() runs on this same thread; a command that
        // locks it to read the flags would otherwise block for good.
        auto s = shared.history_input.get();
        std::lock_guard lock(s->mutex);
        s->native_steps = true;
        s->log_input = true;
    }
    EXPECT_EQ(call("history_input_config"), (Answer{true, R"({"native_steps":true,"log_input":true})"}));
}

TEST_F(DispatcherTest, AssistantChatCancelRemembersAnIdNoChatBears) {
    // The extra key is ignored: decoding looks up the names a command asks for and does not reject
    // the others.
    EXPECT_EQ(call("assistant_chat_cancel", R"({"requestId":"chat-9-1","other":5})"), (Answer{true, "null"}));
    auto chats = shared.chats.get();
    // A cancel that arrives before its chat is kept, so that the later start with the same id
    // gives back null instead of a running chat.
    EXPECT_EQ(chats->remembered_count(), 1u);
    EXPECT_EQ(chats->start("chat-9-1"), nullptr) << "the cancelled chat does not run";
}

// The expected text is the bare sentence; the test wraps it as a JSON string through failure().
struct ArgFailureCase {
    const char* name;
    const char* args;
    const char* expected;
};
void PrintTo(const ArgFailureCase& c, std::ostream* os) { *os << c.name; }

class AssistantCancelArguments : public DispatcherTest, public ::testing::WithParamInterface<ArgFailureCase> {};

TEST_P(AssistantCancelArguments, AnswersTheDecodingFailure) {
    const auto& c = GetParam();
    EXPECT_EQ(call("assistant_chat_cancel", c.args), failure(c.expected)) << c.name;
}

// Arguments that are not an object behave like an object without the key, and keys are compared by
// exact case, so three of the six cases share one sentence. The case names contain blanks, which
// GoogleTest does not accept in test names, hence the name generator at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssistantCancelArguments,
    ::testing::Values(
        ArgFailureCase{"missing", "{}",
                       "invalid args `requestId` for command `assistant_chat_cancel`: command assistant_chat_cancel "
                       "missing required key requestId"},
        ArgFailureCase{"null for a required text", R"({"requestId":null})",
                       "invalid args `requestId` for command `assistant_chat_cancel`: invalid type: null, expected a "
                       "string"},
        ArgFailureCase{"a number", R"({"requestId":12})",
                       "invalid args `requestId` for command `assistant_chat_cancel`: invalid type: integer `12`, "
                       "expected a string"},
        ArgFailureCase{"a list", R"({"requestId":["a"]})",
                       "invalid args `requestId` for command `assistant_chat_cancel`: invalid type: sequence, expected "
                       "a string"},
        ArgFailureCase{"the arguments are not an object", "[1,2]",
                       "invalid args `requestId` for command `assistant_chat_cancel`: command assistant_chat_cancel "
                       "missing required key requestId"},
        ArgFailureCase{"the key differs in case", R"({"requestid":"x"})",
                       "invalid args `requestId` for command `assistant_chat_cancel`: command assistant_chat_cancel "
                       "missing required key requestId"}),
    test_support::NameOfCase{});

TEST_F(DispatcherTest, ARawBytePayloadIsRefusedByACommandWithArguments) {
    // With a bytes payload the JSON text beside it is not consulted, so the failure speaks of the
    // payload and not of a missing key.
    EXPECT_EQ(call("assistant_chat_cancel", "{}", std::vector<std::uint8_t>{1, 2, 3}),
              failure("invalid args `requestId` for command `assistant_chat_cancel`: command assistant_chat_cancel "
                      "expected a value for key requestId but the IPC call used a bytes payload"));
    // The payload matters only when an argument is decoded; a command that asks for none answers
    // as usual.
    EXPECT_EQ(call("core_version", "{}", std::vector<std::uint8_t>{1}), (Answer{true, "\"0.1.0\""}));
}

// A command with two arguments, to show that decoding stops at the first failure.
CommandResult two_args(Invocation& inv) {
    auto first = inv.arg<std::string>("sessionId");
    if (!first) return std::unexpected(first.error());
    auto second = inv.arg<std::uint32_t>("lapCount");
    if (!second) return std::unexpected(second.error());
    // The ordered variant keeps the keys as inserted. A plain nlohmann::json object would sort
    // them and write lapCount before sessionId, and the text comparison below would fail.
    return nlohmann::ordered_json{{"sessionId", *first}, {"lapCount", *second}};
}

TEST_F(DispatcherTest, OnlyTheFirstFailingArgumentIsAnswered) {
    dispatcher.add("set_trim", two_args);
    // Both arguments are bad here, one missing and one of the wrong type, yet the answer names the
    // one decoded first.
    EXPECT_EQ(call("set_trim", R"({"lapCount":"x"})"),
              failure("invalid args `sessionId` for command `set_trim`: command set_trim missing required key "
                      "sessionId"));
    EXPECT_EQ(call("set_trim", R"({"sessionId":"s","lapCount":"x"})"),
              failure("invalid args `lapCount` for command `set_trim`: invalid type: string \"x\", expected u32"));
    EXPECT_EQ(call("set_trim", R"({"sessionId":"s","lapCount":3,"app":"ignored"})"),
              (Answer{true, R"({"sessionId":"s","lapCount":3})"}));
    // Two of the three calls failed to decode and still count, because decoding happens in the
    // handler, inside the task.
    EXPECT_EQ(runner.spawned, 3) << "a task command runs as a task";
}

// The json field is raw number text, so the way a number is written, such as 2021.0, reaches the
// parser unchanged.
struct NumberCase {
    const char* json;
    bool ok;
    const char* expected;  // the answered value, or the inner failure text
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.json; }

class IntegerArguments : public DispatcherTest, public ::testing::WithParamInterface<NumberCase> {};

// A number is judged by its value: 2021.0 is accepted as 2021 for the 16-bit type. A whole number
// out of range, such as 65536 or -1, is an invalid value, while 12.5 and 1e300 are reported as an
// invalid type.
TEST_P(IntegerArguments, ConvertByValueWithinTheType) {
    const auto& c = GetParam();
    dispatcher.add("set_trim", [](Invocation& inv) -> CommandResult {
        auto v = inv.arg<std::uint16_t>("year");
        if (!v) return std::unexpected(v.error());
        return nlohmann::ordered_json(*v);
    });
    const auto got = call("set_trim", std::string(R"({"year":)") + c.json + "}");
    // A good case compares the number's JSON text as it stands; a bad one gets the common prefix
    // put before its inner failure text and is then encoded as a JSON string.
    const Answer expected = c.ok ? Answer{true, c.expected}
                                 : failure(std::string("invalid args `year` for command `set_trim`: ") + c.expected);
    EXPECT_EQ(got, expected) << c.json;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerArguments,
    ::testing::Values(NumberCase{"2021", true, "2021"}, NumberCase{"2021.0", true, "2021"},
                      NumberCase{"65535", true, "65535"},
                      NumberCase{"65536", false, "invalid value: integer `65536`, expected u16"},
                      NumberCase{"-1", false, "invalid value: integer `-1`, expected u16"},
                      NumberCase{"12.5", false, "invalid type: floating point `12.5`, expected u16"},
                      NumberCase{"1e300", false, "invalid type: floating point `1e+300`, expected u16"},
                      NumberCase{"true", false, "invalid type: boolean `true`, expected u16"}),
    [](const auto& info) { return test_support::indexed_case_name(info.index, info.param.json); });

// A path the page names is refused before it is copied when the system could not take it
// (PATH_MAX bytes with the closing NUL), and a list of paths past any pick's size before any
// element is; the sentences are the answer itself. A long value of the wrong type is named by
// its first 64 bytes only.
TEST_F(DispatcherTest, PathArgumentsAreBoundedBeforeTheyAreCopied) {
    // Both handlers answer just a size, so a success shows how much was decoded without comparing
    // thousands of bytes.
    dispatcher.add("set_library_dir", [](Invocation& inv) -> CommandResult {
        auto path = inv.path_arg("path");
        if (!path) return std::unexpected(path.error());
        return nlohmann::ordered_json(path->size());
    });
    dispatcher.add("import_paths", [](Invocation& inv) -> CommandResult {
        auto files = inv.path_list_arg("files");
        if (!files) return std::unexpected(files.error());
        return nlohmann::ordered_json(files->size());
    });
    // One byte is left for the closing NUL. Where PATH_MAX is 4096 this gives 4095 characters, the
    // figure the expected answers spell out, and the next string is one past the limit.
    const std::string longest(PATH_MAX - 1, 'x');
    const std::string too_long(PATH_MAX, 'x');
    const std::string long_text = "A path cannot be longer than 4095 bytes.";
    const std::string many_text = "At most 10,000 files or folders can be given at once. Pick fewer and try again.";
    const auto list = [](std::size_t n, const std::string& path) {
        return nlohmann::json{{"files", std::vector<std::string>(n, path)}}.dump();
    };
    // The two limits answer with their bare sentences, without the invalid args prefix, while a
    // missing key or a wrong type keeps it. In the last case the cut text is 64 letters followed
    // by an ellipsis inside the quotes.
    const struct {
        const char* name;
        const char* command;
        std::string args;
        Answer answer;
    } cases[] = {
        {"the longest path", "set_library_dir", nlohmann::json{{"path", longest}}.dump(), {true, "4095"}},
        {"one byte more", "set_library_dir", nlohmann::json{{"path", too_long}}.dump(), failure(long_text)},
        {"the most paths", "import_paths", list(10'000, "/a.xrk"), {true, "10000"}},
        {"one path more", "import_paths", list(10'001, "/a.xrk"), failure(many_text)},
        {"a list with a path too long", "import_paths", list(2, too_long), failure(long_text)},
        {"a missing path", "set_library_dir", "{}",
         failure("invalid args `path` for command `set_library_dir`: command set_library_dir missing required key path")},
        {"a long text for a list", "import_paths", nlohmann::json{{"files", too_long}}.dump(),
         failure("invalid args `files` for command `import_paths`: invalid type: string \"" + std::string(64, 'x') +
                 "…\", expected a sequence")},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.name;
}

TEST_F(DispatcherTest, AnOptionalArgumentTakesAnAbsentKeyAndNullAlike) {
    dispatcher.add("open_legal_page", [](Invocation& inv) -> CommandResult {
        auto page = inv.arg<std::string>("page");
        if (!page) return std::unexpected(page.error());
        // Two layers of optionality meet here: the outer result says whether decoding worked, the
        // inner optional whether a value was given. An absent key and null both succeed with an
        // empty inner value, but a number still fails as a wrong type.
        auto anchor = inv.arg<std::optional<std::string>>("anchor");
        if (!anchor) return std::unexpected(anchor.error());
        return nlohmann::ordered_json(*anchor ? **anchor : "none");
    });
    EXPECT_EQ(call("open_legal_page", R"({"page":"terms"})"), (Answer{true, "\"none\""}));
    EXPECT_EQ(call("open_legal_page", R"({"page":"terms","anchor":null})"), (Answer{true, "\"none\""}));
    EXPECT_EQ(call("open_legal_page", R"({"page":"terms","anchor":"a"})"), (Answer{true, "\"a\""}));
    EXPECT_EQ(call("open_legal_page", R"({"page":"terms","anchor":1})"),
              failure("invalid args `anchor` for command `open_legal_page`: invalid type: integer `1`, expected a "
                      "string"));
    EXPECT_EQ(runner.spawned, 0) << "open_legal_page runs at once";
}

TEST_F(DispatcherTest, AChannelArgumentNeedsTheChannelForm) {
    dispatcher.add("assistant_chat", [](Invocation& inv) -> CommandResult {
        // A channel travels as text: the fixed prefix followed by a number, so __CHANNEL__:17
        // decodes to id 17. Text without the prefix, an id that is not a number and a value that
        // is not text all get the same sentence, which quotes the value received.
        auto ch = inv.arg<Channel>("onEvent");
        if (!ch) return std::unexpected(ch.error());
        return nlohmann::ordered_json(ch->id());
    });
    EXPECT_EQ(call("assistant_chat", R"({"onEvent":"__CHANNEL__:17"})"), (Answer{true, "17"}));
    EXPECT_EQ(call("assistant_chat", R"({"onEvent":"abc"})"),
              failure("invalid args `onEvent` for command `assistant_chat`: invalid channel value `abc`, expected a "
                      "string in the `__CHANNEL__:ID` format"));
    EXPECT_EQ(call("assistant_chat", R"({"onEvent":"__CHANNEL__:x1"})"),
              failure("invalid args `onEvent` for command `assistant_chat`: invalid channel value `__CHANNEL__:x1`, "
                      "expected a string in the `__CHANNEL__:ID` format"));
    EXPECT_EQ(call("assistant_chat", R"({"onEvent":5})"),
              failure("invalid args `onEvent` for command `assistant_chat`: invalid channel value `5`, expected a "
                      "string in the `__CHANNEL__:ID` format"));
}

TEST_F(DispatcherTest, AValueNotRegisteredYetIsAnsweredByName) {
    dispatcher.add("library_info", [](Invocation& inv) -> CommandResult {
        // The fixture sets no AppLibrary, so this lookup fails. The label passed in serves the
        // failure text, which names it together with the command.
        auto lib = inv.shell<AppLibrary>("lib");
        if (!lib) return std::unexpected(lib.error());
        return nullptr;
    });
    EXPECT_EQ(call("library_info"), failure("the value `lib` of command `library_info` is not ready yet"));
}

TEST_F(DispatcherTest, ACommandThatThrowsIsStillAnswered) {
    dispatcher.add("sync_now", [](Invocation&) -> CommandResult { throw std::runtime_error("the disk vanished"); });
    // An int is not a std::exception and has no message to quote, so the answer ends after the
    // word unexpectedly.
    dispatcher.add("core_version", [](Invocation&) -> CommandResult { throw 42; });
    EXPECT_EQ(call("sync_now"), failure("The command sync_now failed unexpectedly: the disk vanished"));
    EXPECT_EQ(call("core_version"), failure("The command core_version failed unexpectedly."));
    EXPECT_TRUE(log.has("a command failed unexpectedly"));
    // The dispatcher goes on as before.
    dispatcher.add("core_version", [](Invocation&) -> CommandResult { return nullptr; });
    // Adding the name again replaced the throwing handler, and the earlier exception left the
    // dispatcher able to serve it.
    EXPECT_EQ(call("core_version"), (Answer{true, "null"}));
}

TEST_F(DispatcherTest, AValueThatCannotBeWrittenAsJsonIsAFailure) {
    // A lone 0xff byte is not valid UTF-8. nlohmann accepts it when the value is built and throws
    // when it is written out, so the failure arises after the handler has returned.
    dispatcher.add("sync_now", [](Invocation&) -> CommandResult { return nlohmann::ordered_json(std::string("\xff")); });
    const auto got = call("sync_now");
    EXPECT_FALSE(got.ok);
    // The rest of the wording comes from the JSON library, so just a fragment is checked.
    EXPECT_NE(got.json.find("invalid UTF-8"), std::string::npos) << got.json;
}

TEST_F(DispatcherTest, ATaskThatIsDroppedWithoutRunningIsAnswered) {
    // The runner now stores tasks instead of running them, which leaves the call accepted but
    // unanswered until the stored task is destroyed.
    runner.hold = true;
    dispatcher.add("sync_now", [](Invocation&) -> CommandResult { return nullptr; });
    std::optional<Answer> got;
    Call c{"sync_now", "{}", std::nullopt, [&](Answer a) { got = a; }};
    ASSERT_TRUE(dispatcher.dispatch(c));
    EXPECT_FALSE(got);
    runner.held.clear();  // the runtime ends without running it
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, failure("the command sync_now ended without an answer"));
}

TEST_F(DispatcherTest, TwoCallsOfOneTaskCommandEachGetTheirOwnAnswer) {
    // Two handlers must be able to run at once here; the inline runner would stay inside the first
    // one, waiting for a second that could not start.
    AsioRuntime pool(2, 1);
    Dispatcher d(shared, pool);
    std::promise<void> both_inside;
    std::atomic<int> inside{0};
    std::shared_future<void> gate = both_inside.get_future().share();
    d.add("sync_now", [&](Invocation& inv) -> CommandResult {
        auto n = inv.arg<int>("n");
        // The atomic increment lets exactly one of the two handlers see 2. That matters because
        // setting a promise twice throws.
        if (++inside == 2) both_inside.set_value();
        gate.wait();  // both run at the same time
        return nlohmann::ordered_json(*n);
    });
    // The answers arrive on other threads, so each goes through its own promise and the test waits
    // on the futures. Different numbers, 1 and 2, would reveal swapped answers.
    std::promise<Answer> a, b;
    Call ca{"sync_now", R"({"n":1})", std::nullopt, [&](Answer x) { a.set_value(x); }};
    Call cb{"sync_now", R"({"n":2})", std::nullopt, [&](Answer x) { b.set_value(x); }};
    ASSERT_TRUE(d.dispatch(ca));
    ASSERT_TRUE(d.dispatch(cb));
    EXPECT_EQ(a.get_future().get(), (Answer{true, "1"}));
    EXPECT_EQ(b.get_future().get(), (Answer{true, "2"}));
}

TEST_F(DispatcherTest, ArgumentsAreLoggedWithoutPasswords) {
    // This handler reads no arguments, so a password found in the log could come only from the
    // dispatcher's own logging. The second call puts the secret one object deeper.
    dispatcher.add("cloud_sign_in", [](Invocation&) -> CommandResult { return nullptr; });
    call("cloud_sign_in", R"({"baseUrl":"https://c.example/api/v1","email":"a@b.c","password":"hunter2"})");
    call("cloud_sign_in", R"({"nested":{"newPassword":"s3cret"}})");
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
    }
    // The key stays and its value is replaced. Keys come out in alphabetical order because
    // nlohmann::json sorts them, whatever the order of the input.
    EXPECT_EQ(loggable_arguments(nlohmann::json::parse(R"({"password":"x","newPassword":"y","email":"e"})")),
              R"({"email":"e","newPassword":"[redacted]","password":"[redacted]"})");
}

// An arguments object whose one value nests so that the whole holds `levels` levels.
std::string nested_arguments(int levels) {
    // The object itself is the first level, so one bracket pair fewer is needed: 3 levels give
    // {"a":[[]]}. The argument must be at least 1, since a negative count would turn into a huge
    // size.
    const auto inner = static_cast<std::size_t>(levels - 1);
    return R"({"a":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
}

// Copying, writing or walking a value recurses once per level; a page can nest far deeper than
// any stack holds, so such arguments are refused before the log line or a command reads them.
TEST_F(DispatcherTest, ArgumentsNestedPastTheBoundAreRefusedBeforeAnythingWalksThem) {
    int ran = 0;
    dispatcher.add("sync_now", [&ran](Invocation&) -> CommandResult {
        ++ran;
        return nullptr;
    });
    EXPECT_EQ(call("sync_now", nested_arguments(kMaxArgumentDepth)), (Answer{true, "null"}));
    EXPECT_EQ(ran, 1);
    // The first depth tests the exact edge, one level past the bound; the other two are deep
    // enough to exhaust a stack if something recursed over them.
    for (const int levels : {kMaxArgumentDepth + 1, 100'000, 1'000'000}) {
        EXPECT_EQ(call("sync_now", nested_arguments(levels)), failure("the arguments of command sync_now are not JSON"))
            << levels;
        // A command that takes no arguments is refused too, so the check does not depend on a
        // handler decoding something.
        EXPECT_EQ(call("core_version", nested_arguments(levels)),
                  failure("the arguments of command core_version are not JSON"))
            << levels;
    }
    EXPECT_EQ(ran, 1);
    // One line stands for the one accepted call; the refused calls were turned away before that
    // line was written.
    EXPECT_EQ(log.find("command called").size(), 1u);
}

TEST(BoundedJson, TellsADeepValueApartFromTextThatIsNotJson) {
    // The shell reads a whole message, whose arguments sit one level below it.
    auto message = [](int levels) { return R"({"cmd":"sync_now","args":)" + nested_arguments(levels) + "}"; };
    // The message object adds a level of its own around the arguments, so the bound is raised by
    // one to let the deepest permitted arguments through.
    auto within = read_bounded_json(message(kMaxArgumentDepth), kMaxArgumentDepth + 1);
    ASSERT_TRUE(within);
    EXPECT_FALSE(within->too_deep);
    auto deep = read_bounded_json(message(100'000), kMaxArgumentDepth + 1);
    ASSERT_TRUE(deep);
    EXPECT_TRUE(deep->too_deep);
    EXPECT_EQ(deep->value["cmd"], "sync_now") << "the name still reads, so the command can answer";
    // Nothing past the bound was built, at any bound: the place of the level at the bound holds null.
    for (const int bound : {1, 2, 5, kMaxArgumentDepth + 1}) {
        auto cut = read_bounded_json(message(100'000), bound);
        ASSERT_TRUE(cut) << bound;
        EXPECT_TRUE(cut->too_deep) << bound;
        // The message is one chain of first members: "args", "a", then arrays in arrays.
        int depth = 0;
        // Keys are sorted, so the first member of the message is args and not cmd. With bound 2
        // the walk visits the message and the args object, then meets null in place of the first
        // array and stops.
        for (const nlohmann::json* at = &cut->value; at->is_structured(); ++depth) {
            ASSERT_LT(depth, bound) << "a level past the bound was built";
            // An empty container has no first element to step into, and calling front() on one is
            // undefined.
            if (at->empty()) break;
            at = at->is_object() ? &at->begin().value() : &at->front();
        }
    }
    // Members after a value that is too deep still read, and so do values beside it.
    auto after = read_bounded_json(R"({"args":[[[1]],2],"cmd":"x"})", 2);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->too_deep);
    EXPECT_EQ(after->value.dump(), R"({"args":[null,2],"cmd":"x"})");
    // Within the bound the value is the one nlohmann reads, a repeated key keeping its last value.
    for (const std::string text : {R"({"a":[1,2.5,"t",true,null,{"b":{}}],"a2":{"k":1,"k":2}})", "[]", "7", "\"s\""}) {
        auto read = read_bounded_json(text, kMaxArgumentDepth);
        ASSERT_TRUE(read) << text;
        EXPECT_FALSE(read->too_deep);
        EXPECT_EQ(read->value, nlohmann::json::parse(text)) << text;
    }
    // There is one closing bracket too few. The syntax is checked to the end even where values are
    // no longer built, so this gives no result instead of one marked too deep.
    EXPECT_FALSE(read_bounded_json(std::string(200'000, '[') + "1" + std::string(199'999, ']'), 4))
        << "an unclosed value past the bound is still no JSON";
    EXPECT_FALSE(read_bounded_json(message(3) + ",", kMaxArgumentDepth));
    EXPECT_FALSE(read_bounded_json("", kMaxArgumentDepth));
}

TEST(CommandTable, HoldsEightyFiveNamesOfTheirOwnLengths) {
    const auto table = command_table();
    ASSERT_EQ(table.size(), 85u);
    // A repeated name would make this set smaller than the table, which the size check after the
    // loop would catch.
    std::set<std::string_view> names;
    std::vector<std::string_view> at_once;
    for (const auto& row : table) {
        names.insert(row.name);
        // Names run from 8 to 26 characters, with none of 24 or 25. A new command whose name has
        // another length fails here until these limits are changed.
        EXPECT_GE(row.name.size(), 8u) << row.name;
        EXPECT_LE(row.name.size(), 26u) << row.name;
        EXPECT_NE(row.name.size(), 24u) << row.name;
        EXPECT_NE(row.name.size(), 25u) << row.name;
        // The addresses are compared, so the lookup must give back the row of this very table and
        // not a copy.
        EXPECT_EQ(find_command(row.name), &row);
        if (row.runs == Runs::AtOnce) at_once.push_back(row.name);
    }
    EXPECT_EQ(names.size(), 85u);
    // The list is compared in table order, so moving one of these rows past another fails as well.
    // The remaining 78 rows are not marked AtOnce.
    EXPECT_EQ(at_once, (std::vector<std::string_view>{"assistant_chat_cancel", "core_version", "history_input_config",
                                                      "map_imagery", "map_service", "open_legal_page", "open_web_page"}));
}

}  // namespace
}  // namespace velmora::app
