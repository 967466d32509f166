// A GTK module for the window smoke test only, loaded into the real program through
// GTK_MODULES; the program itself knows nothing of it. Once the page of the main window has
// loaded, it waits for the page to show (the front end's frame, or the placeholder page of a
// build without node), calls `core_version` through the shell's bridge as the page's own
// scripts would, and writes one line to standard error:
//   page probe: {"page":"frame","version":"0.1.0","drag":null,"refused":"…","rail":13,…}
//   page probe: failed: <why>
// With the frame it then rests the pointer on a button of the title bar that has a title and
// writes what shows once the page's tip is up (or the wait gives up):
//   page probe tooltip: native=none page=<the page's tooltip> title=<the button's title>
// Last it presses and releases Ctrl+R once in the page, a key the page leaves alone, so that
// the input log of a start with "--log-input" can be counted.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// After GTK's and WebKit's headers: the X11 headers define short macro names.
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPollMs = 100;
constexpr int kGiveUpPolls = 3000;  // five minutes: the smoke test has given up long before

constexpr const char* kProbe = R"JS(
const deadline = Date.now() + 240000;
const shown = () =>
  document.querySelector('.frame .rail a') ? 'frame'
    : document.querySelector('#core-status[data-state="ready"]') ? 'placeholder' : null;
let page;
while (!(page = shown())) {
  if (Date.now() > deadline) throw new Error('the page never showed');
  await new Promise((resolve) => setTimeout(resolve, 50));
}
const shell = window.__VELMORA__;
const version = await shell.invoke('core_version');
// The window actions the page may call answer null; any other shell operation is refused.
const drag = await shell.invoke('shell:window.start_dragging');
const refused = await shell.invoke('shell:window.set_size', { width: 10, height: 10 }).then(() => 'allowed', (e) => e);
const chrome = document.querySelector('header.chrome');
return JSON.stringify({
  page,
  version,
  drag,
  refused,
  rail: document.querySelectorAll('.rail a').length,
  title: document.title,
  theme: document.documentElement.dataset.theme,
  chrome: chrome ? Math.round(chrome.getBoundingClientRect().height) : 0,
});
)JS";

// The tooltip check, after the answer above: the pointer rests on a button with a title; the
// page must show the title as its own tooltip and GTK must open no tooltip window of its own.
constexpr const char* kTitledButton = R"JS(
const button = document.querySelector('header.chrome button[title]:not([disabled])');
if (!button) throw new Error('no button with a title in the title bar');
const r = button.getBoundingClientRect();
return JSON.stringify({ x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), title: button.title });
)JS";
constexpr const char* kPageTip = R"JS(
const tip = document.querySelector('.title-tip');
return tip ? tip.textContent : '';
)JS";
constexpr int kTipWaitMs = 1500;
// A loaded machine may take far longer than the page's own delay to show the tip.
constexpr int kTipGiveUpReads = 300;

WebKitWebView* probed = nullptr;
gchar* titled = nullptr;
int tip_reads = 0;

void press_ctrl_r(GObject* view);
gboolean read_page_tip(gpointer);

bool native_tooltip_shown() {
    GList* windows = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* w = windows; w; w = w->next) {
        GtkWidget* widget = GTK_WIDGET(w->data);
        if (g_strcmp0(G_OBJECT_TYPE_NAME(widget), "GtkTooltipWindow") == 0 && gtk_widget_get_mapped(widget)) shown = true;
    }
    g_list_free(windows);
    return shown;
}

void on_page_tip(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    gchar* text = value ? jsc_value_to_string(value) : g_strdup("");
    g_clear_error(&error);
    if (value) g_object_unref(value);
    const bool native = native_tooltip_shown();
    if (text[0] == '\0' && !native && ++tip_reads < kTipGiveUpReads) {
        g_free(text);
        g_timeout_add(100, read_page_tip, nullptr);
        return;
    }
    std::fprintf(stderr, "page probe tooltip: native=%s page=%s title=%s\n", native ? "shown" : "none", text,
                 titled ? titled : "");
    g_free(text);
    // Only now: a key press closes the page's tip, so it must not race the pointer's rest.
    press_ctrl_r(G_OBJECT(probed));
}

