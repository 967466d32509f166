/*
 * Relays one assistant chat between the front end and the cloud. run_chat registers the request,
 * checks the sign-in, has the page context translated to cloud ids, posts the messages and passes
 * the answer's bytes to the sink as they arrive. The stream handlers share run_chat's local
 * variables, above all the status, the deadline and the end reason, and the code after the stream
 * reads these to choose the closing event. The command at the end decodes the arguments and ties
 * the sink to the caller's channel.
 */
#include "commands/assistant_chat.hpp"

#include <future>

#include <nlohmann/json.hpp>

#include "app/build_info.hpp"
#include "app/command.hpp"
#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/shared_values.hpp"
#include "base/json_text.hpp"
#include "base/text.hpp"
#include "clock/cloud_clock.hpp"
#include "cloud/cloud_call.hpp"
#include "http/http_stream.hpp"
#include "commands/common/take.hpp"
#include "log/desktop_log.hpp"
#include "library/journal/revisions.hpp"
#include "library/store/library.hpp"
#include "seam/cloud_routes.hpp"
#include "server/server_check.hpp"
#include "status/cloud_reachability.hpp"
#include "sync/cloud_client.hpp"

namespace velmora::commands::assistant {
namespace {

// An error answer is read for its sentence only.
constexpr std::size_t kErrorBodyCap = 65'536;

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using library::journal::CloudLink;

// An absent value writes nothing, not even a null; first tells whether a comma is due, so it must
// be shared by all calls for one object.
void put(std::string& out, bool& first, std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    if (!first) out += ',';
    first = false;
    json_text::append_string(out, key);
    out += ':';
    json_text::append_string(out, *v);
}

// Failed is the default kind, so each plain "return {}" in the job below reports a failure.
struct ContextJob {
    enum class Kind { Context, NotSynced, Failed } kind = Kind::Failed;
    std::optional<PageContext> context;
};

// The context step on the blocking pool under the library lock: a library error, a poisoned
// lock or a job that broke off all mean the chat cannot be served.
ContextJob cloud_context_job(const ChatServices& s, const library::journal::Scope& scope,
                             const std::optional<PageContext>& context) {
    auto run = [&]() -> ContextJob {
        if (!s.lib) return {};
        try {
            auto guard = s.lib->lock();
            if (!guard || !**guard) return {};
            auto got = cloud_context((**guard)->connection(), scope, context);
            if (!got) {
                desktop_log::warn(kLogTarget, "the assistant could not read the library", {{"error", got.error()}});
                return {};
            }
            if (std::holds_alternative<NotSynced>(*got)) return {ContextJob::Kind::NotSynced, std::nullopt};
            return {ContextJob::Kind::Context, std::get<std::optional<PageContext>>(*got)};
        } catch (...) {
            return {};
        }
    };
    // Without a runner the job runs on the calling thread.
    if (!s.runner) return run();
    std::promise<ContextJob> promise;
    auto future = promise.get_future();
    // The lambda holds references to this frame, which stays alive because future.get() blocks
    // until the value is set. run catches its own exceptions, so set_value is reached once the job
    // runs.
    s.runner->spawn_blocking([&] { promise.set_value(run()); });
    return future.get();
}

// One message "hi" from "user" without a context gives
// {"messages":[{"role":"user","content":"hi"}],"context":null}. Strings go through append_string
// so that quotes and control characters come out escaped.
std::string request_body(const ChatRequest& request, const std::optional<PageContext>& context) {
    std::string out = "{\"messages\":[";
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        if (i) out += ',';
        out += "{\"role\":";
        json_text::append_string(out, request.messages[i].role);
        out += ",\"content\":";
        json_text::append_string(out, request.messages[i].content);
        out += '}';
    }
    out += "],\"context\":";
    out += context ? context_text(*context) : "null";
    out += '}';
    return out;
}

}  // namespace

std::string context_text(const PageContext& context) {
    std::string out = "{";
    bool first = true;
    put(out, first, "session_id", context.session_id);
    put(out, first, "lap_id", context.lap_id);
    put(out, first, "track_id", context.track_id);
    put(out, first, "track_name", context.track_name);
    put(out, first, "session_name", context.session_name);
    out += '}';
    return out;
}

