#pragma once
// The five commands the dispatcher answers itself: `core_version`, `map_imagery`,
// `map_service`, `history_input_config` and `assistant_chat_cancel`.
namespace velmora::app {
class Dispatcher;
}

namespace velmora::program {

void add_inline_commands(app::Dispatcher& dispatcher);

}  // namespace velmora::program