gboolean read_page_tip(gpointer) {
    webkit_web_view_call_async_javascript_function(probed, kPageTip, -1, nullptr, nullptr, nullptr, nullptr, on_page_tip,
                                                   nullptr);
    return G_SOURCE_REMOVE;
}

void on_titled_button(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        std::fprintf(stderr, "page probe tooltip: failed: %s\n", error ? error->message : "no answer");
        g_clear_error(&error);
        return;
    }
    gchar* text = jsc_value_to_string(value);
    int x = 0;
    int y = 0;
    const char* at = std::strstr(text, "\"x\":");
    const char* down = std::strstr(text, "\"y\":");
    if (at) x = std::atoi(at + 4);
    if (down) y = std::atoi(down + 4);
    if (const char* name = std::strstr(text, "\"title\":\"")) {
        titled = g_strdup(name + 9);
        if (char* end = std::strchr(titled, '"')) *end = '\0';
    }
    g_free(text);
    g_object_unref(value);
    // Two steps, so that the page sees the pointer arrive over the button.
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(probed));
    int left = 0;
    int top = 0;
    gdk_window_get_origin(window, &left, &top);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    gdk_device_warp(pointer, gdk_screen_get_default(), left + x - 4, top + y - 4);
    gdk_device_warp(pointer, gdk_screen_get_default(), left + x, top + y);
    g_timeout_add(kTipWaitMs, read_page_tip, nullptr);
}

int polls = 0;

WebKitWebView* find_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_BIN(widget)) return nullptr;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    return child ? find_view(child) : nullptr;
}

// A real key press, through the X server as a keyboard's would come (an event sent to the
// window directly is not taken as input); the window gets the keyboard focus first.
void press_ctrl_r(GObject* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    gtk_widget_grab_focus(widget);
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
    if (!window || !GDK_IS_X11_WINDOW(window)) {
        std::fprintf(stderr, "page probe: no X11 window to press a key in\n");
        return;
    }
    Display* x = GDK_WINDOW_XDISPLAY(window);
    XSetInputFocus(x, GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
    const KeyCode control = XKeysymToKeycode(x, XK_Control_L);
    const KeyCode r = XKeysymToKeycode(x, XK_r);
    XTestFakeKeyEvent(x, control, True, 0);
    XTestFakeKeyEvent(x, r, True, 0);
    XTestFakeKeyEvent(x, r, False, 0);
    XTestFakeKeyEvent(x, control, False, 0);
    XFlush(x);
    std::fprintf(stderr, "page probe: pressed ctrl+r\n");
}

void on_answer(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        std::fprintf(stderr, "page probe: failed: %s\n", error ? error->message : "no answer");
        g_clear_error(&error);
        return;
    }
    gchar* text = jsc_value_to_string(value);
    std::fprintf(stderr, "page probe: %s\n", text);
    const bool frame = std::strstr(text, "\"page\":\"frame\"") != nullptr;
    g_free(text);
    g_object_unref(value);
    if (!frame) {
        press_ctrl_r(view);
        return;
    }
    probed = WEBKIT_WEB_VIEW(view);
    webkit_web_view_call_async_javascript_function(probed, kTitledButton, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_titled_button, nullptr);
}

gboolean poll(gpointer) {
    if (++polls > kGiveUpPolls) return G_SOURCE_REMOVE;
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    for (GList* w = windows; w && !view; w = w->next) view = find_view(GTK_WIDGET(w->data));
    g_list_free(windows);
    if (!view || webkit_web_view_is_loading(view)) return G_SOURCE_CONTINUE;
    const gchar* uri = webkit_web_view_get_uri(view);
    if (!uri || !g_str_has_prefix(uri, "velmora://")) return G_SOURCE_CONTINUE;
    webkit_web_view_call_async_javascript_function(view, kProbe, -1, nullptr, nullptr, nullptr, nullptr, on_answer,
                                                   nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) { g_timeout_add(kPollMs, poll, nullptr); }
