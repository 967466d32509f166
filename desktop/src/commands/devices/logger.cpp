/*
 * Finds MyChron loggers on the local network, lists their recordings and downloads one into the
 * library. A download passes its local preconditions first, then fetches the bytes under an
 * overall deadline, and then hands them to the blocking pool, which stages them as a file and
 * imports it under the library lock while the caller waits. Network work is done without that
 * lock, so a slow logger does not hold up other library users. The download control's stop flag
 * and the progress events are the links to the outside while a download runs.
 */
#include "commands/devices/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <limits>
#include <mutex>
#include <set>

#include <asio/ip/udp.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/runtime.hpp"
#include "base/uuid.hpp"
#include "log/desktop_log.hpp"
#include "library/files/file_rule.hpp"
#include "library/store/durable.hpp"
#include "library/store/library.hpp"
#include "logger/mychron_session.hpp"
#include "platform/interfaces.hpp"

namespace velmora::commands::devices {
namespace {

namespace fs = std::filesystem;
namespace store = ::velmora::library;
using Json = nlohmann::ordered_json;
using logger_net::Ipv4Address;
using logger_net::SocketAddress;
using mychron_client::MychronClientError;
using std::chrono::milliseconds;

constexpr std::string_view kTarget = "velmora_desktop::commands::devices";
constexpr std::string_view kLibraryLock = "library lock";
constexpr std::string_view kProgressEvent = "device-download-progress";
// Shown in place of the client's own text when the received file fails the whole-file check; the
// technical reason goes to the log only.
constexpr std::string_view kUnreadable =
    "This recording could not be read. It is either damaged or in a format that is not supported yet. Uploading the "
    "same file again will give the same result.";
constexpr milliseconds kProgressEvery{100};

// Any address outside the local networks serves: connecting a UDP socket only picks the route.
constexpr asio::ip::address_v4::bytes_type kRouteProbe = {203, 0, 113, 1};

// Compares with a quarter of the maximum before multiplying, because unsigned overflow would wrap
// to a small number and turn a huge time-out into a tiny budget.
std::uint64_t saturating_times4(std::uint64_t v) {
    return v > std::numeric_limits<std::uint64_t>::max() / 4 ? std::numeric_limits<std::uint64_t>::max() : v * 4;
}

// The per-step time-out as the client takes it; it saturates in the deadline arithmetic.
milliseconds step_timeout(std::uint64_t timeout_ms) {
    // The millisecond count is signed, so a larger unsigned value would turn negative in the cast;
    // it is capped first.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<milliseconds::rep>::max());
    return milliseconds(static_cast<milliseconds::rep>(std::min(timeout_ms, kMax)));
}

mychron_client::SessionClock::time_point deadline_in(milliseconds budget) {
    return mychron_client::SessionClock::now() + budget;  // budgets are at most 30 minutes
}

std::string targets_text(const std::vector<SocketAddress>& targets) {
    std::string out = "[";
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i > 0) out += ", ";
        out += targets[i].to_string();
    }
    return out + "]";
}