// Replaces local session and lap ids by their cloud ids; the track fields and the session name
// pass through as given. An empty optional, NotSynced and an error are three different outcomes:
// no context was given, the session has no cloud id yet, or the library could not be read.
std::expected<ContextOutcome, std::string> cloud_context(library::db::Connection& conn,
                                                         const library::journal::Scope& scope,
                                                         const std::optional<PageContext>& context) {
    if (!context) return ContextOutcome{std::optional<PageContext>{}};
    PageContext out;
    out.track_id = context->track_id;
    out.track_name = context->track_name;
    out.session_name = context->session_name;
    // The lap is tried first because it leads to its own session: when it is linked, that
    // session's cloud id is used and the given session_id is not looked at.
    if (context->lap_id) {
        auto link = library::journal::lap_session_in_cloud(conn, *context->lap_id);
        if (!link) return std::unexpected(link.error().text());
        if (link->kind == CloudLink::Kind::NoCloudId) return ContextOutcome{NotSynced{}};
        if (link->kind == CloudLink::Kind::Linked) {
            auto lap = library::journal::cloud_lap_id(conn, scope, link->cloud_id, link->session_id, *context->lap_id);
            if (!lap) return std::unexpected(lap.error().text());
            out.session_id = link->cloud_id;
            out.lap_id = *lap;
            return ContextOutcome{std::optional<PageContext>{out}};
        }
    }
    // Reached without a lap, or with one whose lookup gave neither a link nor NoCloudId. The lap
    // is then left out, and a session that is not linked either is left out the same way.
    if (context->session_id) {
        auto link = library::journal::session_in_cloud(conn, *context->session_id);
        if (!link) return std::unexpected(link.error().text());
        if (link->kind == CloudLink::Kind::NoCloudId) return ContextOutcome{NotSynced{}};
        if (link->kind == CloudLink::Kind::Linked) out.session_id = link->cloud_id;
    }
    return ContextOutcome{std::optional<PageContext>{out}};
}

std::optional<std::string> cloud_sentence(const std::string& body) {
    // The false turns exceptions off: text that is not JSON gives a discarded value, which is no
    // object and so ends at the next check.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto it = parsed.find("error");
    if (it == parsed.end() || !it->is_string() || text::trim(it->get<std::string>()).empty()) return std::nullopt;
    return it->get<std::string>();
}

// Ends a chat with an error event followed by an end event. The message goes out with the code
// "cloud" alone; with other codes it is dropped. When the sink refuses the error, the end event is
// not tried.
void send_failure(const ChatSink& sink, std::string_view code, const std::optional<std::string>& message) {
    Json error = Json::object();
    error["kind"] = "error";
    error["code"] = code;
    if (code == "cloud" && message) error["message"] = *message;
    if (sink(error)) sink(Json{{"kind", "end"}});
}

