/*
 * Registers the command that records the user's display formats and the one that reads the formats
 * in force. A choice goes through the library connection under the library lock, together with the
 * signed-in cloud account if there is one, and is announced as an event only when it changed
 * something. Reading uses the process-wide copy and takes no library lock here.
 */
#include "commands/formats.hpp"

#include "account/display_formats.hpp"
#include "app/dispatcher.hpp"
#include "app/shared_values.hpp"
#include "auth/cloud_state.hpp"
#include "clock/cloud_clock.hpp"
#include "commands/common/take.hpp"
#include "library/store/library.hpp"

namespace velmora::commands::formats {

namespace fmt_ = ::velmora::account;

void add_formats_commands(app::Dispatcher& d) {
    d.add("choose_formats", [](app::Invocation& inv) -> app::CommandResult {
        // The reading comes first: the choice's time is when the user made it.
        const auto reading = ::velmora::clock::reading();
        VELMORA_TAKE(date, inv.arg<std::optional<std::string>>("dateFormat"));
        VELMORA_TAKE(time, inv.arg<std::optional<std::string>>("timeFormat"));
        VELMORA_TAKE(pressure, inv.arg<std::optional<std::string>>("pressureUnit"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        std::expected<bool, std::string> changed;
        {
            auto guard = lib->lock();
            // Covers both a failed lock and a lock that holds no open library.
            if (!guard || !**guard) return std::unexpected(std::string("library lock"));
            std::optional<fmt_::Account> account;
            if (auto cloud = inv.shell<auth::CloudState>("cloud")) {
                // Signed out, the account stays empty and the choice is still passed on.
                if (auto session = (*cloud)->snapshot().second) account = fmt_::Account{session->base_url, session->user_id};
            }
            changed = fmt_::choose_fields((**guard)->connection(), fmt_::Choice{date, time, pressure}, account, reading);
        }
        if (!changed) return std::unexpected(changed.error());
        // The guard's block has ended, so a handler of this event can take the library lock
        // without waiting for this command.
        if (*changed) fmt_::FormatsCopy::process().emit_changed(app->events);
        return nlohmann::ordered_json(*changed);
    });

    d.add("formats_state", [](app::Invocation&) -> app::CommandResult {
        return fmt_::FormatsCopy::process().read().to_json();
    });
}

}  // namespace velmora::commands::formats
