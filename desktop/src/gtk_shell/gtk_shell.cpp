#include "gtk_shell/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/language.hpp"
#include "app/dispatcher.hpp"
#include "app/shell_operations.hpp"
#include "log/desktop_log.hpp"
#include "history_input/history_input.hpp"
#include "gtk_shell/bridge_script.hpp"
#include "platform/system_clock.hpp"
#include "gtk_shell/geoclue_location.hpp"
#include "gtk_shell/page_recovery.hpp"
#include "gtk_shell/window_pixels.hpp"
#include "platform/xdg_opener.hpp"

// The program's own copy of its icons (a GResource the build makes from the icon's drawing).
extern "C" void velmora_app_icons_register_resource(void);

namespace velmora::gtk_shell {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::platform";

// GDK's scroll unit as points, for touchpad deltas.
constexpr double kPointsPerScrollUnit = 10;
// A touchpad swipe shorter than this, or not clearly sideways, is no step.
constexpr double kSwipeMinimum = 30;

template <typename F>
void post_to_main(F&& f) {
    auto* heap = new std::function<void()>(std::forward<F>(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::uint64_t appkit_flags(guint state) {
    std::uint64_t f = 0;
    if (state & GDK_SHIFT_MASK) f |= history_input::kShiftFlag;
    if (state & GDK_CONTROL_MASK) f |= history_input::kControlFlag;
    if (state & GDK_MOD1_MASK) f |= history_input::kOptionFlag;
    if (state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK)) f |= history_input::kCommandFlag;
    return f;
}

// GDK numbers the back and forward buttons 8 and 9; the monitor speaks AppKit's 3 and 4.
std::optional<std::int64_t> other_button(guint gdk_button) {
    if (gdk_button == 2) return 2;
    if (gdk_button == 8) return 3;
    if (gdk_button == 9) return 4;
    if (gdk_button >= 10) return static_cast<std::int64_t>(gdk_button) - 5;
    return std::nullopt;
}

// The window's icon, named as the installed entry names it (the bundle identifier), for the
// window manager and the dock. The drawings built into the program join the icon theme, so
// that the name is found also where Velmora is not installed; an installed copy serves the
// same name.
void set_window_icon(GtkWindow* window, const std::string& bundle_identifier) {
    static const bool registered = [] {
        velmora_app_icons_register_resource();
        gtk_icon_theme_add_resource_path(gtk_icon_theme_get_default(), VELMORA_ICON_RESOURCE_PATH);
        return true;
    }();
    (void)registered;
    gtk_window_set_default_icon_name(bundle_identifier.c_str());
    gtk_window_set_icon_name(window, bundle_identifier.c_str());
}

// Whether a program of this identifier already runs in the user's session (it owns its name
// on the session bus). Asked without registering: registering would start the application.
bool running_elsewhere(const std::string& bundle_identifier) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", bundle_identifier.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &error);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return owned != FALSE;
}

class GtkShell;

class GtkDialogs final : public platform::Dialogs {
public:
    explicit GtkDialogs(GtkShell& shell) : shell_(shell) {}
    std::optional<std::vector<std::filesystem::path>> pick_files(const platform::PickFilesOptions& options) override;
    std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
    void show_message(platform::MessageKind kind, const std::string& title, const std::string& message) override;

private:
    template <typename R>
    R on_main(std::function<R()> work);
    GtkShell& shell_;
};

struct SchemeEntry {
    GtkShell* shell;
    std::shared_ptr<platform::SchemeHandler> handler;
};

// A signal that ends the program from outside: a logout or a shutdown (SIGTERM), Ctrl+C in
// a terminal (SIGINT), the terminal closed (SIGHUP).
struct EndSignal {
    GtkShell* shell;
    int number;
    const char* name;
};

class GtkShell final : public program::Shell,
                       public platform::EventSink,
                       public platform::MainThread,
                       public platform::WindowControl,
                       public history_input::InputSource {
public:
    GtkShell() : main_id_(std::this_thread::get_id()), dialogs_(*this) {}

    platform::EventSink& events() override { return *this; }
    platform::Dialogs& dialogs() override { return dialogs_; }
    platform::MainThread& main_thread() override { return *this; }
    platform::WindowControl& windows() override { return *this; }
    platform::Opener& opener() override { return opener_; }
    platform::LocationProvider* location() override { return &location_; }
    const platform::Clock& clock() override { return clock_; }
    history_input::InputSource& input() override { return *this; }
    bool plugin_call(app::Call& call) override;

    std::expected<int, std::string> run(const app::AppContext& context, std::vector<std::string> args,
                                        Hooks hooks) override;

    // EventSink
    std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;
    bool send_channel(std::uint64_t channel_id, std::string message_json) override;

    // MainThread
    bool is_main_thread() const override { return std::this_thread::get_id() == main_id_; }
    void post(std::function<void()> work) override { post_to_main(std::move(work)); }

    // WindowControl (main thread only)
    bool exists(std::string_view label) const override { return label == "main" && window_ != nullptr; }
    std::expected<bool, std::string> is_minimized(std::string_view label) const override {
        return state_bit(label, GDK_WINDOW_STATE_ICONIFIED);
    }
    std::expected<bool, std::string> is_fullscreen(std::string_view label) const override {
        return state_bit(label, GDK_WINDOW_STATE_FULLSCREEN);
    }
    std::expected<bool, std::string> is_maximized(std::string_view label) const override {
        if (!exists(label)) return std::unexpected(std::string("no window labelled ") + std::string(label));
        // The state of the shown window itself: GTK's own flag follows only once the state
        // change has been delivered, after the first configure of a window shown maximized.
        if (gtk_widget_get_window(window_)) return state_bit(label, GDK_WINDOW_STATE_MAXIMIZED);
        return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE;
    }
    std::expected<void, std::string> maximize(std::string_view label) override {
        if (!exists(label)) return std::unexpected(std::string("no window labelled ") + std::string(label));
        gtk_window_maximize(GTK_WINDOW(window_));
        return {};
    }
    std::expected<void, std::string> unminimize(std::string_view label) override {
        if (!exists(label)) return std::unexpected(std::string("no window labelled ") + std::string(label));
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
    }
    std::expected<void, std::string> focus(std::string_view label) override {
        if (!exists(label)) return std::unexpected(std::string("no window labelled ") + std::string(label));
        gtk_window_present(GTK_WINDOW(window_));
        return {};
    }

    // InputSource
    bool on_main_thread() const override { return is_main_thread(); }
    bool main_window_exists() const override { return window_ != nullptr; }
    bool attach(std::shared_ptr<history_input::Monitor> monitor, bool log_input) override;

    GtkWindow* parent_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

private:
    std::expected<bool, std::string> state_bit(std::string_view label, GdkWindowState bit) const {
        if (!exists(label)) return std::unexpected(std::string("no window labelled ") + std::string(label));
        GdkWindow* w = gtk_widget_get_window(window_);
        if (!w) return std::unexpected(std::string("the window is not shown"));
        return (gdk_window_get_state(w) & bit) != 0;
    }

    void create_window();
    bool page_is_ours() const;
    std::expected<void, std::string> window_action(app::WindowAction action);
    std::expected<void, std::string> start_dragging();
    static void on_channel_delivered(GObject* view, GAsyncResult* result, gpointer data);
    static gboolean on_primary_press(GtkWidget*, GdkEventButton* event, gpointer self);
    void feed(const history_input::EventFacts& facts, bool& deliver);

    static void on_startup(GApplication*, gpointer self);
    static gboolean on_end_signal(gpointer signal);
    static int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer self);
    static void on_scheme(WebKitURISchemeRequest* request, gpointer entry);
    static gboolean on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    void recover_page(PageEnd end);
    // The answer to the page's "window_picture": the mean light of a grid's cells over a
    // rectangle of the window, or null where the display gives no pixels back.
    std::string window_picture(const nlohmann::json& args) const;
    void tell_next_page(std::string_view notice);
    void forget_told_page();
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_any_event(GtkWidget*, GdkEvent* event, gpointer self);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
    static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint time, gpointer self);
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                                      guint info, guint time, gpointer self);

    std::thread::id main_id_;
    GtkDialogs dialogs_;
    platform::SystemClock clock_;
    platform::XdgOpener opener_;
    GeoclueLocation location_;
    const app::AppContext* context_ = nullptr;
    Hooks hooks_;
    std::vector<std::unique_ptr<SchemeEntry>> schemes_;
    std::array<EndSignal, 3> end_signals_{{{this, SIGTERM, "SIGTERM"}, {this, SIGINT, "SIGINT"}, {this, SIGHUP, "SIGHUP"}}};
    GtkApplication* app_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::string page_prefix_;
    // The ends of the page's web process that came soon after one another, and the script that
    // tells the page opened after an end what happened, present for that one load only.
    PageRecoveryState recovery_;
    WebKitUserScript* told_page_script_ = nullptr;
    bool told_load_started_ = false;
    int last_width_ = 0;
    int last_height_ = 0;
    // The time of the last primary press on the page, which a window move starts from.
    guint32 last_primary_press_ = GDK_CURRENT_TIME;

    // Channels the page has closed since it loaded: a command's next message on one is refused.
    std::mutex channels_mutex_;
    std::set<std::uint64_t> closed_channels_;

    // A drag of files from outside the window, from its first motion over the page to its
    // leave or drop; and a drop whose paths are being read.
    bool files_over_ = false;
    bool files_dropping_ = false;

    std::shared_ptr<history_input::Monitor> monitor_;
    bool log_input_ = false;
    // Touchpad scrolling as phases: a gesture begins with the first event after a stop or a pause.
    bool touch_scrolling_ = false;
    double last_touch_scroll_s_ = -1;
    double swipe_dx_ = 0;
    double swipe_dy_ = 0;
    // What the input log shows of a key press: the copy may differ in bits it does not show.
    struct KeySeen {
        guint32 time;
        guint16 keycode;
        std::uint64_t flags;
        bool operator==(const KeySeen&) const = default;
    };
    // The presses seen last; a copy comes back while a few more may have been pressed.
    std::array<KeySeen, 16> recent_keys_{};
    std::size_t next_key_slot_ = 0;
};

