// A GTK module for the screenshots of screens in the real window only, loaded into the
// program through GTK_MODULES; the program knows nothing of it. Once the main window's page has
// loaded and shows its frame, it runs the script named by VELMORA_SCREEN_PROBE_JS (the body of
// an async function, given `shell`, the page's bridge) and writes one line to standard error:
//   screen probe: <the script's answer>
//   screen probe: failed: <why>
// The script may navigate and wait; the shot is taken by the caller after the line. With
// VELMORA_SCREEN_PROBE_SIZE ("<width>x<height>") the window is given that size first.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "probe_view.hpp"

namespace {

using velmora::window_probe::find_view;

constexpr int kPollMs = 100;
constexpr int kGiveUpPolls = 3000;
int polls = 0;
std::string script;

constexpr const char* kPrelude = R"JS(
const deadline = Date.now() + 240000;
while (!document.querySelector('.frame .rail a')) {
  if (Date.now() > deadline) throw new Error('the page never showed its frame');
  await new Promise((resolve) => setTimeout(resolve, 50));
}
const shell = window.__VELMORA__;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, ms = 20000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await wait(50);
  }
};
)JS";

void on_answer(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        std::fprintf(stderr, "screen probe: failed: %s\n", error ? error->message : "no answer");
        g_clear_error(&error);
        return;
    }
    gchar* text = jsc_value_to_string(value);
    std::fprintf(stderr, "screen probe: %s\n", text);
    g_free(text);
    g_object_unref(value);
}

gboolean poll(gpointer) {
    if (++polls > kGiveUpPolls) return G_SOURCE_REMOVE;
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    for (GList* w = windows; w && !view; w = w->next) {
        view = find_view(GTK_WIDGET(w->data));
        if (view) window = GTK_WINDOW(w->data);
    }
    g_list_free(windows);
    int width = 0;
    int height = 0;
    if (const gchar* size = g_getenv("VELMORA_SCREEN_PROBE_SIZE"); window && size &&
                                                                   std::sscanf(size, "%dx%d", &width, &height) == 2)
        gtk_window_resize(window, width, height);
    if (!view || webkit_web_view_is_loading(view)) return G_SOURCE_CONTINUE;
    const gchar* uri = webkit_web_view_get_uri(view);
    if (!uri || !g_str_has_prefix(uri, "velmora://")) return G_SOURCE_CONTINUE;
    const std::string body = std::string(kPrelude) + script;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_answer, nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    const char* path = g_getenv("VELMORA_SCREEN_PROBE_JS");
    if (!path) return;
    std::ifstream in(path);
    script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    g_timeout_add(kPollMs, poll, nullptr);
}
