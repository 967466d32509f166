/*
 * Registers five small commands on the dispatcher, each a lambda that returns JSON or an error.
 * Except for `core_version`, they first look up shared state by name, and a failed lookup is
 * returned as the command's error before anything else runs. Only the cancel command acts on what
 * it finds; the others just report values.
 */
#include "program/inline_commands.hpp"

#include "app/dispatcher.hpp"
#include "app/assistant_chats.hpp"
#include "history_input/history_input.hpp"
#include "base/version.hpp"

namespace velmora::program {

void add_inline_commands(app::Dispatcher& d) {
    // The core library's version, not the application's release (that is `app_version`).
    d.add("core_version", [](app::Invocation&) -> app::CommandResult { return nlohmann::ordered_json(std::string(velmora::kVersion)); });

    d.add("map_imagery", [](app::Invocation& inv) -> app::CommandResult {
        auto state = inv.shell<app::MapImagery>("state");
        if (!state) return std::unexpected(state.error());
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        // A missing year is sent as JSON null, so the page finds the field in either case.
        out["pnoa_year"] = (*state)->pnoa_year ? nlohmann::ordered_json(*(*state)->pnoa_year) : nlohmann::ordered_json(nullptr);
        return out;
    });

    // The page reads the map key here rather than over the network; an empty key is no key.
    d.add("map_service", [](app::Invocation& inv) -> app::CommandResult {
        auto state = inv.shell<app::MapImagery>("state");
        if (!state) return std::unexpected(state.error());
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["key"] = (*state)->map_key;
        return out;
    });

    d.add("history_input_config", [](app::Invocation& inv) -> app::CommandResult {
        auto state = inv.shell<app::HistoryInputState>("state");
        if (!state) return std::unexpected(state.error());
        const auto config = history_input::history_input_config(**state);
        nlohmann::ordered_json out;
        out["native_steps"] = config.native_steps;
        out["log_input"] = config.log_input;
        return out;
    });

    d.add("assistant_chat_cancel", [](app::Invocation& inv) -> app::CommandResult {
        auto chats = inv.shell<app::AssistantChats>("chats");
        if (!chats) return std::unexpected(chats.error());
        // Read before any chat is touched: a call without a usable `requestId` gets the argument's
        // error and cancels nothing.
        auto id = inv.arg<std::string>("requestId");
        if (!id) return std::unexpected(id.error());
        (*chats)->cancel(*id);
        // Success is JSON null and does not tell whether a chat with that id was running.
        return nullptr;
    });
}

}  // namespace velmora::program