// ----- application and window -----

std::expected<int, std::string> GtkShell::run(const app::AppContext& context, std::vector<std::string> args,
                                              Hooks hooks) {
    context_ = &context;
    location_.set_desktop_id(context.config.bundle_identifier);
    hooks_ = std::move(hooks);
    page_prefix_ = context.config.page_origin() + "/";
    if (!g_application_id_is_valid(context.config.bundle_identifier.c_str()))
        return std::unexpected("the bundle identifier " + context.config.bundle_identifier + " is not valid");
    app_ = gtk_application_new(context.config.bundle_identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    if (!app_) return std::unexpected(std::string("GTK could not create the application"));
    g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);

    // GTK ends the process itself when it finds no display as the application starts; asked
    // first, the failure is ours to report. A later launch needs no display of its own: it
    // only hands its arguments to the running program.
    if (!gtk_init_check(nullptr, nullptr)) {
        if (!running_elsewhere(context.config.bundle_identifier)) {
            g_object_unref(app_);
            app_ = nullptr;
            const gchar* x11 = g_getenv("DISPLAY");
            const gchar* wayland = g_getenv("WAYLAND_DISPLAY");
            std::string where = " (neither DISPLAY nor WAYLAND_DISPLAY is set)";
            if (x11 && *x11) where = std::string(" (DISPLAY is \"") + x11 + "\")";
            else if (wayland && *wayland) where = std::string(" (WAYLAND_DISPLAY is \"") + wayland + "\")";
            return std::unexpected("GTK cannot start: no display could be opened" + where);
        }
    }

    // The window's class (WM_CLASS on X11) is the bundle identifier, as the desktop entry's
    // StartupWMClass names it and the application id names the window on Wayland. Left to GDK
    // it would follow the program file's name, which both editions share.
    gdk_set_program_class(context.config.bundle_identifier.c_str());

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(app_), static_cast<int>(args.size()), argv.data());
    g_object_unref(app_);
    app_ = nullptr;
    return status;
}