// An absent value becomes null, so the key stays in the object and readers need not test whether
// it is there.
Json optional_json(const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Whole seconds, rounded down: a budget of 1,600 ms reads as 1.
std::string budget_text(milliseconds budget) {
    return fmt::format("the device did not answer within {} seconds", budget.count() / 1000);
}

// Throttles the "downloading" events to one per 100 ms, the first and the last always sent.
class ProgressEvents {
public:
    // The sink is borrowed, not owned, and may be null, in which case nothing is sent. The path
    // goes into the payload so a listener can tell which recording an event belongs to.
    ProgressEvents(platform::EventSink* sink, std::string path) : sink_(sink), path_(std::move(path)) {}

    void downloading(std::uint64_t received, std::uint64_t expected) {
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex_);
            // With an event sent at 0 ms, one at 60 ms is dropped and one at 100 ms goes out,
            // since last_ moves only when an event is sent. The end of the file is due whatever
            // the time. The test for expected > 0 keeps an unknown size from making every call
            // count as the end, as received >= 0 always holds.
            const bool due = !last_ || now - *last_ >= kProgressEvery || (expected > 0 && received >= expected);
            if (!due) return;
            last_ = now;
        }
        // Sent after the mutex is released, so a slow sink does not block another caller that only
        // wants to learn whether its event is due.
        send("downloading", received, expected);
    }

    // Skips the throttle, so a change of phase is never dropped. The path comes from the device
    // and may not be valid UTF-8; the replace handler puts a substitute character there, where the
    // default would throw.
    void send(std::string_view phase, std::uint64_t received, std::uint64_t expected) const {
        if (!sink_) return;
        Json payload = Json::object();
        payload["path"] = path_;
        payload["phase"] = phase;
        payload["received"] = received;
        payload["expected"] = expected;
        (void)sink_->emit(kProgressEvent, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    }

private:
    platform::EventSink* sink_;
    std::string path_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

std::expected<void, std::string> write_staged(const fs::path& file, std::span<const std::uint8_t> bytes) {
    auto opened = store::file_rule::open_for_write(file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!opened) return std::unexpected(opened.error().message());
    // The result is kept until the descriptor is closed, so a failed write does not leak it. An
    // existing file of that name is cut to zero length on opening.
    auto written = store::durable::write_all(*opened, bytes);
    ::close(*opened);
    if (!written) return std::unexpected(written.error().message());
    return {};
}

}  // namespace

