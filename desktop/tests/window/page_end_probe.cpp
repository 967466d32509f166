// A GTK module for the window test of a page whose web process ends, loaded into the program
// through GTK_MODULES; the program knows nothing of it. After every load of the main window's
// page it waits for the page's frame and writes one line to standard error:
//   page end probe: load <n> {"hash":…,"lang":…,"notice":…}
// the hash route shown and the text of the frame's notice after a reopening (null without
// one). On the first load, with VELMORA_PAGE_END_ROUTE naming a hash route, the page is sent
// there first. A message dialog of the program is written out as
//   page end probe: dialog: <its text>
// and two seconds later answered as its button answers it (the test photographs it meanwhile).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "probe_view.hpp"

namespace {

using velmora::window_probe::find_view;

constexpr int kPollMs = 100;
int loads = 0;
bool dialog_seen = false;
WebKitWebView* watched = nullptr;

// The body of an async function given `route`, the hash to open first or empty.
constexpr const char* kReport = R"JS(
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, ms) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) return false;
    await wait(50);
  }
  return true;
};
// A loaded machine may take minutes to show the frame.
if (!(await until(() => document.querySelector('.frame .rail a'), 240000))) throw new Error('the page never showed its frame');
if (route) {
  location.hash = route;
  await until(() => location.hash === route && !document.querySelector('.loading-bar') && document.querySelector('.page')?.textContent.trim(), 60000);
}
// The notice comes with the frame; a moment more for a slow first paint.
await until(() => document.querySelector('.page-reopened'), 3000);
const notice = document.querySelector('.page-reopened p');
return JSON.stringify({ hash: location.hash, lang: document.documentElement.lang, notice: notice ? notice.textContent : null });
)JS";

void on_answer(GObject* view, GAsyncResult* result, gpointer load) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        std::fprintf(stderr, "page end probe: load %d failed: %s\n", GPOINTER_TO_INT(load),
                     error ? error->message : "no answer");
        g_clear_error(&error);
        return;
    }
    gchar* text = jsc_value_to_string(value);
    std::fprintf(stderr, "page end probe: load %d %s\n", GPOINTER_TO_INT(load), text);
    g_free(text);
    g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    if (!uri || !g_str_has_prefix(uri, "velmora://")) return;
    ++loads;
    const gchar* route = g_getenv("VELMORA_PAGE_END_ROUTE");
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // The route is opened on the first load only; an empty one keeps whatever the page shows.
    g_variant_builder_add(&args, "{sv}", "route", g_variant_new_string(loads == 1 && route ? route : ""));
    webkit_web_view_call_async_javascript_function(view, kReport, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, on_answer, GINT_TO_POINTER(loads));
}

gboolean poll(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        GtkWidget* widget = GTK_WIDGET(w->data);
        if (!watched) {
            if (WebKitWebView* view = find_view(widget)) {
                watched = view;
                g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&watched));
                g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
                // The first load may have finished before the view was found.
                if (!webkit_web_view_is_loading(view)) on_load_changed(view, WEBKIT_LOAD_FINISHED, nullptr);
            }
        }
        if (!dialog_seen && GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget)) {
            dialog_seen = true;
            gchar* text = nullptr;
            g_object_get(widget, "text", &text, nullptr);
            std::fprintf(stderr, "page end probe: dialog: %s\n", text ? text : "");
            g_free(text);
            g_object_ref(widget);
            g_timeout_add(2000, G_SOURCE_FUNC(+[](gpointer dialog) -> gboolean {
                              if (gtk_widget_get_visible(GTK_WIDGET(dialog)))
                                  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
                              g_object_unref(dialog);
                              return G_SOURCE_REMOVE;
                          }),
                          widget);
        }
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) { g_timeout_add(kPollMs, poll, nullptr); }
