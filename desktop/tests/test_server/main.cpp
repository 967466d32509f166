// The test-only loopback server: the program's embedded front end, its command dispatcher,
// its local API and its media protocol, over a library in a fresh temporary folder, on
// 127.0.0.1 at a random port with a random token, for browser tests of the page. It is never
// part of the product, where none of this listens on a port.
//
//   velmora_test_server [--logger-files] [--logger] [--track] [--sessions <count>] [--account]
//                       [--preferences] [--data-dir <folder>] [--video-files] [--cloud [--cloud-port <port>]]
//                       [--background-tasks] [--kill-at <step>[:<count>]]
//
// --logger-files writes two synthetic XRK recordings and an AiM CSV export into the temporary
// folder and prints "velmora test server file: <path>" for each, for an import through the
// program's own command; --sessions fills the library with that many sessions straight
// through its store, for the list's timing over a large library; --track stores the circuit
// the synthetic recordings lap, so that their import finds it. --logger runs a fake MyChron
// on 127.0.0.1 (its discovery answer and its file service) holding ten sessions, for the
// Devices screen. --data-dir keeps the program's folders in that folder and leaves them there,
// so that a second server over the same folder finds what the first one stored.
// --preferences adds the commands of the account's language, display formats and server
// check, for the Settings screen; without it the pages see a back end that keeps none.
// --video-files writes a camera card of chapter files recorded during the first synthetic
// session, and the folder picker answers with it. --cloud runs the tests' fake cloud on
// 127.0.0.1 with one account (its sessions not on this computer, a session to check and edits
// that meet other edits in its journal) and points the program's cloud address at it; it
// prints "velmora test server cloud: <base URL> <email> <password>"; --cloud-port puts it on
// that port, so that a later server over another folder serves the same cloud at the same address.
// --background-tasks starts what the program starts once its library is open: the status task,
// the server check that follows the account and the periodic sync, here over the fake cloud, so
// that a sign-in on the page reaches the status line, the assistant and the sync as it does in
// the program.
// --kill-at ends the process with SIGKILL when a move of the library folder or of the video
// folder reaches that step (its count-th time, 1 unless given), for the tests that look at
// what the next start of the program finds after a killed move.
//
// Prints "velmora test server: http://127.0.0.1:<port>/?token=<token>" once it listens, and
// stops by itself when its standard input closes (the test that started it is gone) or after
// thirty minutes, removing its folder.
//
//   GET  /, /assets/...        the embedded files, pages with their content security policy
//   POST /ipc/<command>        a named command; bearer token; the JSON arguments as the body;
//                              a failure answers 400, a command this build lacks 404
//   GET  /events?token=        server-sent events: the program's events and channel messages
//   *    /api/v1/...           the local API; X-Velmora-Token
//   GET  /media/<path>?token=  the media protocol
//
// Video plays from the program's loopback video port, started here as the program starts it;
// each page carries its base URL.
#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include <httplib.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "app/context.hpp"
#include "app/dispatcher.hpp"
#include "library/journal/scope.hpp"
#include "program/inline_commands.hpp"
#include "program/library_store.hpp"
#include "program/local_schemes.hpp"
#include "app/runtime.hpp"
#include "program/setup.hpp"
#include "support/memory_token_store.hpp"
#include "app/shared_values.hpp"
#include "app/shell_operations.hpp"
#include "program/map_imagery.hpp"
#include "commands/account.hpp"
#include "commands/assistant_chat.hpp"
#include "commands/cloud_sessions.hpp"
#include "commands/sync/conflicts.hpp"
#include "commands/sync/review.hpp"
#include "commands/sync/sync_rows.hpp"
#include "commands/alignment_map.hpp"
#include "commands/device_rows.hpp"
#include "commands/formats.hpp"
#include "commands/language.hpp"
#include "commands/legal.hpp"
#include "commands/location/current_location.hpp"
#include "commands/gates.hpp"
#include "commands/library_rows.hpp"
#include "auth/cloud_state.hpp"
#include "commands/line_correction.hpp"
#include "commands/track_gps_shift.hpp"
#include "commands/video/video_rows.hpp"
#include "commands/video_folder/video_folder_rows.hpp"
#include "commands/video_test_support.hpp"
#include "log/desktop_log.hpp"
#include "embedded/app_scheme.hpp"
#include "sync_timer/production_passes.hpp"
#include "embedded/embedded_files.hpp"
#include "media/media_roots.hpp"
#include "seam/video_port.hpp"
#include "platform/system_clock.hpp"
#include "seam/runtime.hpp"
#include "support/aim_csv_builder.hpp"
#include "support/fake_logger.hpp"
#include "support/fakes.hpp"
#include "support/logger_files.hpp"
#include "support/session_rows.hpp"
#include "support/zlib_builder.hpp"
#include "base/text.hpp"
#include "test_server/event_stream.hpp"
#include "test_server/fake_cloud_seed.hpp"

