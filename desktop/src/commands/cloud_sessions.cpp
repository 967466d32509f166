#include "commands/cloud_sessions.hpp"

#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "app/dispatcher.hpp"
#include "app/shared_values.hpp"
#include "auth/cloud_state.hpp"
#include "commands/take.hpp"
#include "desktop_log.hpp"
#include "library/file_rule.hpp"
#include "paths/volumes.hpp"
#include "platform/interfaces.hpp"
#include "sync/hidden_sessions.hpp"
#include "sync/sessions_not_here.hpp"

namespace velmora::commands::cloud_sessions {
namespace {

using app::CommandResult;
using app::Invocation;

std::string args_error(std::string_view key, std::string_view command, const std::string& inner) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + inner;
}

}  // namespace

std::expected<void, std::string> show_hidden_cloud_sessions(app::AppLibrary& lib,
                                                            const std::optional<std::vector<std::string>>& ids) {
    if (!ids) return sync_sessions_down::show_hidden_cloud_sessions_impl(lib);
    return sync_sessions_down::show_cloud_sessions_impl(lib, *ids);
}

std::expected<std::map<std::string, std::uint64_t>, std::string> decode_sizes(const nlohmann::json* value) {
    std::map<std::string, std::uint64_t> out;
    if (!value || value->is_null()) return out;
    if (!value->is_object()) return std::unexpected(app::detail::invalid_type(*value, "a map"));
    for (const auto& [key, v] : value->items()) {
        if (v.is_number_unsigned()) out[key] = v.get<std::uint64_t>();
        else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) out[key] = static_cast<std::uint64_t>(v.get<std::int64_t>());
        else if (v.is_number_integer())
            return std::unexpected("invalid value: " + app::detail::describe_unexpected(v) + ", expected u64");
        else return std::unexpected(app::detail::invalid_type(v, "u64"));
    }
    return out;
}

sync_sessions_down::DownloadServices program_services(app::TaskRunner& runner) {
    sync_sessions_down::DownloadServices services;
    services.runner = &runner;
    return services;
}

void cancel_cloud_download(app::CloudDownloadControl& control) {
    control.stop.store(true);
    desktop_log::info(kLogTarget, "the cloud download was asked to stop");
}

void add_cloud_session_commands(app::Dispatcher& d, sync_sessions_down::DownloadServices services) {
    if (!services.probe) services.probe = [](const std::filesystem::path& p) { return paths::free_bytes(p); };
    d.add("cloud_sessions_not_here", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(cloud, inv.shell<auth::CloudState>("state"));
        VELMORA_TAKE(track, inv.arg<std::optional<std::string>>("trackQuery"));
        VELMORA_TAKE(from, inv.arg<std::optional<std::string>>("dateFrom"));
        VELMORA_TAKE(to, inv.arg<std::optional<std::string>>("dateTo"));
        auto list = sync_sessions_down::not_here_with_page_cap(*lib, *cloud, track, from, to, sync_sessions_down::kPageCap);
        if (!list) return std::unexpected(list.error());
        return list->to_value();
    });

    d.add("hide_cloud_session", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(id, inv.arg<std::string>("cloudId"));
        if (auto r = sync_sessions_down::hide_cloud_session_impl(*lib, id); !r) return std::unexpected(r.error());
        return nullptr;
    });

    d.add("show_hidden_cloud_sessions", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(ids, inv.arg<std::optional<std::vector<std::string>>>("cloudIds"));
        if (auto r = show_hidden_cloud_sessions(*lib, ids); !r) return std::unexpected(r.error());
        return nullptr;
    });

    d.add("download_cloud_sessions", [services](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(cloud, inv.shell<auth::CloudState>("state"));
        VELMORA_TAKE(control, inv.shell<app::CloudDownloadControl>("downloadControl"));
        VELMORA_TAKE(ids, inv.arg<std::vector<std::string>>("ids"));
        // The sizes need the numbers as written ("12.0" is refused), which the raw text keeps.
        std::map<std::string, std::uint64_t> sizes;
        {
            const auto raw = nlohmann::json::parse(inv.raw_args().empty() ? "{}" : inv.raw_args(), nullptr, false);
            const nlohmann::json* value = raw.is_object() && raw.contains("sizes") ? &raw["sizes"] : nullptr;
            auto decoded = decode_sizes(value);
            if (!decoded) return std::unexpected(args_error("sizes", inv.command(), decoded.error()));
            sizes = std::move(*decoded);
        }
        const auto snapshot = paths->snapshot();
        if (auto r = commands::library::ensure_reachable(snapshot); !r) return std::unexpected(r.error());
        if (auto r = ::velmora::library::file_rule::check(snapshot.library_dir); !r) return std::unexpected(r.error());
        desktop_log::info(kLogTarget, "downloading sessions from the cloud", {{"count", ids.size()}});
        auto events = &app->events;
        const sync_sessions_down::ProgressSink sink = [events](const sync_sessions_down::CloudDownloadProgress& p) {
            (void)events->emit(kProgressEvent, p.to_value().dump());
        };
        auto answer = sync_sessions_down::download_pass(*lib, *cloud, *control, ids, sizes,
                                                        snapshot.library_dir / ".staging", snapshot.sessions_dir,
                                                        services, sink);
        if (!answer) return std::unexpected(answer.error());
        return answer->report.to_value();
    });

    d.add("cancel_cloud_download", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(control, inv.shell<app::CloudDownloadControl>("downloadControl"));
        cancel_cloud_download(*control);
        return nullptr;
    });
}

}  // namespace velmora::commands::cloud_sessions
