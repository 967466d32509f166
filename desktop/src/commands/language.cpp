/*
 * Registers the commands that record the user's language choice, take note of the language the
 * front end shows, and answer the remembered choice. Only the first touches the library: it writes
 * under the library lock, with the signed-in cloud account if there is one. The other two work on
 * process-wide values in the language module.
 */
#include "commands/language.hpp"

#include <chrono>

#include "account/language.hpp"
#include "app/dispatcher.hpp"
#include "app/shared_values.hpp"
#include "auth/cloud_state.hpp"
#include "commands/common/take.hpp"
#include "library/store/library.hpp"

namespace velmora::commands::language {

namespace lang = ::velmora::language;

void add_language_commands(app::Dispatcher& d) {
    d.add("choose_language", [](app::Invocation& inv) -> app::CommandResult {
        // Read before the lock is taken, so waiting for the library does not make the choice look
        // later than it was.
        const auto now = UtcTime::from_unix_ns(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count());
        VELMORA_TAKE(code, inv.arg<std::string>("language"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        // Unlike the library, the cloud state may be missing: the choice then goes on without an
        // account.
        auto cloud = inv.shell<auth::CloudState>("cloud");
        std::expected<bool, std::string> changed;
        {
            auto guard = lib->lock();
            if (!guard || !**guard) return std::unexpected(std::string("library lock"));
            std::optional<lang::Account> account;
            if (cloud) {
                if (auto session = (*cloud)->snapshot().second) account = lang::Account{session->base_url, session->user_id};
            }
            changed = lang::choose((**guard)->connection(), code, account, now);
        }
        if (!changed) return std::unexpected(changed.error());
        // Runs after the lock is released, and only for a real change, so repeating the same
        // choice keeps the caches.
        if (*changed && cloud) (*cloud)->forget_language_caches();
        return nlohmann::ordered_json(*changed);
    });

    d.add("report_language", [](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(code, inv.arg<std::string>("language"));
        // Checked before the set, so an unsupported code leaves the earlier request language in
        // place.
        if (!lang::is_supported(code)) return std::unexpected("unsupported language: " + code);
        lang::set_request_language(code);
        return nullptr;
    });

    d.add("language_state", [](app::Invocation&) -> app::CommandResult {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        const auto choice = lang::remembered_choice();
        // The key is present in both cases; with no choice made the answer is {"choice": null}.
        out["choice"] = choice ? nlohmann::ordered_json(*choice) : nlohmann::ordered_json(nullptr);
        return out;
    });
}

}  // namespace velmora::commands::language
