#pragma once
// The web view inside a top-level window of the program, for the GTK modules of the window tests.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmora::window_probe {

inline WebKitWebView* find_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_BIN(widget)) return nullptr;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    return child ? find_view(child) : nullptr;
}

}  // namespace velmora::window_probe
