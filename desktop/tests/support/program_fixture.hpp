#pragma once
// The program's road from the page to the library, for end-to-end command tests: a fresh
// temporary tree, the real set-up step (which opens "library.sqlite" in the application data
// folder), and calls sent through the dispatcher as the page sends them. A test fixture
// derives from it, adds its commands to `dispatcher` and calls `start` in its constructor
// once its own members (a log capture, a fake peer) exist.
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "program/library_store.hpp"
#include "program/setup.hpp"
#include "media/media_roots.hpp"
#include "paths/app_dirs.hpp"
#include "platform/system_clock.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

class ProgramFixture : public ::testing::Test {
protected:
    // Runs the set-up step on the fresh tree and makes the dispatcher.
    void start() {
        dirs.bundle_id = "app.velmora.desktop";
        dirs.home = t / "home";
        dirs.app_data = t / "data/app.velmora.desktop";
        dirs.app_config = t / "config/app.velmora.desktop";
        std::filesystem::create_directories(*dirs.home);
        shared = app::make_shared_values(app::AppHandle{events, dialogs, main_thread, windows, opener, clock},
                                         std::make_shared<media::MediaRoots>(), std::nullopt);
        program::SetupEnvironment env{dirs, windows, dialogs, events, input, runner, [](int) { FAIL() << "exit"; }};
        input.accept = false;
        EXPECT_TRUE(program::run_setup(env, program::library_store_services([] { return std::int64_t{0}; }),
                                       program::SetupInputs{*shared, std::nullopt, false, false}));
        dispatcher.emplace(*shared, runner);
    }

    // The answer as the page receives it: the value, or the failure's text.
    std::expected<nlohmann::json, std::string> call(const std::string& name,
                                                    const nlohmann::json& args = nlohmann::json::object()) {
        std::optional<app::Answer> got;
        app::Call c;
        c.name = name;
        c.args_json = args.dump();
        c.respond = [&](app::Answer a) { got = std::move(a); };
        EXPECT_TRUE(dispatcher->dispatch(c)) << name;
        EXPECT_TRUE(got) << name;
        if (!got) return std::unexpected(std::string("no answer"));
        last_text = got->json;
        nlohmann::json value = nlohmann::json::parse(got->json);
        if (!got->ok) return std::unexpected(value.get<std::string>());
        return value;
    }

    TempDir t;
    paths::AppDirs dirs;
    FakeEvents events;
    FakeDialogs dialogs;
    FakeWindows windows;
    FakeInput input;
    InlineRunner runner;
    platform::SystemClock clock;
    struct NoMain final : platform::MainThread {
        bool is_main_thread() const override { return true; }
        void post(std::function<void()> work) override { work(); }
    } main_thread;
    struct NoOpener final : platform::Opener {
        std::expected<void, std::string> open_url(const std::string&) override { return {}; }
    } opener;
    std::shared_ptr<app::SharedValues> shared;
    std::optional<app::Dispatcher> dispatcher;
    std::string last_text;  // the JSON text of the last answer
};

}  // namespace velmora::testing