void GtkShell::on_startup(GApplication*, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    // Only the running application ends on them this way: a later launch hands its arguments
    // over and is gone. A hang-up or interrupt that the starter ignores (nohup, a background
    // job) stays ignored, as it would have been without us.
    for (auto& signal : s->end_signals_) {
        struct sigaction current{};
        if (signal.number != SIGTERM && sigaction(signal.number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        g_unix_signal_add(signal.number, on_end_signal, &signal);
    }
    if (s->hooks_.primary_started) s->hooks_.primary_started();
}

// Closes the window as its × does, so that the program ends the way it ends then, with its
// closing line and status 0, instead of dying by the signal. Without a window (not made yet,
// or already closing while a dialog holds the loop) the application quits.
gboolean GtkShell::on_end_signal(gpointer data) {
    const auto* signal = static_cast<const EndSignal*>(data);
    GtkShell* s = signal->shell;
    desktop_log::info(kTarget, "a signal asked the program to close", {{"signal", desktop_log::bare(signal->name)}});
    if (s->window_) gtk_window_close(GTK_WINDOW(s->window_));
    else if (s->app_) g_application_quit(G_APPLICATION(s->app_));
    return G_SOURCE_CONTINUE;
}

int GtkShell::on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    if (g_application_command_line_get_is_remote(cmdline)) {
        int argc = 0;
        gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
        std::vector<std::string> args(argv, argv + argc);
        g_strfreev(argv);
        const gchar* cwd = g_application_command_line_get_cwd(cmdline);
        if (s->hooks_.second_launch) s->hooks_.second_launch(args, cwd ? cwd : "");
        return 0;
    }
    if (!s->window_) s->create_window();
    return 0;
}

void GtkShell::create_window() {
    const auto& wc = context_->config.window;
    window_ = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window_), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), wc.width, wc.height);
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    set_window_icon(GTK_WINDOW(window_), context_->config.bundle_identifier);
    // The page draws its own title bar with the window buttons and drag regions. A title bar
    // of our own that is never shown takes the place of the native one, while GTK keeps its
    // client-side frame: the shadow and the resize edges stay.
    GtkWidget* no_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(no_titlebar, TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(window_), no_titlebar);

    const auto* bg = wc.background_rgba;
    // The frame GTK draws around the page: square like the page, and, where no compositor
    // draws a shadow and GTK paints its resize border itself, in the window's own dark.
    const std::string css_colour = fmt::format("rgba({},{},{},{})", bg[0], bg[1], bg[2], bg[3] / 255.0);
    const std::string css = fmt::format(
        "window {{ background-color: {0}; }}\n"
        "decoration {{ border-radius: 0; }}\n"
        ".solid-csd decoration {{ background-color: {0}; border-color: #252525; box-shadow: none; }}\n",
        css_colour);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    // The page's storage and caches live in the application's own folders, apart from any
    // other build's.
    WebKitWebContext* web = nullptr;
    if (hooks_.web_data_dir && hooks_.web_cache_dir) {
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", hooks_.web_data_dir->c_str(), "base-cache-directory", hooks_.web_cache_dir->c_str(),
            nullptr);
        web = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
    } else {
        web = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
    }
    // The page starts in the system's language when none was chosen; WebKit tells it
    // "en-US" unless told the user's languages.
    std::vector<std::string> languages;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) {
        const std::string_view n = *name;
        if (n == "C" || n == "POSIX" || n.starts_with("C.") || n.find_first_of(".@") != std::string_view::npos) continue;
        languages.emplace_back(n);
    }
    std::vector<const gchar*> language_list;
    for (const auto& l : languages) language_list.push_back(l.c_str());
    language_list.push_back(nullptr);
    if (!languages.empty()) webkit_web_context_set_preferred_languages(web, language_list.data());

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    for (auto& [name, handler] : hooks_.schemes) {
        schemes_.push_back(std::make_unique<SchemeEntry>(SchemeEntry{this, handler}));
        webkit_web_context_register_uri_scheme(web, name.c_str(), on_scheme, schemes_.back().get(), nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), this);
    const std::string allow = context_->config.app_scheme + "://*/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    const std::string bridge(kBridgeScript);
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
    // Back and forward belong to the page's own history input: one gesture, one step.
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view_), FALSE);
    g_object_unref(content);
    g_object_unref(web);
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    GdkRGBA rgba{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);

    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_primary_press), this);
    // The page shows its own tooltips. GTK's tooltip windows sit outside the page: without a
    // compositor they are opaque boxes that keep their first text and stay over the page's
    // menus while the pointer rests, so they never open: the web view's own handler, which
    // would fill one with the page's title, is not reached.
    g_signal_connect(view_, "query-tooltip",
                     G_CALLBACK(+[](GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) -> gboolean {
                         g_signal_stop_emission_by_name(widget, "query-tooltip");
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // Connected before WebKit's own handlers run: a drag of files from elsewhere stops here.
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, (page_prefix_ + wc.page).c_str());

    // The set-up step restores the maximized state before the window is first shown: shown
    // first, it would map at its normal size, and that first configure would count as a resize
    // that saves "not maximized".
    if (hooks_.setup) hooks_.setup();
    if (window_) gtk_widget_show_all(window_);
}

bool GtkShell::page_is_ours() const {
    if (!view_) return false;
    const gchar* uri = webkit_web_view_get_uri(view_);
    return uri && std::string_view(uri).starts_with(page_prefix_);
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    if (event == WEBKIT_LOAD_FINISHED) {
        // The page opened after an end has been told; a later load of it is an ordinary one.
        // The end of a load the dead process left behind may come first: it is not that load.
        if (s->told_page_script_ && s->told_load_started_) {
            s->forget_told_page();
            page_recovery_settled(s->recovery_, static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC);
        }
        return;
    }
    if (event != WEBKIT_LOAD_STARTED) return;
    if (s->told_page_script_) s->told_load_started_ = true;
    {
        // A new page numbers its channels from the start again.
        std::lock_guard lock(s->channels_mutex_);
        s->closed_channels_.clear();
    }
    if (s->hooks_.page_load_started) s->hooks_.page_load_started();
}

// ----- a page whose web process ended -----

namespace {

// The route the page showed: its hash route, the start page's when it had none.
std::string route_of(const gchar* uri) {
    const std::string_view u = uri ? uri : "";
    const auto hash = u.find('#');
    if (hash == std::string_view::npos || hash + 1 == u.size()) return "/";
    return std::string(u.substr(hash + 1));
}

// The window's own message, in the language the page last reported (English before any).
std::string_view gave_up_text() {
    if (velmora::language::request_language() == "es")
        return "La página de Velmora se ha detenido tres veces en un minuto, así que no se vuelve a abrir. Velmora "
               "se cierra al cerrar este mensaje; vuelve a iniciarlo para continuar.";
    return "The page of Velmora stopped three times within a minute, so it is not opened again. Velmora closes "
           "when you close this message; start it again to go on.";
}

}  // namespace

// WebKit leaves the window with the last picture of a page that no longer answers; the page
// is opened again instead, and told so.
void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    PageEnd end = PageEnd::Crashed;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = PageEnd::ExceededMemoryLimit;
    else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) end = PageEnd::EndedByProgram;
    static_cast<GtkShell*>(self)->recover_page(end);
}