// Finds the address this machine would use for outgoing traffic. No packet is sent, and any socket
// error, such as having no route at all, gives an empty optional.
std::optional<Ipv4Address> host_ipv4() {
    try {
        asio::io_context io(1);
        asio::ip::udp::socket socket(io);
        socket.open(asio::ip::udp::v4());
        socket.bind({asio::ip::address_v4::any(), 0});
        socket.connect({asio::ip::address_v4(kRouteProbe), 80});
        // Bound to the wildcard address, the socket has no particular local address until connect
        // picks the route; only then does the endpoint name the interface in use.
        const auto local = socket.local_endpoint().address();
        if (!local.is_v4()) return std::nullopt;
        const auto b = local.to_v4().to_bytes();
        return Ipv4Address{{b[0], b[1], b[2], b[3]}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Json DiscoveredDevice::to_value() const {
    Json v = Json::object();
    v["ip"] = ip;
    v["network_name"] = optional_json(network_name);
    return v;
}

std::expected<std::vector<DiscoveredDevice>, std::string> discover_devices(std::uint64_t timeout_ms,
                                                                           const LoggerNetwork& network) {
    // Each hook in network replaces the real thing when set. An unknown host address does not stop
    // the search: it is passed on empty to the discovery configuration.
    const auto host = network.host_ipv4 ? network.host_ipv4() : host_ipv4();
    const milliseconds timeout = step_timeout(timeout_ms);
    const auto config = network.discovery_config ? network.discovery_config(host, timeout)
                                                 : mychron_discovery::MychronDiscoveryConfig::broadcast(host, timeout);
    desktop_log::info(kTarget, "broadcasting for MyChron devices",
                      {{"host", host ? host->to_string() : std::string("unknown")},
                       {"targets", targets_text(config.targets)},
                       {"timeout_ms", timeout_ms}});
    auto found = mychron_discovery::discover(config);
    // Finding no devices is not a failure; it ends in an empty list further down.
    if (!found) {
        desktop_log::warn(kTarget, "device discovery failed", {{"error", found.error().text()}});
        return std::unexpected(found.error().text());
    }
    desktop_log::info(kTarget, "device discovery finished", {{"count", found->size()}});
    std::vector<DiscoveredDevice> out;
    for (const auto& d : *found) {
        desktop_log::info(kTarget, "found a device", {{"ip", d.ip.to_string()}, {"network_name", d.name.value_or("")}});
        out.push_back({d.ip.to_string(), d.name});
    }
    return out;
}

Json DeviceSessionRow::to_value() const {
    Json v = Json::object();
    v["path"] = row.path;
    v["filename"] = row.filename;
    v["size_bytes"] = row.size_bytes;
    v["date"] = row.date;
    v["time"] = row.time;
    v["lap_count"] = optional_json(row.lap_count);
    v["best_lap_ms"] = optional_json(row.best_lap_ms);
    v["track_name"] = optional_json(row.track_name);
    v["already_in_library"] = already_in_library;
    return v;
}

// Flag i answers for name i, and repeated names each get their own flag: for a, b, a with only a
// in the library the result is true, false, true. The match is on the original filename alone, not
// on the contents, and soft-deleted sessions do not count.
std::expected<std::vector<bool>, std::string> already_in_library_impl(common::StoreLibrary& lib,
                                                                      const std::vector<std::string>& names) {
    if (names.empty()) return std::vector<bool>{};
    std::string list;
    try {
        // The names travel as one JSON array in a single parameter, so the statement stays the
        // same for any number of names. Writing the array throws when a name is not valid UTF-8,
        // which becomes an error text here.
        list = nlohmann::json(names).dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    constexpr std::string_view kSql =
        "SELECT original_filename FROM sessions WHERE deleted_at IS NULL AND original_filename IN "
        "(SELECT value FROM json_each(?1))";
    auto rows = lib.connection().query_rows<std::string>(kSql, list);
    if (!rows) return std::unexpected(rows.error().text());
    std::set<std::string, std::less<>> held;
    for (auto& [name] : *rows) held.insert(std::move(name));
    std::vector<bool> flags;
    flags.reserve(names.size());
    for (const auto& n : names) flags.push_back(held.contains(n));
    return flags;
}

// Four steps' worth of time, capped at one minute: 5,000 ms gives 20,000, and 20,000 ms gives
// 60,000 instead of 80,000.
milliseconds listing_budget(std::uint64_t timeout_ms) {
    return milliseconds(static_cast<milliseconds::rep>(std::min<std::uint64_t>(saturating_times4(timeout_ms), 60'000)));
}

// Takes the largest of four step time-outs, two minutes and the time the file needs at 256,000
// bytes a second, and caps it at 30 minutes. With a step of 5,000 ms, a file of 100,000,000 bytes
// gives 390 whole seconds, so 390,000 ms; a file of 1,000,000 bytes gives 3,000 ms and the two
// minutes win. Dividing before multiplying keeps huge sizes from overflowing.
milliseconds download_budget(std::uint64_t timeout_ms, std::uint64_t size_bytes) {
    const std::uint64_t by_size = size_bytes / 256'000 * 1000;
    const std::uint64_t ms = std::max({saturating_times4(timeout_ms), std::uint64_t{120'000}, by_size});
    return milliseconds(static_cast<milliseconds::rep>(std::min<std::uint64_t>(ms, 1'800'000)));
}

// Both the listing and the download pass through here before they connect, and they connect to the
// parsed address, not to the text.
std::expected<Ipv4Address, std::string> logger_address(std::string_view ip) {
    auto parsed = Ipv4Address::parse(ip);
    if (!parsed) return std::unexpected(fmt::format("not an IPv4 address: {}", ip));
    // Loggers sit on the local network; an outside address is never contacted on a page's word.
    if (!parsed->is_private() && !parsed->is_loopback())
        return std::unexpected(fmt::format(
            "The address {} is not on a local network. Enter the logger's address on its Wi-Fi network.", ip));
    return *parsed;
}

std::expected<std::vector<DeviceSessionRow>, std::string> list_device_sessions(app::AppLibrary& lib,
                                                                               std::string_view ip,
                                                                               std::uint64_t timeout_ms,
                                                                               const LoggerNetwork& network) {
    auto address = logger_address(ip);
    if (!address) return std::unexpected(address.error());
    const milliseconds budget = listing_budget(timeout_ms);
    desktop_log::info(kTarget, "listing sessions from a device", {{"ip", ip}, {"budget_ms", budget.count()}});
    // The result has two levels: the outer one is empty when the overall deadline passed, the
    // inner one holds the client's own error. The step time-out limits single steps, the deadline
    // all of them together.
    auto fetched = mychron_client::fetch_inventory_within(SocketAddress::v4(*address, network.tcp_port),
                                                          step_timeout(timeout_ms), deadline_in(budget));
    if (!fetched) {
        const std::string text = budget_text(budget);
        desktop_log::warn(kTarget, "listing sessions timed out", {{"ip", ip}, {"error", text}});
        return std::unexpected(text);
    }
    if (!*fetched) {
        const std::string text = fetched->error().text();
        desktop_log::warn(kTarget, "listing sessions failed", {{"ip", ip}, {"error", text}});
        return std::unexpected(text);
    }
    auto& rows = **fetched;
    desktop_log::info(kTarget, "device session list finished", {{"ip", ip}, {"count", rows.size()}});
    std::vector<std::string> names;
    names.reserve(rows.size());
    // The filenames are copied, because the rows are still needed whole for the answer.
    for (const auto& r : rows) names.push_back(r.filename);
    std::expected<std::vector<bool>, std::string> flags;
    {
        // The lock is taken only now that the logger has answered, and the block ends it as soon
        // as the flags are known.
        auto guard = lib.lock();
        if (!guard || !**guard) return std::unexpected(std::string(kLibraryLock));
        flags = already_in_library_impl(***guard, names);
    }
    if (!flags) return std::unexpected(flags.error());
    std::vector<DeviceSessionRow> out;
    out.reserve(rows.size());
    // Rows and flags share their index, since the names were collected in row order.
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back({std::move(rows[i]), (*flags)[i]});
    return out;
}

// The name is refused or returned unchanged, never repaired. It is joined to the staging folder
// later, and joining an absolute path would replace that folder altogether. The first tests exist
// to give a precise reason; the path test at the end catches what they let through.
std::expected<std::string, std::string> staged_filename(std::string_view name) {
    if (name.empty()) return std::unexpected(std::string("the device gave an empty filename"));
    if (name == "." || name == "..") return std::unexpected(fmt::format("the device gave an unsafe filename: {}", name));
    if (name.find_first_of("/\\") != std::string_view::npos)
        return std::unexpected(fmt::format("the device gave a filename with a path separator: {}", name));
    if (name.find(':') != std::string_view::npos)
        return std::unexpected(fmt::format("the device gave a filename with a colon: {}", name));
    // A NUL would cut the path short where the file is opened.
    const fs::path as_path{std::string(name)};
    // Iterating a path yields its components, so a count of one means the name stays a single
    // entry in its folder.
    const bool one_component = std::distance(as_path.begin(), as_path.end()) == 1 && as_path.has_filename() &&
                               !as_path.has_root_path() && as_path.filename() != "." && as_path.filename() != "..";
    if (name.find('\0') != std::string_view::npos || !one_component)
        return std::unexpected(fmt::format("the device gave an unsafe filename: {}", name));
    return std::string(name);
}

// Settles everything that can fail locally before the logger is contacted: the library folder is
// reachable and allowed, the name can be used, and the disk has room for the announced size. The
// result is the name to stage under.
std::expected<std::string, std::string> download_preflight(const app::LibraryPaths& paths, std::string_view filename,
                                                           std::uint64_t size_bytes,
                                                           const library::FreeSpaceProbe& probe) {
    if (auto reachable = library::ensure_reachable(paths); !reachable) return std::unexpected(reachable.error());
    if (auto allowed = store::file_rule::check(paths.library_dir); !allowed) return std::unexpected(allowed.error());
    auto staged = staged_filename(filename);
    if (!staged) return std::unexpected(staged.error());
    if (auto reserve = library::check_import_reserve(paths.sessions_dir, size_bytes, probe); !reserve)
        return std::unexpected(reserve.error());
    return staged;
}

std::expected<library::ImportReport, std::string> stage_and_import(
    common::StoreLibrary& lib, const fs::path& sessions_dir, const fs::path& staging_root, const std::string& staged_name,
    std::span<const std::uint8_t> bytes, const std::optional<std::string>& driver_name,
    const library::FreeSpaceProbe& probe, common::CoreLibrary& core) {
    // A fresh folder per download lets the file keep the device's filename without meeting another
    // download of the same name.
    const fs::path folder = staging_root / uuid::v4().to_string();
    const fs::path staged = folder / staged_name;
    // Wrapped in a lambda called on the spot, so that its early returns end only the staging and
    // control still reaches the cleanup below. The folder is tested before it is created and the
    // file before it is written.
    const auto staging = [&]() -> std::expected<void, std::string> {
        if (auto allowed = store::file_rule::check_io(folder); !allowed)
            return std::unexpected(allowed.error().message());
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(ec.message());
        if (auto allowed = store::file_rule::check_io(staged); !allowed)
            return std::unexpected(allowed.error().message());
        return write_staged(staged, bytes);
    }();
    std::optional<library::ImportReport> report;
    if (staging) report = library::import_one_file(lib, sessions_dir, staged.string(), driver_name, probe, core);
    // Nothing of a download stays behind in the staging folder, whatever happened above.
    if (store::file_rule::check_io(folder)) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // The staging error is returned only after the cleanup. Past this line the report is set,
    // because a successful staging is what led to the import.
    if (!staging) return std::unexpected(staging.error());
    return *report;
}

std::expected<library::ImportReport, std::string> download_and_import(const DownloadServices& s,
                                                                      const DownloadArgs& args) {
    // Clears a stop left over from an earlier download, which would otherwise end this one at
    // once. A stop asked for before this line is lost.
    s.control.stop.store(false);
    // One copy of the paths serves both the preflight and the import, so a library folder changed
    // during the download cannot split the two.
    const app::LibraryPaths snapshot = s.paths.snapshot();
    auto staged_name = download_preflight(snapshot, args.filename, args.size_bytes, s.probe);
    if (!staged_name) return std::unexpected(staged_name.error());
    auto address = logger_address(args.ip);
    if (!address) return std::unexpected(address.error());
    const std::string ip = address->to_string();
    desktop_log::info(kTarget, "downloading a session from a device",
                      {{"ip", ip}, {"filename", args.filename}, {"size_bytes", args.size_bytes}});

    const milliseconds budget = download_budget(args.timeout_ms, args.size_bytes);
    const auto started = std::chrono::steady_clock::now();
    ProgressEvents events(s.events, args.path);
    // As in the listing, an empty outer result means the overall deadline passed. The callback
    // refers to the local events object, and the stop flag is handed over by this call alone.
    auto downloaded = mychron_client::download_file_within(
        SocketAddress::v4(*address, s.network.tcp_port), args.path, args.size_bytes, step_timeout(args.timeout_ms),
        [&events](std::uint64_t received, std::uint64_t expected) { events.downloading(received, expected); },
        s.control.stop, deadline_in(budget));
    if (!downloaded) {
        const std::string text = budget_text(budget);
        desktop_log::warn(kTarget, "download timed out", {{"ip", ip}, {"filename", args.filename}, {"error", text}});
        return std::unexpected(text);
    }
    if (!*downloaded) {
        const MychronClientError& e = downloaded->error();
        using Kind = MychronClientError::Kind;
        // A stop is what the user asked for, so it is logged as information, not as a warning, but
        // the caller still gets an error because there is no report.
        if (e.kind == Kind::Stopped) {
            desktop_log::info(kTarget, "the download was stopped", {{"ip", ip}, {"filename", args.filename}});
            return std::unexpected(e.text());
        }
        if (e.kind == Kind::InvalidXrz || e.kind == Kind::NotXrk) {
            desktop_log::warn(kTarget, "download failed the whole-file check",
                              {{"ip", ip}, {"filename", args.filename}, {"error", e.text()}});
            return std::unexpected(std::string(kUnreadable));
        }
        desktop_log::warn(kTarget, "download failed", {{"ip", ip}, {"filename", args.filename}, {"error", e.text()}});
        return std::unexpected(e.text());
    }
    const auto elapsed =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count();
    desktop_log::info(kTarget, "download finished", {{"ip", ip}, {"filename", args.filename}, {"duration_ms", elapsed}});
    // Sent directly, so listeners see the change of phase even within 100 ms of the last progress
    // event.
    events.send("importing", args.size_bytes, args.size_bytes);

    // The staging and the import run on the blocking pool, under the library lock.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move((*downloaded)->bytes));
    // A promise can only be moved, so it sits behind a shared pointer to let the closure be copied
    // where the runner needs that. The future has to be fetched before the pointer is moved into
    // the task.
    auto promise = std::make_shared<std::promise<std::expected<library::ImportReport, std::string>>>();
    auto future = promise->get_future();
    const fs::path sessions_dir = snapshot.sessions_dir;
    const fs::path staging_root = snapshot.library_dir / ".staging";
    // The task owns the promise alone: a task dropped unrun breaks it and the wait ends.
    s.runner.spawn_blocking([promise = std::move(promise), bytes, sessions_dir, staging_root, name = *staged_name,
                             driver = args.driver_name, &lib = s.lib, probe = s.probe, &core = s.core] {
        try {
            // The lock is taken on the pool thread that does the import and is held until the
            // report is stored. The lib and core references stay valid because the caller waits
            // for the task below.
            auto guard = lib.lock();
            if (!guard || !**guard) {
                promise->set_value(std::unexpected(std::string(kLibraryLock)));
                return;
            }
            promise->set_value(stage_and_import(***guard, sessions_dir, staging_root, name, *bytes, driver, probe, core));
        } catch (...) {
            // Carries the exception across the threads; future.get throws it again in the waiting
            // caller, which turns it into text.
            promise->set_exception(std::current_exception());
        }
    });
    std::expected<library::ImportReport, std::string> staged;
    try {
        // Blocks until the import is done. A broken promise also arrives here as an exception, so
        // a dropped task gives an error instead of an endless wait.
        staged = future.get();
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("the import task did not finish: {}", e.what()));
    }
    if (!staged) {
        desktop_log::warn(kTarget, "staging the download for import failed",
                          {{"ip", ip}, {"filename", args.filename}, {"error", staged.error()}});
        return std::unexpected(staged.error());
    }
    library::ImportReport report = std::move(*staged);
    // A recording that could not be imported is still a successful call with a report whose
    // outcome and error tell what happened. Only failures around the import, such as the lock or
    // the staging, come back as the error value.
    if (report.outcome == "imported") {
        desktop_log::info(kTarget, "import finished",
                          {{"ip", ip},
                           {"filename", args.filename},
                           {"session_id", report.session_id.value_or("")},
                           {"lap_count", report.lap_count}});
    } else if (report.outcome == "duplicate") {
        desktop_log::info(kTarget, "the download was already in the library",
                          {{"ip", ip}, {"filename", args.filename}, {"session_id", report.session_id.value_or("")}});
    } else {
        desktop_log::warn(kTarget, "import failed",
                          {{"ip", ip}, {"filename", args.filename}, {"error", report.error.value_or("")}});
    }
    // The staged file is gone by now, so the report names the recording by its path on the device,
    // the same one the progress events carry.
    report.path = args.path;
    return report;
}

// Only raises the flag; the transfer ends when the client notices it. Once the import has begun
// nothing here reads the flag, so the import runs to its end.
void cancel_download(app::DownloadControl& control) {
    desktop_log::info(kTarget, "a download was asked to stop");
    control.stop.store(true);
}

}  // namespace velmora::commands::devices
