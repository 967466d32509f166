#include "program/inline_commands.hpp"

#include "app/dispatcher.hpp"
#include "app/assistant_chats.hpp"
#include "history_input/history_input.hpp"
#include "base/version.hpp"

namespace velmora::app {

void add_inline_commands(Dispatcher& d) {
    // The core library's version, not the application's release (that is `app_version`).
    d.add("core_version", [](Invocation&) -> CommandResult { return nlohmann::ordered_json(std::string(velmora::kVersion)); });

    d.add("map_imagery", [](Invocation& inv) -> CommandResult {
        auto state = inv.shell<MapImagery>("state");
        if (!state) return std::unexpected(state.error());
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["pnoa_year"] = (*state)->pnoa_year ? nlohmann::ordered_json(*(*state)->pnoa_year) : nlohmann::ordered_json(nullptr);
        return out;
    });

    // The page reads the map key here rather than over the network; an empty key is no key.
    d.add("map_service", [](Invocation& inv) -> CommandResult {
        auto state = inv.shell<MapImagery>("state");
        if (!state) return std::unexpected(state.error());
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["key"] = (*state)->map_key;
        return out;
    });

    d.add("history_input_config", [](Invocation& inv) -> CommandResult {
        auto state = inv.shell<HistoryInputState>("state");
        if (!state) return std::unexpected(state.error());
        const auto config = history_input::history_input_config(**state);
        nlohmann::ordered_json out;
        out["native_steps"] = config.native_steps;
        out["log_input"] = config.log_input;
        return out;
    });

    d.add("assistant_chat_cancel", [](Invocation& inv) -> CommandResult {
        auto chats = inv.shell<commands::assistant::AssistantChats>("chats");
        if (!chats) return std::unexpected(chats.error());
        auto id = inv.arg<std::string>("requestId");
        if (!id) return std::unexpected(id.error());
        (*chats)->cancel(*id);
        return nullptr;
    });
}

}  // namespace velmora::app