void GtkShell::recover_page(PageEnd end) {
    if (!view_) return;
    const gchar* uri = webkit_web_view_get_uri(view_);
    const bool ours = uri && std::string_view(uri).starts_with(page_prefix_);
    const std::string route = ours ? route_of(uri) : "/";
    const auto step = next_page_recovery(recovery_, static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC);
    const std::string_view next = step == PageRecovery::ReopenRoute     ? "opens the page again at its route"
                                  : step == PageRecovery::OpenStartPage ? "opens the start page"
                                                                        : "opens nothing: it stopped three times";
    desktop_log::error(kTarget, "the page's web process ended",
                       {{"reason", page_end_reason(end)}, {"route", route}, {"next", next}});
    forget_told_page();
    if (step == PageRecovery::GiveUp) {
        if (!window_) return;
        GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_CLOSE, "%s", std::string(gave_up_text()).c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), context_->config.window.title.c_str());
        // The dead page held the window's only close button.
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer self) {
                             auto* s = static_cast<GtkShell*>(self);
                             gtk_widget_destroy(GTK_WIDGET(d));
                             if (s->window_) gtk_window_close(GTK_WINDOW(s->window_));
                         }),
                         this);
        gtk_widget_show(dialog);
        return;
    }
    tell_next_page(reopened_notice(step));
    const std::string target = step == PageRecovery::ReopenRoute && ours
                                   ? std::string(uri)
                                   : page_prefix_ + context_->config.window.page;
    webkit_web_view_load_uri(view_, target.c_str());
}

// A global the front end reads once as it starts, given to the next load only.
void GtkShell::tell_next_page(std::string_view notice) {
    const std::string source = "Object.defineProperty(window, \"__VELMORA_REOPENED__\", {value: " +
                               app::json_string(notice) + ", writable: false, configurable: false, enumerable: false});";
    const std::string allow = context_->config.app_scheme + "://*/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    told_page_script_ = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), told_page_script_);
    told_load_started_ = false;
}

void GtkShell::forget_told_page() {
    if (!told_page_script_) return;
    if (view_) webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view_), told_page_script_);
    webkit_user_script_unref(told_page_script_);
    told_page_script_ = nullptr;
}