namespace fs = std::filesystem;

namespace velmora::test_server {
namespace {

// Longer than ctest lets a browser test file run (25 minutes): a file that shares one server
// across all its cases takes ten minutes on a loaded machine, and its server must outlive it.
constexpr auto kLifetime = std::chrono::minutes(30);
constexpr auto kAnswerWait = std::chrono::seconds(60);
constexpr std::string_view kBundleId = "app.velmora.desktop";
constexpr std::uint64_t kRoomyDriveBytes = 500'000'000'000;

std::string random_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::cerr << "velmora test server: no random bytes for the token\n";
        std::exit(1);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The page is never shown in a window here: the window actions only answer.
class NoOpener final : public platform::Opener {
public:
    std::expected<void, std::string> open_url(const std::string&) override {
        return std::unexpected(std::string("the test server opens no browser"));
    }
};

class NoMainThread final : public platform::MainThread {
public:
    bool is_main_thread() const override { return true; }
    void post(std::function<void()> work) override { work(); }
};

// The request as the window's scheme `uri` would hand it over: the URI as sent, every header,
// the body.
platform::SchemeRequest scheme_request(const httplib::Request& req, std::string uri) {
    platform::SchemeRequest r;
    r.method = req.method;
    r.uri = std::move(uri);
    r.path = req.path;
    for (const auto& [name, value] : req.headers) r.headers[name] = value;
    r.body.assign(req.body.begin(), req.body.end());
    return r;
}

void send(httplib::Response& res, const platform::SchemeResponse& r) {
    res.status = r.status;
    for (const auto& [name, value] : r.headers) {
        // httplib writes the length itself, the type comes with the body.
        if (!text::equals_ignoring_ascii_case(name, "Content-Type") &&
            !text::equals_ignoring_ascii_case(name, "Content-Length"))
            res.set_header(name, value);
    }
    std::string body(r.body.begin(), r.body.end());
    if (r.mime_type.empty()) res.body = std::move(body);
    else res.set_content(std::move(body), r.mime_type);
}

template <typename T>
std::optional<T> wait_for(std::future<T>& f) {
    if (f.wait_for(kAnswerWait) != std::future_status::ready) return std::nullopt;
    return f.get();
}

// Hands `request` to `scheme` and sends its answer; 504 when none came in time.
void answer_with(platform::SchemeHandler& scheme, platform::SchemeRequest request, httplib::Response& res) {
    auto answer = std::make_shared<std::promise<platform::SchemeResponse>>();
    auto got = answer->get_future();
    scheme.handle(std::move(request), [answer](platform::SchemeResponse r) { answer->set_value(std::move(r)); });
    if (auto r = wait_for(got)) return send(res, *r);
    res.status = 504;
}

// The native pickers of a user who always chooses the camera card, when there is one.
class CardDialogs final : public platform::Dialogs {
public:
    std::optional<fs::path> card;
    std::optional<std::vector<fs::path>> pick_files(const platform::PickFilesOptions&) override {
        if (!card) return std::nullopt;
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(*card, ec)) files.push_back(e.path());
        std::ranges::sort(files);
        return files;
    }
    std::optional<fs::path> pick_folder(const std::string&) override { return card; }
    void show_message(platform::MessageKind, const std::string&, const std::string&) override {}
};

// Two chapters of one GoPro recording that start 30 s into the morning session and last
// 90 s in all, large enough for the copy to report progress.
bool write_video_card(const fs::path& folder) {
    const std::int64_t start = 1'716'026'400 + 30;
    const testing::ChapterSpec chapters[] = {
        {.name = "GX010042.MP4", .serial_byte = 0x42, .created_unix = start, .duration_ms = 60'000, .padding = 24'000'000},
        {.name = "GX020042.MP4", .serial_byte = 0x42, .created_unix = start + 60, .duration_ms = 30'000, .padding = 12'000'000},
    };
    for (const auto& c : chapters) {
        const auto path = testing::write_chapter(folder, c);
        if (!fs::exists(path)) return false;
        std::cout << "velmora test server video: " << path.string() << "\n";
    }
    return true;
}

struct Options {
    bool logger_files = false;
    std::size_t sessions = 0;
    bool account = false;  // an account scope stored as signed in, for the pages that need one
    bool track = false;    // the circuit of the synthetic recordings, known before they are imported
    bool logger = false;   // a fake MyChron on loopback
    bool preferences = false;
    std::optional<fs::path> data_dir;
    bool video_files = false;  // a camera card to import
    bool cloud = false;        // the fake cloud on loopback
    int cloud_port = 0;        // 0: any free port
    bool background = false;   // the status task, the server check and the periodic sync
    std::optional<std::string> kill_at;  // a move's step, where the process is killed
    int kill_count = 1;                  // at that step's count-th time
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--logger-files") {
            o.logger_files = true;
        } else if (arg == "--account") {
            o.account = true;
        } else if (arg == "--track") {
            o.track = true;
        } else if (arg == "--logger") {
            o.logger = true;
        } else if (arg == "--preferences") {
            o.preferences = true;
        } else if (arg == "--data-dir" && i + 1 < argc) {
            o.data_dir = fs::path(argv[++i]);
        } else if (arg == "--video-files") {
            o.video_files = true;
        } else if (arg == "--cloud") {
            o.cloud = true;
        } else if (arg == "--background-tasks") {
            o.background = true;
        } else if (arg == "--cloud-port" && i + 1 < argc) {
            const std::string_view n = argv[++i];
            const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o.cloud_port);
            if (ec != std::errc() || end != n.data() + n.size() || o.cloud_port <= 0 || o.cloud_port > 65535)
                return std::nullopt;
        } else if (arg == "--kill-at" && i + 1 < argc) {
            std::string_view step = argv[++i];
            if (const auto colon = step.find(':'); colon != std::string_view::npos) {
                const std::string_view n = step.substr(colon + 1);
                const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o.kill_count);
                if (ec != std::errc() || end != n.data() + n.size() || o.kill_count < 1) return std::nullopt;
                step = step.substr(0, colon);
            }
            if (step.empty()) return std::nullopt;
            o.kill_at = std::string(step);
        } else if (arg == "--sessions" && i + 1 < argc) {
            const std::string_view n = argv[++i];
            const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o.sessions);
            if (ec != std::errc() || end != n.data() + n.size()) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// Two sessions of one day by two drivers on one circuit, and an export of another day, so
// that the library groups them both ways.
bool write_logger_files(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const auto day = [](std::string time, std::int64_t unix_ms, std::string racer, std::uint32_t serial) {
        return test_support::synthetic_xrk({.serial = serial, .racer = std::move(racer), .date = "2024-05-18",
                                            .time = std::move(time), .track = "Ring", .gps_start_unix_ms = unix_ms});
    };
    const auto csv = test_support::AimCsvBuilder()
                         .header("Racer", {"Kenji Watanabe"})
                         .header("Date", {"Saturday, May 11, 2024"})
                         .header("Time", {"2:30 PM"})
                         .kart_channels()
                         .rows(20 * 190, 20.0)
                         .laps_every(60.0)
                         .bytes();
    const std::pair<std::string, test_support::ByteVec> files[] = {
        {"Ana morning.xrk", day("10:00:00", 1'716'026'400'000, "Ana", 4812)},
        {"Bruno afternoon.xrk", day("15:30:00", 1'716'046'200'000, "Bruno", 5120)},
        {"Kenji export.csv", csv},
    };
    for (const auto& [name, bytes] : files) {
        const fs::path path = folder / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
        std::cout << "velmora test server file: " << path.string() << "\n";
    }
    return true;
}

// A MyChron on loopback: its discovery answer and ten sessions of two loggers over three days,
// eight worth importing, one too small and one downloaded before (".hrz").
struct LoopbackLogger {
    test_support::FakeLogger logger;
    test_support::FakeDiscoveryResponder responder{{test_support::discovery_answer(6012345, "MyChron5 Kart 7")}};

