/*
 * Registers the logger commands with the dispatcher, each as a lambda that reads its arguments and
 * shared app state from the invocation, calls the matching function in devices and turns the
 * result into JSON or an error. Replaceable services are settled once at registration and captured
 * by the lambdas that need them. The download and its stop command run as separate invocations and
 * meet only in the shared download control.
 */
#include "commands/device_rows.hpp"

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "commands/common/take.hpp"
#include "paths/volumes.hpp"

namespace velmora::commands {
namespace {

using app::CommandResult;
using app::Invocation;
using Json = nlohmann::ordered_json;

// Keeps the order of the items, and an empty vector gives an empty array, not null.
template <typename T>
Json list_json(const std::vector<T>& items) {
    Json list = Json::array();
    for (const auto& i : items) list.push_back(i.to_value());
    return list;
}

}  // namespace

// The network hooks and the probe are copied into the handlers, but core is captured as a bare
// pointer and runner by reference, so both have to live as long as the handlers can be called.
void add_device_commands(app::Dispatcher& d, app::TaskRunner& runner, DeviceCommandServices s) {
    common::CoreLibrary* core = s.core ? s.core : &common::core_library();
    const library::FreeSpaceProbe probe =
        s.free_space ? s.free_space : library::FreeSpaceProbe([](const auto& p) { return paths::free_bytes(p); });
    const devices::LoggerNetwork network = s.network;

    d.add("discover_devices", [network](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(timeout_ms, inv.arg<std::uint64_t>("timeoutMs"));
        auto found = devices::discover_devices(timeout_ms, network);
        if (!found) return std::unexpected(found.error());
        return list_json(*found);
    });

    d.add("list_device_sessions", [network](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(ip, inv.arg<std::string>("ip"));
        VELMORA_TAKE(timeout_ms, inv.arg<std::uint64_t>("timeoutMs"));
        auto rows = devices::list_device_sessions(*lib, ip, timeout_ms, network);
        if (!rows) return std::unexpected(rows.error());
        return list_json(*rows);
    });

    d.add("download_and_import", [network, probe, core, &runner](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        // This is the same shell entry that cancel_download takes, which is how a stop request
        // reaches a download already under way.
        VELMORA_TAKE(control, inv.shell<app::DownloadControl>("downloadControl"));
        devices::DownloadArgs args;
        VELMORA_TAKE(ip, inv.arg<std::string>("ip"));
        VELMORA_TAKE(path, inv.arg<std::string>("path"));
        VELMORA_TAKE(filename, inv.arg<std::string>("filename"));
        VELMORA_TAKE(size_bytes, inv.arg<std::uint64_t>("sizeBytes"));
        VELMORA_TAKE(timeout_ms, inv.arg<std::uint64_t>("timeoutMs"));
        VELMORA_TAKE(driver, inv.arg<std::optional<std::string>>("driverName"));
        args = {ip, path, filename, size_bytes, timeout_ms, driver};
        // This local bundle is enough although the import runs on another thread, because
        // download_and_import waits for that task before it returns.
        const devices::DownloadServices services{*lib, *paths, *control, &app->events, runner, network, probe, *core};
        auto report = devices::download_and_import(services, args);
        if (!report) return std::unexpected(report.error());
        return report->to_value();
    });

    // Answers at once with null and does not wait for the download to end; the stopped download
    // reports its own result through its own invocation.
    d.add("cancel_download", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(control, inv.shell<app::DownloadControl>("downloadControl"));
        devices::cancel_download(*control);
        return nullptr;
    });
}


}  // namespace velmora::commands