gboolean GtkShell::on_primary_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS)
        static_cast<GtkShell*>(self)->last_primary_press_ = event->time;
    return FALSE;
}

// ----- the page's window actions -----

bool GtkShell::plugin_call(app::Call& call) {
    const auto action = app::permitted_window_action(call.name);
    if (!action) return false;
    auto act = [this, action = *action, respond = std::move(call.respond)] {
        // The page hears back before the window goes, so a close is answered too.
        if (action == app::WindowAction::Close) {
            if (respond) respond({true, "null"});
            post_to_main([this] { (void)window_action(app::WindowAction::Close); });
            return;
        }
        const auto done = window_action(action);
        if (!done) desktop_log::warn(kTarget, "a window action failed", {{"error", done.error()}});
        if (respond) respond(done ? app::Answer{true, "null"} : app::Answer{false, app::json_string(done.error())});
    };
    if (is_main_thread()) act();
    else post_to_main(std::move(act));
    return true;
}

std::expected<void, std::string> GtkShell::window_action(app::WindowAction action) {
    if (!window_) return std::unexpected(std::string("the window is not open"));
    GtkWindow* w = GTK_WINDOW(window_);
    switch (action) {
    case app::WindowAction::Minimize: gtk_window_iconify(w); return {};
    case app::WindowAction::ToggleMaximize:
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
        return {};
    case app::WindowAction::Close: gtk_window_close(w); return {};
    case app::WindowAction::StartDragging: return start_dragging();
    }
    return std::unexpected(std::string("an unknown window action"));
}

// The page asks right after the primary button went down on a drag region; the move starts
// from where the pointer is now, as a press on a native title bar would.
std::expected<void, std::string> GtkShell::start_dragging() {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gdk_window || !pointer) return std::unexpected(std::string("there is no pointer to move the window with"));
    GdkModifierType held{};
    gdk_device_get_state(pointer, gdk_window, nullptr, &held);
    // Let go already: a move now would stick the window to a pointer with no button down.
    if ((held & GDK_BUTTON1_MASK) == 0) return {};
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, last_primary_press_);
    return {};
}

// The window shows only the app's own pages: a navigation anywhere else is refused, so no
// other page can reach the named commands.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
        std::string_view(uri).starts_with(s->page_prefix_))
        return FALSE;
    desktop_log::warn(kTarget, "refused a navigation away from the app's pages", {{"uri", uri ? uri : ""}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean GtkShell::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    // A configure that only moves the window is no resize.
    if (event->width != s->last_width_ || event->height != s->last_height_) {
        s->last_width_ = event->width;
        s->last_height_ = event->height;
        if (s->hooks_.window_event) s->hooks_.window_event("main", app::WindowEvent::Resized);
    }
    return FALSE;
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    const auto relevant = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED;
    if ((event->changed_mask & relevant) && s->hooks_.window_event) s->hooks_.window_event("main", app::WindowEvent::Resized);
    return FALSE;
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    if (s->hooks_.window_event) s->hooks_.window_event("main", app::WindowEvent::CloseRequested);
    return FALSE;
}

// ----- schemes -----

void GtkShell::on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<SchemeEntry*>(data);
    platform::SchemeRequest r;
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    r.method = method ? method : "GET";
    r.uri = webkit_uri_scheme_request_get_uri(request);
    if (const gchar* path = webkit_uri_scheme_request_get_path(request)) {
        gchar* decoded = g_uri_unescape_string(path, nullptr);
        r.path = decoded ? decoded : path;
        g_free(decoded);
    }
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer out) {
                (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
            },
            &r.headers);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        char buf[16384];
        for (;;) {
            const gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
            if (n <= 0) break;
            r.body.insert(r.body.end(), buf, buf + n);
        }
        g_object_unref(body);
    }
    g_object_ref(request);
    entry->handler->handle(std::move(r), [request](platform::SchemeResponse resp) {
        post_to_main([request, resp = std::move(resp)]() mutable {
            // The stream reads the body in place (a media answer may be 8 MiB); the bytes own it.
            const auto size = static_cast<gint64>(resp.body.size());
            auto* owned = new std::vector<std::uint8_t>(std::move(resp.body));
            GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                       [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                                       owned);
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
            const auto status = static_cast<guint>(resp.status);
            webkit_uri_scheme_response_set_status(response, status, soup_status_get_phrase(status));
            if (!resp.mime_type.empty())
                webkit_uri_scheme_response_set_content_type(response, resp.mime_type.c_str());
            // The response takes the headers over.
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            for (const auto& [name, value] : resp.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
            g_object_unref(request);
        });
    });
}

// ----- named calls and events -----