    LoopbackLogger() {
        struct Row {
            std::string name, date, time;
            std::uint32_t serial;
        };
        const std::vector<Row> rows = {
            {"a_0101.xrz", "3/5/2025", "9:05:00", 6012345},  {"a_0102.xrz", "3/5/2025", "10:15:00", 6012345},
            {"a_0103.xrz", "3/5/2025", "11:30:00", 6012345}, {"a_0104.xrz", "10/5/2025", "9:00:00", 6012345},
            {"a_0105.xrz", "10/5/2025", "14:45:00", 6012345}, {"a_0106.xrz", "17/5/2025", "8:30:00", 6012345},
            {"a_0107.xrz", "17/5/2025", "12:10:00", 6012345}, {"a_0108.xrz", "17/5/2025", "16:20:00", 6012345},
        };
        std::string csv = "name,size,date,hour,nlap,nbest,best,track_name,test_dur,pilota,maxvel\n";
        int n = 0;
        for (const auto& r : rows) {
            // The logger keeps its sessions compressed (".xrz").
            auto bytes = test_support::zlib_compress(test_support::synthetic_xrk(
                {.session_ms = 6 * 61'000 + 5'000, .channels = 30, .serial = r.serial, .racer = "",
                 .date = "2025-05-03", .time = "10:00:00",
                 .gps_start_unix_ms = 1'746'266'400'000 + 3'600'000LL * n++}));
            csv += r.name + "," + std::to_string(bytes.size()) + "," + r.date + "," + r.time +
                   ",6,3,61234,Ring,366000,,98.5\n";
            logger.file(r.name, std::move(bytes));
        }
        csv += "a_0099.xrz,40000,1/5/2025,10:00:00,4,2,62000,Ring,200000,,90.1\n";
        csv += "a_0098.hrz,250000,28/4/2025,15:00:00,7,3,60900,Ring,400000,,95.0\n";
        logger.listing(std::move(csv)).chunk_bytes(16 * 1024);
        // A little time per piece, so that the page shows its progress.
        logger.faults().chunk_pause = std::chrono::milliseconds(15);
    }

