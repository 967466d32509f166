/*
 * Registers the page's library, device, status and logging commands on the dispatcher. Each
 * handler draws the services and arguments it needs from the invocation, calls the function that
 * does the work, and turns its result into JSON or an error text. Defaults for the replaceable
 * services are settled once, at registration, and captured by the handlers, so they must stay
 * valid for as long as the dispatcher can run a command.
 */
#include "commands/library_rows.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "commands/devices/assignment.hpp"
#include "commands/diagnostics.hpp"
#include "commands/library/facts.hpp"
#include "commands/status.hpp"
#include "commands/common/take.hpp"
#include "media/media_roots.hpp"
#include "paths/volumes.hpp"

namespace velmora::commands {
namespace {

using app::CommandResult;
using app::Invocation;
using Json = nlohmann::ordered_json;

// Passes an error text on unchanged and converts only a value. Callers name T themselves, because
// it cannot be deduced from a lambda or function given for the std::function parameter.
template <typename T>
CommandResult answer(std::expected<T, std::string> r, const std::function<Json(const T&)>& to_json) {
    if (!r) return std::unexpected(r.error());
    return to_json(*r);
}

// For commands that have nothing to report: success is a JSON null, and only the error carries
// text.
CommandResult answer_null(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return nullptr;
}

Json reports_json(const std::vector<library::ImportReport>& reports) {
    // Starts as an array, so that no reports gives [] and not null.
    Json list = Json::array();
    for (const auto& r : reports) list.push_back(r.to_value());
    return list;
}

}  // namespace

// A service left empty in "s" gets the real one, so tests can replace just what they need. The
// handlers capture copies of the functions but plain pointers to core and reachability, whose
// owners must outlive the dispatcher.
void add_library_commands(app::Dispatcher& d, LibraryCommandServices s) {
    common::CoreLibrary* core = s.core ? s.core : &common::core_library();
    const library::FreeSpaceProbe probe =
        s.free_space ? s.free_space : library::FreeSpaceProbe([](const auto& p) { return paths::free_bytes(p); });
    const auto wall_ms = s.wall_ms ? s.wall_ms : [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // A function and not a stored value: the day is worked out at each command, so a program left
    // running past midnight UTC does not keep using yesterday.
    const auto today = [wall_ms] { return devices::utc_day(wall_ms()); };
    // The cloud sign-in state is not part of the program yet: nobody is signed in.
    const auto signed_in = s.signed_in ? s.signed_in : [] { return false; };
    auto* reachability = s.reachability ? s.reachability : &::velmora::status::CloudReachability::process();
    // Carries the same probe that import_paths uses, so a replaced free-space reading applies to
    // imports and to folder changes alike.
    const library::LibraryDirHooks dir_hooks{probe, s.library_dir_step};

    d.add("pick_files", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        return Json(library::pick_files(*app));
    });

    d.add("pick_folder", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        auto folder = library::pick_folder(*app);
        // No folder picked is a normal answer, sent as null and not as an error.
        return folder ? Json(*folder) : Json(nullptr);
    });

    d.add("import_paths", [core, probe](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(files, inv.path_list_arg("files"));
        // Optional here, while set_session_pilot requires the same argument. The argument names
        // are the page's side of the contract and must be changed on both sides together.
        VELMORA_TAKE(driver, inv.arg<std::optional<std::string>>("driverName"));
        return answer<std::vector<library::ImportReport>>(
            library::import_paths(*lib, *paths, files, driver, probe, *core), reports_json);
    });

    d.add("library_info", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        return answer<library::LibraryInfo>(library::library_info(*lib, *paths),
                                            [](const library::LibraryInfo& i) { return i.to_value(); });
    });

    d.add("list_sessions", [core](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        return answer<std::vector<common::SessionRow>>(library::list_sessions(*lib, *core), common::session_rows_json);
    });

    d.add("set_session_pilot", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(session_id, inv.arg<std::string>("sessionId"));
        VELMORA_TAKE(driver, inv.arg<std::string>("driverName"));
        return answer_null(library::set_session_pilot(*lib, session_id, driver));
    });

    // Takes neither the library nor the media roots, since it only judges the path. Null means
    // that nothing stands against the change at this moment.
    d.add("check_library_dir", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(activity, inv.shell<app::LibraryActivity>("activity"));
        VELMORA_TAKE(variant, inv.shell<app::BuildVariant>("variant"));
        VELMORA_TAKE(path, inv.path_arg("path"));
        return answer_null(library::check_library_dir(*paths, *activity, *variant, path));
    });

    // The one command here that needs the media roots, because a completed change also lets media
    // be served from the new folder. Its path is read with path_arg, as in check_library_dir, so
    // both judge the same input.
    d.add("set_library_dir", [core, dir_hooks](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(roots, inv.shell<media::MediaRoots>("roots"));
        VELMORA_TAKE(activity, inv.shell<app::LibraryActivity>("activity"));
        VELMORA_TAKE(variant, inv.shell<app::BuildVariant>("variant"));
        VELMORA_TAKE(path, inv.path_arg("path"));
        return answer<library::LibraryDirChange>(
            library::set_library_dir(*lib, *paths, *roots, *activity, *variant, path, dir_hooks, *core),
            [](const library::LibraryDirChange& c) { return c.to_value(); });
    });

    d.add("device_assignment", [core, today](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(serial, inv.arg<std::string>("serial"));
        VELMORA_TAKE(on_date, inv.arg<std::optional<std::string>>("onDate"));
        // today() is passed beside the optional date, so the called function does not have to read
        // the clock itself and tests can fix the day through wall_ms.
        return answer<std::optional<common::DeviceAssignment>>(
            devices::device_assignment(*lib, serial, on_date, today(), *core), devices::assignment_json);
    });

    d.add("set_device_assignment", [core, today](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(kind, inv.arg<std::string>("kind"));
        VELMORA_TAKE(serial, inv.arg<std::string>("serial"));
        VELMORA_TAKE(driver, inv.arg<std::string>("driverName"));
        // The kart profile and the start date are optional; kind, serial and driver name are not.
        VELMORA_TAKE(kart, inv.arg<std::optional<std::string>>("kartProfileId"));
        VELMORA_TAKE(valid_from, inv.arg<std::optional<std::string>>("validFrom"));
        return answer_null(
            devices::set_device_assignment(*lib, kind, serial, driver, kart, valid_from, today(), *core));
    });

    d.add("app_version", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(variant, inv.shell<app::BuildVariant>("variant"));
        return status::app_version_of(variant->is_dev()).to_value();
    });

    d.add("cloud_reach_status", [signed_in, reachability](Invocation&) -> CommandResult {
        Json out = Json::object();
        // The leading :: matters: inside velmora::commands, a plain "status" is looked up in that
        // namespace first. signed_in is called for each request, so a change of sign-in state
        // shows in the next answer.
        out["state"] = std::string(::velmora::status::to_text(status::cloud_reach_status(signed_in(), *reachability)));
        return out;
    });

    // Like report_frontend_error below, it answers null once the text is handed over, and the page
    // learns nothing about what became of it.
    d.add("log_diagnostic", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(level, inv.arg<std::string>("level"));
        VELMORA_TAKE(text, inv.arg<std::string>("text"));
        log_diagnostic(level, text);
        return nullptr;
    });

    d.add("report_frontend_error", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(kind, inv.arg<std::string>("kind"));
        VELMORA_TAKE(message, inv.arg<std::string>("message"));
        VELMORA_TAKE(detail, inv.arg<std::optional<std::string>>("detail"));
        report_frontend_error(kind, message, detail);
        return nullptr;
    });
}


}  // namespace velmora::commands
