// Another program's files dragged onto the window, as a file manager does it, for the window
// test of file drops: a small window at the screen's top-left corner offers the given files as
// a drag ("text/uri-list"), and the X server's test extension presses the pointer on it, drags
// it to the given point of the screen and lets go there.
//   velmora_drag_source <x> <y> <file>...
// Ends with status 0 when the drop was taken, 1 when it was refused or nothing happened in time.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Drag {
    int x = 0;
    int y = 0;
    std::vector<std::string> uris;
    GtkWidget* window = nullptr;
    int step = 0;
    int status = 1;
    bool ended = false;
};

constexpr int kStart = 60;        // where the press lands in the source window
constexpr int kSteps = 40;        // motions from there to the point
constexpr int kHover = 12;        // small motions over the point before letting go
constexpr guint kStepMs = 40;

Display* xdisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

void move_to(int x, int y) {
    XTestFakeMotionEvent(xdisplay(), -1, x, y, CurrentTime);
    XFlush(xdisplay());
}

void button(bool down) {
    XTestFakeButtonEvent(xdisplay(), 1, down ? True : False, CurrentTime);
    XFlush(xdisplay());
}

// One step of the gesture every few milliseconds, so that both programs see each motion.
gboolean next(gpointer data) {
    auto* d = static_cast<Drag*>(data);
    const int s = d->step++;
    if (s == 0) {
        move_to(kStart, kStart);
    } else if (s == 1) {
        button(true);
    } else if (s < 2 + kSteps) {
        const double f = static_cast<double>(s - 1) / kSteps;
        move_to(static_cast<int>(std::lround(kStart + (d->x - kStart) * f)),
                static_cast<int>(std::lround(kStart + (d->y - kStart) * f)));
    } else if (s < 2 + kSteps + kHover) {
        move_to(d->x + (s % 2), d->y);
    } else if (s == 2 + kSteps + kHover) {
        button(false);
    } else if (d->ended || s > 2 + kSteps + kHover + 200) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: velmora_drag_source <x> <y> <file>...\n");
        return 2;
    }
    Drag drag;
    drag.x = std::atoi(argv[1]);
    drag.y = std::atoi(argv[2]);
    for (int i = 3; i < argc; ++i) {
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (!uri) {
            std::fprintf(stderr, "velmora_drag_source: %s is not an absolute file name\n", argv[i]);
            return 2;
        }
        drag.uris.emplace_back(uri);
        g_free(uri);
    }

    drag.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(drag.window), "Drag source");
    gtk_window_set_default_size(GTK_WINDOW(drag.window), 2 * kStart, 2 * kStart);
    gtk_window_move(GTK_WINDOW(drag.window), 0, 0);
    gtk_container_add(GTK_CONTAINER(drag.window), gtk_label_new("files"));
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(drag.window, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(drag.window, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
                         auto* d = static_cast<Drag*>(p);
                         std::vector<gchar*> list;
                         for (auto& u : d->uris) list.push_back(u.data());
                         list.push_back(nullptr);
                         gtk_selection_data_set_uris(data, list.data());
                     }),
                     &drag);
    g_signal_connect(drag.window, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer p) {
                         auto* d = static_cast<Drag*>(p);
                         d->ended = true;
                         if (gdk_drag_drop_succeeded(context)) d->status = 0;
                     }),
                     &drag);
    g_signal_connect(drag.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                         // Once shown and placed: the gesture starts.
                         g_timeout_add(300, [](gpointer q) -> gboolean {
                             g_timeout_add(kStepMs, next, q);
                             return G_SOURCE_REMOVE;
                         }, p);
                         return FALSE;
                     }),
                     &drag);
    gtk_widget_show_all(drag.window);
    gtk_main();
    if (drag.status != 0) std::fprintf(stderr, "velmora_drag_source: the drop was not taken\n");
    return drag.status;
}