void run_chat(const ChatServices& s, const ChatRequest& request, const ChatSink& sink) {
    const auto notice = s.chats.start(request.request_id);
    // No notice means the chat was not started, and nothing is sent to the sink.
    if (!notice) return;
    // Declared after the check above, so finish runs on each later return but not for an id whose
    // start was refused.
    struct Finish {
        app::AssistantChats& chats;
        const std::string& id;
        ~Finish() { chats.finish(id); }
    } finish{s.chats, request.request_id};

    const auto session = s.cloud ? s.cloud->active_session() : std::nullopt;
    if (!session) {
        // Tells a sign-in that ran out from one that was never there, so that the page can say
        // which.
        const bool expired = s.cloud && s.cloud->snapshot().first == auth::AuthState::expired;
        send_failure(sink, expired ? "sign_in_expired" : "not_signed_in");
        return;
    }
    const auto scope = library::journal::Scope::make(session->base_url, session->user_id);
    const auto context = cloud_context_job(s, scope, request.context);
    if (context.kind == ContextJob::Kind::NotSynced) return send_failure(sink, "not_synced");
    if (context.kind == ContextJob::Kind::Failed) return send_failure(sink, "unavailable");

    http::HttpRequest http;
    http.method = "POST";
    http.url = cloud::cloud_url(session->base_url, "/assistant/chat");
    http.headers = {{"Authorization", "Bearer " + session->token},
                    {std::string(cloud::kVersionHeader), std::string(app::kAppVersion)},
                    {"Accept", "text/event-stream"},
                    {"Content-Type", "application/json"}};
    http.body = request_body(request, context.context);

    // A cancel that came while the library was being read ends the chat before anything is sent.
    if (notice->take()) return;
    // True means the request is still held after the wait; the page sees that as a missing
    // connection.
    if (server_check::Runtime::process().wait_ready(http.url)) {
        desktop_log::info(kLogTarget, server_check::kHeld);
        return send_failure(sink, "no_connection");
    }

    enum class End { None, Cancelled, Refused, IdleHeaders, IdleBody };
    End end_reason = End::None;
    int status = 0;
    std::string error_body;
    // The deadline is a gap, not a total: headers and each piece of data push it forward, so a
    // long answer may run on as long as it keeps coming.
    auto deadline = Clock::now() + s.idle_gap;
    http::StreamHandlers handlers;
    handlers.on_headers = [&](int st, const http::Headers& headers, std::optional<std::uint64_t>) {
        status::mark_cloud_answered();
        clock::note_answer(headers);
        status = st;
        deadline = Clock::now() + s.idle_gap;
        // A 401 needs no body, so the transfer stops here; the status is already stored for the
        // check after the stream.
        return st != 401;
    };
    handlers.on_data = [&](std::string_view piece) {
        deadline = Clock::now() + s.idle_gap;
        // An error answer is gathered here and not relayed, so the page does not get its bytes as
        // assistant text.
        if (status < 200 || status > 299) {
            // Only a sentence is read out of it.
            if (error_body.size() + piece.size() > kErrorBodyCap) return false;
            error_body.append(piece);
            return true;
        }
        if (notice->take()) {
            end_reason = End::Cancelled;
            return false;
        }
        Json data = Json::array();
        // The bytes go as numbers because a piece may end inside a UTF-8 character: "é" is sent as
        // 195, 169, even across two messages. Unsigned char keeps them from turning negative.
        for (unsigned char c : piece) data.push_back(static_cast<int>(c));
        Json message = Json::object();
        message["kind"] = "bytes";
        message["data"] = std::move(data);
        // A sink that refuses a message has nobody left to read, so the transfer is given up.
        if (!sink(message)) {
            end_reason = End::Refused;
            return false;
        }
        return true;
    };
    handlers.should_stop = [&] {
        // A cancel that is already there wins over an answer that is also ready.
        if (notice->take()) {
            end_reason = End::Cancelled;
            return true;
        }
        if (Clock::now() >= deadline) {
            // The status stays 0 until headers arrive, which tells a cloud that never answered
            // from one that fell silent midway.
            end_reason = status == 0 ? End::IdleHeaders : End::IdleBody;
            return true;
        }
        return false;
    };
    http::ClientOptions options{sync::kPassConnect, sync::kPassTotal};
    // The relayed answer comes at the pace the assistant writes it, far below the floor of a
    // cloud that sends what it holds; the idle gap above ends a silent one.
    options.stall_floor = 1;
    options.stall_limit = s.stall_limit;
    const auto end = http::perform_stream(options, http, handlers);

    // A cancelled or refused chat gets no closing event. This comes first, because a stopped
    // transfer could otherwise be taken for a broken one below.
    if (end_reason == End::Cancelled || end_reason == End::Refused) return;
    // From here the order matters: no headers, then a refused sign-in, then other error statuses,
    // and last a good status whose body did not finish.
    if (status == 0) {
        if (end_reason == End::IdleHeaders) {
            desktop_log::info(kLogTarget, "the assistant chat got no headers within the idle gap");
        } else {
            desktop_log::info(kLogTarget, "the assistant chat got no answer from the cloud",
                              {{"error", end.failure ? sync::transport_error_message(*end.failure) : std::string()}});
        }
        return send_failure(sink, "no_connection");
    }
    if (status == 401) {
        desktop_log::info(kLogTarget, "the cloud refused the sign-in on the assistant chat");
        // s.cloud is not null here, since a session could only have come from it. The session is
        // passed along to say which sign-in the cloud refused.
        seam::cloud::expire(s.lib, *s.cloud, *session);
        return send_failure(sink, "sign_in_expired");
    }
    if (status < 200 || status > 299) {
        desktop_log::info(kLogTarget, "the cloud answered the assistant chat with an error", {{"status", status}});
        // A body that broke off or fell silent counts as empty.
        const auto sentence = cloud_sentence(end.failure || end_reason != End::None ? std::string() : error_body);
        if (sentence) return send_failure(sink, "cloud", sentence);
        return send_failure(sink, "unavailable");
    }
    // The silence is checked before the general failure so that the log names the idle gap as the
    // cause.
    if (end_reason == End::IdleBody) {
        desktop_log::info(kLogTarget, "the assistant answer sent nothing within the idle gap");
        return send_failure(sink, "no_connection");
    }
    if (end.failure) {
        desktop_log::info(kLogTarget, "the assistant answer broke off",
                          {{"error", sync::transport_error_message(*end.failure)}});
        return send_failure(sink, "no_connection");
    }
    // Sent alone after a complete answer; a failure puts an error event in front of it.
    sink(Json{{"kind", "end"}});
}

