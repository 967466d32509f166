#pragma once
// The assistant chat: the conversation and the page's context (in cloud ids) go to the cloud,
// and its answer stream is relayed to the page chunk by chunk as it arrives, raw bytes and
// all (a chunk may end inside a UTF-8 character; the page joins them). A chat ends with
// "end", with "error" then "end", or silently after a cancel.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "base/record_codec.hpp"
#include "http/http_client.hpp"
#include "commands/argument_records.hpp"
#include "app/assistant_chats.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::app {
class Dispatcher;
class TaskRunner;
}  // namespace velmora::app

namespace velmora::commands::assistant {

inline constexpr std::string_view kLogTarget = "velmora_desktop::commands::assistant";

// The conversation and the page context are the argument records' own.
using records::ChatMessage;
using records::PageContext;

// The context as the cloud takes it: absent members are left out.
std::string context_text(const PageContext& context);

struct NotSynced {};
using ContextOutcome = std::variant<std::optional<PageContext>, NotSynced>;

std::expected<ContextOutcome, std::string> cloud_context(library::db::Connection& conn,
                                                         const library::journal::Scope& scope,
                                                         const std::optional<PageContext>& context);
// The cloud's "error" sentence of an error answer, when it has a non-blank one.
std::optional<std::string> cloud_sentence(const std::string& body);

// One message to the page; false when the page no longer takes them.
using ChatSink = std::function<bool(const nlohmann::ordered_json& message)>;

struct ChatRequest {
    std::string request_id;
    std::vector<ChatMessage> messages;
    std::optional<PageContext> context;
};

struct ChatServices {
    std::shared_ptr<app::AppLibrary> lib;  // none: the context cannot be read
    std::shared_ptr<auth::CloudState> cloud;
    app::AssistantChats& chats;
    app::TaskRunner* runner = nullptr;  // its blocking pool reads the context; none: inline
    std::chrono::milliseconds idle_gap{60'000};
    // How long the relayed answer may move fewer bytes than its floor before it is ended;
    // the tests make it short.
    std::chrono::seconds stall_limit = http::kStallLimit;
};

void send_failure(const ChatSink& sink, std::string_view code, const std::optional<std::string>& message = {});
void run_chat(const ChatServices& services, const ChatRequest& request, const ChatSink& sink);

// Decodes `messages` and `context` from the call's raw text too, where a key given twice is
// an error.
void add_assistant_chat_command(app::Dispatcher& dispatcher, app::TaskRunner* runner = nullptr);

}  // namespace velmora::commands::assistant