gboolean GtkShell::on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    JSCContext* js = jsc_value_get_context(value);
    auto answer_now = [&](const std::string& text) {
        JSCValue* v = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    };
    auto failure = [](std::string_view text) {
        return "{\"ok\":false,\"value\":" + app::json_string(text) + "}";
    };
    if (!s->page_is_ours()) {
        answer_now(failure("calls are taken only from the app's own pages"));
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        answer_now(failure("a call must be sent as JSON text"));
        return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    // The arguments sit one level below the message.
    auto read = app::read_bounded_json(raw ? raw : "", app::kMaxArgumentDepth + 1);
    g_free(raw);
    // Moved, never copied: a copy recurses once per level.
    nlohmann::json message;
    if (read) message = std::move(read->value);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        answer_now(failure("a call needs the name of a command"));
        return TRUE;
    }
    // Answered here, on the main thread that owns the window: what the window shows of a
    // rectangle of the page, for a player that must know whether its paused frame is on show.
    if (message["cmd"] == "window_picture") {
        answer_now(s->window_picture(message.value("args", nlohmann::json::object())));
        return TRUE;
    }
    app::Call call;
    call.name = message["cmd"].get<std::string>();
    if (read->too_deep) {
        // Never written out again: the arguments go on as a text that does not read, so the
        // command answers as it does for any arguments it cannot read.
        call.args_json.clear();
    } else if (auto b = message.find("bytes"); b != message.end() && b->is_array()) {
        std::vector<std::uint8_t> bytes;
        for (const auto& e : *b) {
            if (!e.is_number_unsigned() || e.get<std::uint64_t>() > 255) {
                answer_now(failure("a byte body holds numbers from 0 to 255 only"));
                return TRUE;
            }
            bytes.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
        }
        call.bytes = std::move(bytes);
    } else if (auto a = message.find("args"); a != message.end()) {
        call.args_json = a->dump();
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    call.respond = [reply, js](app::Answer a) {
        std::string text = std::string("{\"ok\":") + (a.ok ? "true" : "false") + ",\"value\":" + a.json + "}";
        post_to_main([reply, js, text = std::move(text)] {
            JSCValue* v = jsc_value_new_string(js, text.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };
    if (s->hooks_.command) s->hooks_.command(std::move(call));
    return TRUE;
}

std::string GtkShell::window_picture(const nlohmann::json& args) const {
    static constexpr std::string_view refused =
        "{\"ok\":false,\"value\":\"window_picture takes whole numbers x, y, width, height, columns and rows\"}";
    if (!args.is_object()) return std::string(refused);
    const auto whole = [&](const char* key) -> std::optional<int> {
        auto v = args.find(key);
        if (v == args.end() || !v->is_number_integer()) return std::nullopt;
        const auto n = v->get<std::int64_t>();
        if (!std::in_range<int>(n)) return std::nullopt;
        return static_cast<int>(n);
    };
    const auto x = whole("x"), y = whole("y"), width = whole("width"), height = whole("height");
    const auto columns = whole("columns"), rows = whole("rows");
    if (!x || !y || !width || !height || !columns || !rows) return std::string(refused);
    const auto cells = window_picture_cells(view_, *x, *y, *width, *height, *columns, *rows);
    // None where the display gives no pixels back: the page then cannot check and does not.
    return std::string("{\"ok\":true,\"value\":") + (cells ? nlohmann::json(*cells).dump() : "null") + "}";
}

std::expected<void, std::string> GtkShell::emit(std::string_view event, std::string payload_json) {
    if (!view_) return std::unexpected(std::string("the window is not open"));
    std::string script = "window.__VELMORA__&&window.__VELMORA__.__event(" + app::json_string(event) + "," +
                         payload_json + ");";
    post_to_main([this, script = std::move(script)] {
        if (view_ && page_is_ours())
            webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    return {};
}

struct ChannelDelivery {
    GtkShell* shell;
    std::uint64_t channel_id;
};

// The page answers false for a channel it has closed; later messages on it are refused here.
void GtkShell::on_channel_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ChannelDelivery> delivery(static_cast<ChannelDelivery*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        g_clear_error(&error);
        return;
    }
    if (jsc_value_is_boolean(value) && !jsc_value_to_boolean(value)) {
        std::lock_guard lock(delivery->shell->channels_mutex_);
        delivery->shell->closed_channels_.insert(delivery->channel_id);
    }
    g_object_unref(value);
}

bool GtkShell::send_channel(std::uint64_t channel_id, std::string message_json) {
    if (!view_) return false;
    {
        std::lock_guard lock(channels_mutex_);
        if (closed_channels_.contains(channel_id)) return false;
    }
    std::string script = "window.__VELMORA__&&window.__VELMORA__.__channel(" + std::to_string(channel_id) + "," +
                         message_json + ");";
    post_to_main([this, channel_id, script = std::move(script)] {
        if (view_ && page_is_ours())
            webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                on_channel_delivered, new ChannelDelivery{this, channel_id});
    });
    return true;
}

// ----- files dropped on the window -----

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag that brings files from another program (or the desktop). A drag inside the page (a
// link, a picture, a text) has the web view as its source and stays WebKit's.
bool brings_files(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
}

}  // namespace

// Files dragged over the window go to the page as the shell's own events ("file-drop-enter"
// and "file-drop-leave" while they are over it, "file-drop" with their paths when they are
// dropped), so that WebKit neither opens a dropped file as a page nor hands the page file
// objects without paths.
gboolean GtkShell::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    if (!brings_files(context)) return FALSE;
    if (!s->files_over_) {
        s->files_over_ = true;
        (void)s->emit("file-drop-enter", "{}");
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void GtkShell::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    if (!s->files_over_) return;
    // GTK sends a leave before the drop too; the page hears the drop after it.
    s->files_over_ = false;
    (void)s->emit("file-drop-leave", "{}");
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean GtkShell::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    if (!brings_files(context)) return FALSE;
    s->files_dropping_ = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void GtkShell::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                     guint, guint time, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    if (!s->files_dropping_) return;
    s->files_dropping_ = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    nlohmann::json paths = nlohmann::json::array();
    std::size_t skipped = 0;
    if (gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr) {
        for (gchar** uri = uris; *uri; ++uri) {
            // Only local files have a path; a name that is not UTF-8 cannot travel to the page.
            gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
            if (path && g_utf8_validate(path, -1, nullptr)) paths.push_back(std::string(path));
            else ++skipped;
            g_free(path);
        }
        g_strfreev(uris);
    }
    if (skipped > 0)
        desktop_log::warn(kTarget, "dropped items without a local path the page can take were left out",
                          {{"count", static_cast<std::int64_t>(skipped)}});
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty()) (void)s->emit("file-drop", nlohmann::json{{"paths", std::move(paths)}}.dump());
}

// ----- native history input -----

bool GtkShell::attach(std::shared_ptr<history_input::Monitor> monitor, bool log_input) {
    if (!view_) return false;
    monitor_ = std::move(monitor);
    log_input_ = log_input;
    GtkWidget* w = GTK_WIDGET(view_);
    gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                 GDK_SMOOTH_SCROLL_MASK | GDK_TOUCHPAD_GESTURE_MASK | GDK_KEY_PRESS_MASK);
    g_signal_connect(w, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(w, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(w, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(w, "event", G_CALLBACK(on_any_event), this);
    if (log_input) g_signal_connect(w, "key-press-event", G_CALLBACK(on_key), this);
    return true;
}

void GtkShell::feed(const history_input::EventFacts& facts, bool& deliver) {
    if (!monitor_) return;
    deliver = monitor_->handle(facts, history_input::WindowRelation::Main);
}

namespace {

// The event's point in the web view, counted from its top-left corner as the page counts.
std::optional<std::pair<double, double>> page_point(GtkWidget* view, GdkEvent* event) {
    double rx = 0, ry = 0;
    if (!gdk_event_get_root_coords(event, &rx, &ry)) return std::nullopt;
    GdkWindow* w = gtk_widget_get_window(view);
    if (!w) return std::nullopt;
    int ox = 0, oy = 0;
    gdk_window_get_origin(w, &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    if (gtk_widget_get_has_window(view)) return std::pair{rx - ox, ry - oy};
    return std::pair{rx - ox - a.x, ry - oy - a.y};
}

}  // namespace

gboolean GtkShell::on_button(GtkWidget* widget, GdkEventButton* event, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    const auto button = other_button(event->button);
    if (!button) return FALSE;
    history_input::EventFacts f;
    // Double and triple presses arrive as extra press events; only the first counts as a press.
    const bool press = event->type == GDK_BUTTON_PRESS;
    const bool release = event->type == GDK_BUTTON_RELEASE;
    if (!press && !release) return *button == 3 || *button == 4;
    f.type = press ? history_input::event_type::OtherMouseDown : history_input::event_type::OtherMouseUp;
    f.timestamp_s = event->time / 1000.0;
    f.modifier_flags = appkit_flags(event->state);
    f.button = button;
    f.clicks = 1;
    f.page_point = page_point(widget, reinterpret_cast<GdkEvent*>(event));
    bool deliver = true;
    s->feed(f, deliver);
    return deliver ? FALSE : TRUE;
}

gboolean GtkShell::on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    history_input::EventFacts f;
    f.type = history_input::event_type::ScrollWheel;
    f.timestamp_s = event->time / 1000.0;
    f.modifier_flags = appkit_flags(event->state);
    f.page_point = page_point(widget, reinterpret_cast<GdkEvent*>(event));
    GdkDevice* device = gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(event));
    const GdkInputSource source = device ? gdk_device_get_source(device) : GDK_SOURCE_MOUSE;
    const bool touchpad = source == GDK_SOURCE_TOUCHPAD || source == GDK_SOURCE_TRACKPOINT;
    double dx = 0, dy = 0;
    switch (event->direction) {
    case GDK_SCROLL_SMOOTH: dx = event->delta_x; dy = event->delta_y; break;
    case GDK_SCROLL_UP: dy = -1; break;
    case GDK_SCROLL_DOWN: dy = 1; break;
    case GDK_SCROLL_LEFT: dx = -1; break;
    case GDK_SCROLL_RIGHT: dx = 1; break;
    }
    // GDK counts a scroll towards the right as positive; AppKit counts the content's movement.
    double sx = -dx, sy = -dy;
    unsigned phase = 0;
    if (touchpad && event->direction == GDK_SCROLL_SMOOTH) {
        const bool stop = gdk_event_is_scroll_stop_event(reinterpret_cast<GdkEvent*>(event));
        if (stop) {
            phase = history_input::kPhaseEnded;
            s->touch_scrolling_ = false;
        } else if (!s->touch_scrolling_ || f.timestamp_s - s->last_touch_scroll_s_ > 0.25) {
            phase = history_input::kPhaseBegan;
            s->touch_scrolling_ = true;
        } else {
            phase = history_input::kPhaseChanged;
        }
        s->last_touch_scroll_s_ = f.timestamp_s;
        sx *= kPointsPerScrollUnit;
        sy *= kPointsPerScrollUnit;
        f.precise = true;
    } else {
        f.precise = false;
    }
    f.phase = phase;
    f.momentum_phase = 0;
    f.delta_x = sx;
    f.delta_y = sy;
    f.scrolling_x = sx;
    f.scrolling_y = sy;
    bool deliver = true;
    s->feed(f, deliver);
    return deliver ? FALSE : TRUE;
}

gboolean GtkShell::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    // The web view hands each key press the page left alone back to the window as a copy of
    // the same event, which passes here a second time, after the presses that followed it
    // (the modifier's own press comes back too): one press is one native event.
    const KeySeen seen{event->time, event->hardware_keycode, appkit_flags(event->state)};
    if (std::ranges::find(s->recent_keys_, seen) != s->recent_keys_.end()) return FALSE;
    s->recent_keys_[s->next_key_slot_] = seen;
    s->next_key_slot_ = (s->next_key_slot_ + 1) % s->recent_keys_.size();
    history_input::EventFacts f;
    f.type = history_input::event_type::KeyDown;
    f.timestamp_s = event->time / 1000.0;
    f.modifier_flags = appkit_flags(event->state);
    f.key_code = event->hardware_keycode;
    bool deliver = true;
    s->feed(f, deliver);
    return FALSE;
}

gboolean GtkShell::on_any_event(GtkWidget* widget, GdkEvent* event, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type == GDK_TOUCHPAD_SWIPE) {
        const auto& e = event->touchpad_swipe;
        history_input::EventFacts f;
        f.timestamp_s = e.time / 1000.0;
        f.modifier_flags = appkit_flags(e.state);
        f.page_point = page_point(widget, event);
        bool deliver = true;
        if (e.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN) {
            s->swipe_dx_ = s->swipe_dy_ = 0;
            f.type = history_input::event_type::BeginGesture;
            if (s->log_input_) s->feed(f, deliver);
            return FALSE;
        }
        if (e.phase == GDK_TOUCHPAD_GESTURE_PHASE_UPDATE) {
            s->swipe_dx_ += e.dx;
            s->swipe_dy_ += e.dy;
            f.type = history_input::event_type::Gesture;
            if (s->log_input_) s->feed(f, deliver);
            return FALSE;
        }
        f.type = history_input::event_type::EndGesture;
        if (s->log_input_) s->feed(f, deliver);
        if (e.phase != GDK_TOUCHPAD_GESTURE_PHASE_END) return FALSE;
        // A finished swipe, clearly sideways, is one navigation swipe: fingers to the right go back.
        history_input::EventFacts swipe = f;
        swipe.type = history_input::event_type::Swipe;
        double dx = 0;
        if (std::fabs(s->swipe_dx_) >= kSwipeMinimum && std::fabs(s->swipe_dx_) >= 2 * std::fabs(s->swipe_dy_))
            dx = s->swipe_dx_ > 0 ? 1 : -1;
        swipe.delta_x = dx;
        swipe.delta_y = 0;
        s->feed(swipe, deliver);
        return deliver ? FALSE : TRUE;
    }
    if (type == GDK_TOUCHPAD_PINCH && s->log_input_) {
        const auto& e = event->touchpad_pinch;
        history_input::EventFacts f;
        f.type = history_input::event_type::Magnify;
        f.timestamp_s = e.time / 1000.0;
        f.modifier_flags = appkit_flags(e.state);
        f.page_point = page_point(widget, event);
        bool deliver = true;
        s->feed(f, deliver);
    }
    return FALSE;
}

// ----- dialogs -----

template <typename R>
R GtkDialogs::on_main(std::function<R()> work) {
    if (shell_.is_main_thread()) return work();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    shell_.post([promise, work = std::move(work)] { promise->set_value(work()); });
    return future.get();
}

std::optional<std::vector<std::filesystem::path>> GtkDialogs::pick_files(const platform::PickFilesOptions& options) {
    return on_main<std::optional<std::vector<std::filesystem::path>>>([&]() -> std::optional<std::vector<std::filesystem::path>> {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.c_str(), shell_.parent_window(),
                                                                   GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
        for (const auto& filter : options.filters) {
            GtkFileFilter* f = gtk_file_filter_new();
            gtk_file_filter_set_name(f, filter.name.c_str());
            for (const auto& ext : filter.extensions) {
                std::string lower = "*.", upper = "*.";
                for (char c : ext) {
                    lower += static_cast<char>(g_ascii_tolower(c));
                    upper += static_cast<char>(g_ascii_toupper(c));
                }
                gtk_file_filter_add_pattern(f, lower.c_str());
                gtk_file_filter_add_pattern(f, upper.c_str());
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), f);
        }
        std::optional<std::vector<std::filesystem::path>> out;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            out.emplace();
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* n = names; n; n = n->next) {
                out->emplace_back(static_cast<const char*>(n->data));
                g_free(n->data);
            }
            g_slist_free(names);
        }
        g_object_unref(dialog);
        return out;
    });
}

std::optional<std::filesystem::path> GtkDialogs::pick_folder(const std::string& title) {
    return on_main<std::optional<std::filesystem::path>>([&]() -> std::optional<std::filesystem::path> {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), shell_.parent_window(),
                                                                   GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose",
                                                                   "_Cancel");
        std::optional<std::filesystem::path> out;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                out = std::filesystem::path(name);
                g_free(name);
            }
        }
        g_object_unref(dialog);
        return out;
    });
}

void GtkDialogs::show_message(platform::MessageKind kind, const std::string& title, const std::string& message) {
    on_main<bool>([&] {
        const GtkMessageType type = kind == platform::MessageKind::Error     ? GTK_MESSAGE_ERROR
                                    : kind == platform::MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                             : GTK_MESSAGE_INFO;
        GtkWidget* dialog = gtk_message_dialog_new(shell_.parent_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK,
                                                   "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        return true;
    });
}

}  // namespace

std::unique_ptr<program::Shell> make_shell() { return std::make_unique<GtkShell>(); }

}  // namespace velmora::gtk_shell