    commands::DeviceCommandServices services() const {
        commands::DeviceCommandServices s;
        s.network.tcp_port = logger.tcp_port();
        s.network.host_ipv4 = [] { return std::optional<logger_net::Ipv4Address>{}; };
        s.network.discovery_config = [port = responder.port()](std::optional<logger_net::Ipv4Address>,
                                                               std::chrono::milliseconds timeout) {
            mychron_discovery::MychronDiscoveryConfig c;
            c.targets = {logger_net::SocketAddress::v4(logger_net::Ipv4Address{{127, 0, 0, 1}}, port)};
            // The page waits the whole time-out: a short one keeps the browser tests quick.
            c.timeout = std::min(timeout, std::chrono::milliseconds(1500));
            c.probe_interval = std::chrono::milliseconds(100);
            c.bind = logger_net::SocketAddress::v4(logger_net::Ipv4Address{{127, 0, 0, 1}}, 0);
            return c;
        };
        return s;
    }
};

// `count` sessions in one transaction of the store, as a long-used library holds them.
bool seed_sessions(app::SharedValues& shared, std::size_t count) {
    auto lib = shared.lib.get();
    if (!lib) return false;
    auto guard = lib->lock();
    if (!guard) return false;
    try {
        test_support::insert_list_library((**guard)->connection(), count, 8);
    } catch (const std::exception& e) {
        std::cerr << "velmora test server: no sessions seeded: " << e.what() << "\n";
        return false;
    }
    return true;
}

// "Ring" at the centre of the synthetic recordings' circle, close enough for the import to match.
bool store_track(app::SharedValues& shared) {
    auto lib = shared.lib.get();
    if (!lib) return false;
    auto guard = lib->lock();
    if (!guard) return false;
    try {
        test_support::insert_track((**guard)->connection(), "5b0c6f3e-7d21-4a8e-9c4b-2f1d0e6a9b31", "Ring",
                                   {{"lat", 45.0}, {"lon", 9.0}});
    } catch (const std::exception& e) {
        std::cerr << "velmora test server: no track stored: " << e.what() << "\n";
        return false;
    }
    return true;
}

// The scope of a cloud account that signed in once, with no cloud behind it.
bool store_account(app::SharedValues& shared) {
    auto lib = shared.lib.get();
    if (!lib) return false;
    auto guard = lib->lock();
    if (!guard) return false;
    return library::journal::set_scope((**guard)->connection(),
                                       library::journal::Scope{"https://cloud.invalid/api/v1", "test-account"})
        .has_value();
}

int serve(const Options& options) {
    // Standard output carries only the lines the tests read. The core library's loggers write
    // to spdlog's default sink, standard output, from their own threads: a start-up check's
    // line could land inside the address line, and the test would never see it.
    desktop_log::replace_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
    const fs::path root = [&options] {
        std::error_code ec;
        if (options.data_dir) {
            fs::create_directories(*options.data_dir, ec);
            return fs::absolute(*options.data_dir, ec);
        }
        fs::path base = fs::temp_directory_path(ec);
        std::string pattern = (base / "velmora-test-server-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::cerr << "velmora test server: no temporary folder\n";
            std::exit(1);
        }
        return fs::path(pattern);
    }();
    const std::string token = random_token();

    // The program's shared state, as `run` makes it; media is served from the temporary folder.
    app::AsioRuntime runtime(4, 4);
    EventStream events;
    testing::FakeWindows windows;
    CardDialogs dialogs;
    testing::FakeInput input;
    input.accept = false;
    NoMainThread main_thread;
    NoOpener opener;
    platform::SystemClock clock;
    auto roots = std::make_shared<media::MediaRoots>();
    roots->allow(root);
    auto shared =
        app::make_shared_values(app::AppHandle{events, dialogs, main_thread, windows, opener, clock}, roots, std::nullopt,
                               map_imagery::map_key_from_setting(std::getenv("VELMORA_MAP_KEY")));

    // The set-up step over folders of its own: the library opens in the temporary folder.
    paths::AppDirs dirs;
    dirs.bundle_id = std::string(kBundleId);
    dirs.home = root / "home";
    dirs.app_data = root / "data" / kBundleId;
    dirs.app_config = root / "config" / kBundleId;
    dirs.app_cache = root / "cache" / kBundleId;
    dirs.videos = root / "home" / "Videos";
    std::error_code ec;
    fs::create_directories(*dirs.home, ec);
    program::SetupEnvironment env{dirs, windows, dialogs, events, input, runtime, [](int status) {
                                      std::cerr << "velmora test server: the set-up step ended with status " << status << "\n";
                                      std::_Exit(status);
                                  }};
    program::SetupInputs in{*shared, std::nullopt, false, false};
    // The browser tests never touch the keychain of whoever runs them.
    auto services = program::library_store_services([&clock] { return clock.monotonic_ms(); });
    services.token_store = [] { return std::make_shared<testing::MemoryTokenStore>(); };
    // Nobody is signed in yet: the tasks follow the sign-in that the page makes.
    services.start_background_tasks = options.background;
    if (!program::run_setup(env, std::move(services), in)) return 1;

    if (options.logger_files && !write_logger_files(root / "cards")) {
        std::cerr << "velmora test server: cannot write the logger files\n";
        return 1;
    }
    if (options.video_files) {
        if (!write_video_card(root / "card" / "DCIM" / "100GOPRO")) {
            std::cerr << "velmora test server: cannot write the camera card\n";
            return 1;
        }
        dialogs.card = root / "card";
    }
    if (options.sessions > 0 && !seed_sessions(*shared, options.sessions)) return 1;
    if (options.account && !store_account(*shared)) return 1;
    if (options.track && !store_track(*shared)) return 1;
    std::unique_ptr<testing::FakeCloud> cloud;
    if (options.cloud && !(cloud = start_fake_cloud(*shared, options.cloud_port))) return 1;

    // The steps of the moves, where a test may have the process killed.
    std::function<void(std::string_view)> move_step;
    if (options.kill_at) {
        move_step = [step = *options.kill_at, left = std::make_shared<std::atomic<int>>(options.kill_count)](
                        std::string_view at) {
            if (at == step && left->fetch_sub(1) == 1) ::raise(SIGKILL);
        };
    }

    app::Dispatcher dispatcher(*shared, runtime);
    program::add_inline_commands(dispatcher);
    // The sign-in as the program reads it for the status line and the assistant.
    commands::LibraryCommandServices library_services;
    library_services.library_dir_step = move_step;
    library_services.signed_in = [shared] {
        auto state = shared->cloud.get();
        return state && state->snapshot().first == auth::AuthState::signed_in;
    };
    commands::add_library_commands(dispatcher, library_services);
    if (options.preferences) {
        commands::account::add_account_commands(dispatcher);
        commands::formats::add_formats_commands(dispatcher);
        commands::language::add_language_commands(dispatcher);
    }
    commands::legal::add_legal_commands(dispatcher);
    commands::location::add_location_commands(dispatcher, nullptr);
    std::optional<LoopbackLogger> logger;
    if (options.logger) {
        logger.emplace();
        commands::add_device_commands(dispatcher, runtime, logger->services());
    }
    // The track commands the program registers, so the track pages reach the real ones.
    commands::gates::add_gate_commands(dispatcher);
    commands::line_correction::add_line_correction_commands(dispatcher);
    commands::alignment_map::add_alignment_map_commands(dispatcher);
    commands::track_gps_shift::add_track_gps_shift_commands(dispatcher);
    // The video import refuses to leave its drive under 20 GB free. The pages' tests import a
    // card of a few kilobytes, so what they show must not hang on how full the machine's own
    // drive happens to be: the import sees a drive with room to spare.
    commands::video::add_video_commands(dispatcher, {.free_bytes = [](const std::filesystem::path&) -> std::expected<std::uint64_t, std::string> {
                                                         return kRoomyDriveBytes;
                                                     }});
    // The video-folder move as the program registers it, on the same roomy drive.
    commands::video_folder::add_video_folder_commands(
        dispatcher, {.free_bytes = [](const std::filesystem::path&) -> std::expected<std::uint64_t, std::string> {
                         return kRoomyDriveBytes;
                     },
                     .at = move_step});
    // The cloud's commands as the program registers them; without a sign-in they answer as
    // signed out and send nothing.
    commands::sync::add_sync_commands(dispatcher, sync_timer::production_passes);
    commands::sync::add_review_commands(dispatcher);
    commands::sync::add_conflict_commands(dispatcher);
    commands::cloud_sessions::add_cloud_session_commands(dispatcher, commands::cloud_sessions::program_services(runtime));
    commands::assistant::add_assistant_chat_command(dispatcher, &runtime);

    auto context = app::generate_context(embedded::files(), embedded::content_security_policy(), std::string(kBundleId));
    if (!context) {
        std::cerr << "velmora test server: " << context.error() << "\n";
        return 1;
    }
    seam::PlatformWaitClock wait_clock(clock);
    program::LocalSchemes local;  // made once the port, and so the page's origin, is known
    std::unique_ptr<seam::VideoPort> video_port;
    std::unique_ptr<embedded::AppSchemeHandler> files;

    httplib::Server server;
    // Loopback needs no compression, and httplib's own brotli at its highest quality takes
    // most of a second for the frame's script: every answer goes out as it is. The media
    // protocol answers a Range itself (the header stays for it), so httplib must not cut its
    // answer again.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        auto& request = const_cast<httplib::Request&>(req);
        request.headers.erase("Accept-Encoding");
        request.ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const auto bearer_ok = [&](const httplib::Request& req) {
        return req.get_header_value("Authorization") == "Bearer " + token;
    };
    const auto query_ok = [&](const httplib::Request& req) { return req.get_param_value("token") == token; };
    const auto refuse = [](httplib::Response& res) {
        res.status = 401;
        res.set_content(R"({"error":"The token is missing or wrong."})", "application/json");
    };

    server.Post(R"(/ipc/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        if (!bearer_ok(req)) return refuse(res);
        auto answer = std::make_shared<std::promise<app::Answer>>();
        auto got = answer->get_future();
        app::Call call;
        call.name = req.matches[1].str();
        if (!req.body.empty()) call.args_json = req.body;
        call.respond = [answer, done = std::make_shared<std::once_flag>()](app::Answer a) {
            std::call_once(*done, [&] { answer->set_value(std::move(a)); });
        };
        // The window actions of the page's own title bar have no window to act on here.
        const auto window_actions = [](app::Call& c) {
            if (!app::permitted_window_action(c.name)) return false;
            c.respond({true, "null"});
            return true;
        };
        app::route_call(dispatcher, window_actions, std::move(call));
        const auto a = wait_for(got);
        if (!a) {
            res.status = 504;
            res.set_content(app::json_string("The command did not answer in time."), "application/json");
            return;
        }
        // A command of the table whose subsystem is not part of this build is not a refused
        // request: it is answered as not found, as the local API answers a read it lacks.
        const bool missing = !a->ok && a->json == app::json_string(app::command_not_found(req.matches[1].str()));
        res.status = a->ok ? 200 : missing ? 404 : 400;
        res.set_content(a->json, "application/json");
    });