namespace {

// The two members read from the call's own text, where a key given twice is still there.
struct MessagesArg {
    // Stays empty when the call's text has no such member, because it is described as defaulted.
    std::vector<ChatMessage> messages;
};
constexpr auto describe_record(record_codec::Tag<MessagesArg>) {
    using namespace record_codec;
    return record("MessagesArg", defaulted<&MessagesArg::messages>("messages"));
}
struct ContextArg {
    std::optional<PageContext> context;
};
constexpr auto describe_record(record_codec::Tag<ContextArg>) {
    using namespace record_codec;
    return record("ContextArg", optional<&ContextArg::context>("context"));
}

}  // namespace

// Only problems with the arguments or the chat registry come back as the command's own error. What
// goes wrong inside run_chat reaches the page through the channel, and the command then answers
// null.
void add_assistant_chat_command(app::Dispatcher& d, app::TaskRunner* runner) {
    d.add("assistant_chat", [runner](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(chats, inv.shell<app::AssistantChats>("chats"));
        VELMORA_TAKE(request_id, inv.arg<std::string>("requestId"));
        VELMORA_TAKE(raw_messages, inv.arg<nlohmann::json>("messages"));
        auto wrap = [&](std::string_view key, const std::string& inner) {
            return "invalid args `" + std::string(key) + "` for command `assistant_chat`: " + inner;
        };
        // Empty raw text is read as "{}", since an empty string is not valid JSON. The messages
        // and the context are decoded apart so that an error can name its argument.
        auto messages = record_codec::from_text<MessagesArg>(inv.raw_args().empty() ? "{}" : inv.raw_args());
        if (!messages) return std::unexpected(wrap("messages", messages.error().message));
        (void)raw_messages;
        auto context = record_codec::from_text<ContextArg>(inv.raw_args().empty() ? "{}" : inv.raw_args());
        if (!context) return std::unexpected(wrap("context", context.error().message));
        VELMORA_TAKE(channel, inv.arg<app::Channel>("onEvent"));
        // A missing library or cloud state becomes null and is no error here: run_chat reports it
        // as "unavailable" or "not_signed_in".
        ChatServices services{inv.shell<app::AppLibrary>("lib").value_or(nullptr),
                              inv.shell<auth::CloudState>("state").value_or(nullptr), *chats, runner};
        run_chat(services, ChatRequest{request_id, std::move(messages->messages), std::move(context->context)},
                 [channel](const Json& message) { return channel.send(message); });
        return nullptr;
    });
}

}  // namespace velmora::commands::assistant
