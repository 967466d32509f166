/*
 * Each fake implements one interface with plain public members: a test sets the switches, runs the
 * code under test, then reads what was recorded. Only FakeEvents locks, so the others suit tests
 * that use them from one thread. InlineRunner decides when spawned work happens, either inside the
 * spawn call or later in drain, which makes the order of the recorded calls predictable.
 */
#pragma once
// In-memory stand-ins for the platform, so the shell runs in tests without a window.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime.hpp"
#include "history_input/history_input.hpp"
#include "platform/interfaces.hpp"

namespace velmora::testing {

class FakeEvents final : public platform::EventSink {
public:
    struct Sent {
        std::string event;
        std::string payload;
    };
    std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        // A refused event is not recorded, unlike a refused channel message.
        if (refuse) return std::unexpected(std::string("the page is gone"));
        sent.push_back({std::string(event), std::move(payload)});
        return {};
    }
    bool send_channel(std::uint64_t id, std::string message) override {
        std::lock_guard lock(mutex);
        // Recorded before the answer, so a test can see the attempt even when refuse makes this
        // return false.
        channel.emplace_back(id, std::move(message));
        return !refuse;
    }
    // Guards the two lists against senders on other threads; a test that reads them while such
    // threads run must take it too.
    std::mutex mutex;
    bool refuse = false;
    std::vector<Sent> sent;
    std::vector<std::pair<std::uint64_t, std::string>> channel;
};

class FakeWindows final : public platform::WindowControl {
public:
    bool has_main = true;
    bool minimized = false, fullscreen = false, maximized = false;
    std::optional<std::string> state_error;     // every state question fails with this
    std::optional<std::string> maximize_error;
    std::vector<std::string> calls;

    // Only the label "main" can exist. The other methods ignore the label they are given.
    bool exists(std::string_view label) const override { return has_main && label == "main"; }
    std::expected<bool, std::string> is_minimized(std::string_view) const override { return answer(minimized); }
    std::expected<bool, std::string> is_fullscreen(std::string_view) const override { return answer(fullscreen); }
    std::expected<bool, std::string> is_maximized(std::string_view) const override { return answer(maximized); }
    std::expected<void, std::string> maximize(std::string_view) override {
        // Noted before the failure check, so calls lists failed attempts too. A failure leaves
        // maximized as it was.
        calls.push_back("maximize");
        if (maximize_error) return std::unexpected(*maximize_error);
        maximized = true;
        return {};
    }
    std::expected<void, std::string> unminimize(std::string_view) override {
        calls.push_back("unminimize");
        minimized = false;
        return {};
    }
    std::expected<void, std::string> focus(std::string_view) override {
        calls.push_back("focus");
        return {};
    }

private:
    // The one place where state_error takes effect, so it fails the three state questions but not
    // exists, maximize, unminimize or focus.
    std::expected<bool, std::string> answer(bool v) const {
        if (state_error) return std::unexpected(*state_error);
        return v;
    }
};

class FakeDialogs final : public platform::Dialogs {
public:
    struct Message {
        platform::MessageKind kind;
        std::string title;
        std::string message;
    };
    std::vector<Message> messages;
    // Both pickers return no choice at once, so code under test never waits for a person.
    std::optional<std::vector<std::filesystem::path>> pick_files(const platform::PickFilesOptions&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> pick_folder(const std::string&) override { return std::nullopt; }
    void show_message(platform::MessageKind kind, const std::string& title, const std::string& message) override {
        messages.push_back({kind, title, message});
    }
};

// Runs every task at once on the calling thread, or keeps them for `drain` when `hold` is set.
class InlineRunner final : public app::TaskRunner {
public:
    bool hold = false;
    std::vector<std::function<void()>> held;
    // Tasks are counted when handed over, whether they run at once or are held.
    int spawned = 0, spawned_blocking = 0;
    void spawn(std::function<void()> task) override {
        ++spawned;
        // Without hold the task has finished by the time spawn returns, so a caller must not hold
        // a lock that the task needs.
        hold ? held.push_back(std::move(task)) : task();
    }
    void spawn_blocking(std::function<void()> task) override {
        ++spawned_blocking;
        hold ? held.push_back(std::move(task)) : task();
    }
    void drain() {
        // The list is moved out first because a task may spawn another while hold is set. That one
        // lands in the fresh list and waits for the next drain, instead of growing the vector
        // being walked.
        auto tasks = std::move(held);
        held.clear();
        for (auto& t : tasks) t();
    }
};

class FakeInput final : public history_input::InputSource {
public:
    bool main_thread = true;
    bool window = true;
    bool accept = true;
    std::shared_ptr<history_input::Monitor> monitor;
    bool on_main_thread() const override { return main_thread; }
    bool main_window_exists() const override { return window; }
    bool attach(std::shared_ptr<history_input::Monitor> m, bool) override {
        // A refusal leaves the monitor of an earlier attach in place.
        if (!accept) return false;
        monitor = std::move(m);
        return true;
    }
};

}  // namespace velmora::testing