    server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
        if (!query_ok(req)) return refuse(res);
        auto subscriber = events.subscribe();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [&events, subscriber, first = true](std::size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    const std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                auto text = subscriber->next(250);
                if (!text) {
                    sink.done();
                    return true;
                }
                if (text->empty()) return sink.is_writable();
                return sink.write(text->data(), text->size());
            },
            [&events, subscriber](bool) { events.unsubscribe(subscriber); });
    });

    const auto api_route = [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("X-Velmora-Token") != token) return refuse(res);
        answer_with(*local.api, scheme_request(req, "api://localhost" + req.target), res);
    };
    const char* api_pattern = R"(/api/v1(/.*)?)";
    server.Get(api_pattern, api_route);
    server.Post(api_pattern, api_route);
    server.Put(api_pattern, api_route);
    server.Patch(api_pattern, api_route);
    server.Delete(api_pattern, api_route);
    server.Options(api_pattern, api_route);

    server.Get(R"(/media/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        if (!query_ok(req)) return refuse(res);
        // The path as sent, without the query that carries the token.
        const std::string_view target(req.target);
        const std::string_view path = target.substr(0, target.find('?')).substr(std::string_view("/media/").size());
        answer_with(*local.media, scheme_request(req, "media://localhost/" + std::string(path)), res);
    });

    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) { send(res, files->answer(req.path)); });

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "velmora test server: cannot listen on 127.0.0.1\n";
        return 1;
    }
    const std::string page_origin = "http://127.0.0.1:" + std::to_string(port);
    local = program::make_local_schemes(shared, runtime, wait_clock, page_origin);
    app::AppConfig config = context->config;
    video_port = program::start_video_port(*shared, page_origin, config);
    files = std::make_unique<embedded::AppSchemeHandler>(context->files, config.content_security_policy, config.video_base);

    // Ends with the test that started it, or after its lifetime at the latest. The event
    // streams close first, so no open stream holds the server up.
    const auto shut_down = [&server, &events] {
        events.close();
        // httplib drops a stop that comes before its listen loop runs, and the server would then
        // serve on until its lifetime ends: a test that closes the input at once waits for it.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server.stop();
    };
    std::thread([shut_down] {
        char c;
        while (::read(STDIN_FILENO, &c, 1) > 0) {
        }
        shut_down();
    }).detach();
    std::thread([shut_down] {
        std::this_thread::sleep_for(kLifetime);
        shut_down();
    }).detach();

    std::cout << "velmora test server: http://127.0.0.1:" << port << "/?token=" << token << std::endl;
    server.listen_after_bind();
    if (!options.data_dir) fs::remove_all(root, ec);
    std::fflush(nullptr);
    // Static and local destructors would race the runtime's and the watchers' threads.
    std::_Exit(0);
}

}  // namespace
}  // namespace velmora::test_server

int main(int argc, char** argv) {
    const auto options = velmora::test_server::parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: velmora_test_server [--logger-files] [--logger] [--track] [--sessions <count>] [--account] "
                     "[--preferences] [--data-dir <folder>] [--video-files] [--cloud [--cloud-port <port>]] "
                     "[--background-tasks] [--kill-at <step>[:<count>]]\n";
        return 2;
    }
    const int status = velmora::test_server::serve(*options);
    std::fflush(nullptr);
    std::_Exit(status);
}
