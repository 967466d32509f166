/*
 * Takes each call from the page and sees to its answer. `route_call` picks the road by the prefix
 * of the name; `dispatch` finds the table row and the handler, hands the respond function to a
 * `OneAnswer`, and runs the command on the calling thread or as a spawned task. `run` parses the
 * arguments, calls the handler and turns its result into an `Answer`. The handler map has no lock,
 * so every `add` must be finished before calls are dispatched from another thread.
 */
#include "app/dispatcher.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "app/runtime.hpp"
#include "app/shell_operations.hpp"
#include "log/desktop_log.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view kTarget = "velmora_desktop";

// `dump` throws when a string in the result is not valid UTF-8. That becomes a failed answer here,
// and its text goes through `json_string`, which does not throw on bad bytes.
Answer to_answer(const CommandResult& r) {
    if (!r) return {false, json_string(r.error())};
    try {
        return {true, r->dump()};
    } catch (const nlohmann::ordered_json::exception& e) {
        return {false, json_string(e.what())};
    }
}

}  // namespace

// Holds the page's answer handle: the first answer goes through, later ones are dropped, and
// a call dropped without one is answered with a failure.
class OneAnswer {
public:
    OneAnswer(std::string command, std::function<void(Answer)> respond)
        : command_(std::move(command)), respond_(std::move(respond)), started_(std::chrono::steady_clock::now()) {}
    OneAnswer(const OneAnswer&) = delete;
    OneAnswer& operator=(const OneAnswer&) = delete;
    ~OneAnswer() {
        if (!done_.load()) give({false, json_string("the command " + command_ + " ended without an answer")});
    }
    void give(Answer a) {
        // The exchange claims the answer in one atomic step: of two threads that answer together,
        // one goes on and the other returns. It also keeps the destructor quiet afterwards.
        if (done_.exchange(true)) return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
        desktop_log::debug(kTarget, "command answered",
                           {{"command", command_}, {"ok", a.ok}, {"elapsed_ms", static_cast<std::int64_t>(ms.count())}});
        if (respond_) respond_(std::move(a));
    }

private:
    std::string command_;
    std::function<void(Answer)> respond_;
    std::chrono::steady_clock::time_point started_;
    std::atomic<bool> done_{false};
};

std::string json_string(std::string_view text) {
    // Bad UTF-8 is replaced instead of thrown on, because the error paths build their texts here.
    // Quotes are escaped: a"b comes out as "a\"b".
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void Dispatcher::add(std::string_view name, Handler handler) {
    if (!find_command(name)) throw std::logic_error("not a command of the table: " + std::string(name));
    // Adding the same name again replaces the earlier handler.
    handlers_.insert_or_assign(std::string(name), std::move(handler));
}

// Both false returns come before `call.respond` is moved out, so `route_call` can still answer the
// call itself.
bool Dispatcher::dispatch(Call& call) {
    const CommandRow* row = find_command(call.name);
    if (!row) return false;
    auto it = handlers_.find(call.name);
    // A row whose command is not part of this build yet is answered like an unknown name.
    if (it == handlers_.end()) return false;
    // The answer handle lives with the call from here on: a task the runtime drops unrun
    // still answers.
    auto answer = std::make_shared<OneAnswer>(call.name, std::move(call.respond));
    if (row->runs == Runs::AtOnce) {
        run(*row, it->second, std::move(call), *answer);
    } else {
        // `std::function` needs a copyable callable, so the call sits behind a shared pointer and
        // the task moves it out when it runs. The handler is copied, but `this` and `row` are
        // plain pointers: the dispatcher and the row must outlive the task.
        auto moved = std::make_shared<Call>(std::move(call));
        runner_.spawn([this, row, handler = it->second, moved, answer] { run(*row, handler, std::move(*moved), *answer); });
    }
    return true;
}

void Dispatcher::run(const CommandRow& row, const Handler& handler, Call call, OneAnswer& answer) {
    try {
        nlohmann::json args = nlohmann::json::object();
        // A call that carries bytes skips the parsing, and its handler sees an empty object as
        // arguments.
        if (!call.bytes) {
            // Arguments nested past the bound are refused like unreadable ones, before the log
            // line or a command walks them.
            auto read = read_bounded_json(call.args_json, kMaxArgumentDepth);
            if (!read || read->too_deep) {
                answer.give({false, json_string("the arguments of command " + call.name + " are not JSON")});
                return;
            }
            args = std::move(read->value);
        }
        // The arguments are copied and written out only for a line that is written.
        if (desktop_log::writes(kTarget, desktop_log::Level::Debug))
            desktop_log::debug(kTarget, "command called",
                               {{"command", call.name},
                                {"args", call.bytes ? std::string("<bytes>") : loggable_arguments(args)}});
        // `args` is moved away here, so the log line has to come first.
        Invocation inv(call.name, std::move(args), call.bytes.has_value(), shared_);
        if (!call.bytes) inv.set_raw_args(call.args_json);
        answer.give(to_answer(handler(inv)));
    } catch (const std::exception& e) {
        desktop_log::error(kTarget, "a command failed unexpectedly", {{"command", row.name}, {"error", e.what()}});
        // If the exception came out of the respond function itself, the answer is already claimed
        // and this one is dropped.
        answer.give({false, json_string("The command " + std::string(row.name) + " failed unexpectedly: " + e.what())});
    } catch (...) {
        desktop_log::error(kTarget, "a command failed unexpectedly", {{"command", row.name}, {"error", "unknown"}});
        answer.give({false, json_string("The command " + std::string(row.name) + " failed unexpectedly.")});
    }
}

// `plugins` returns true when it has taken the call and owes the answer. On false it must leave
// `respond` in place, since the last line uses it. With no `plugins` set, "shell:window.close" is
// permitted but ends as "Command shell:window.close not found".
void route_call(Dispatcher& dispatcher, const std::function<bool(Call&)>& plugins, Call call) {
    if (call.name.starts_with(kShellPrefix)) {
        if (!permitted_window_action(call.name)) {
            desktop_log::warn(kTarget, "refused a shell operation outside the page's permissions", {{"name", call.name}});
            if (call.respond) call.respond({false, json_string(shell_operation_refused(call.name))});
            return;
        }
        if (plugins && plugins(call)) return;
    } else if (call.name.starts_with("plugin:")) {
        if (plugins && plugins(call)) return;
    } else if (dispatcher.dispatch(call)) {
        return;
    }
    if (call.respond) call.respond({false, json_string(command_not_found(call.name))});
}

}  // namespace velmora::app
