#include "gtk_shell/window_pixels.hpp"

#include <gtk/gtk.h>

#include "gtk_shell/picture_cells.hpp"

namespace velmora::gtk_shell {

GdkPixbuf* window_pixels(WebKitWebView* view, int x, int y, int width, int height) {
    if (!view || width <= 0 || height <= 0 || x < 0 || y < 0) return nullptr;
    // Only the view's own pixels: a rectangle past its edges would read other widgets, or ask
    // for an image of any size.
    GtkAllocation box;
    gtk_widget_get_allocation(GTK_WIDGET(view), &box);
    if (x > box.width - width || y > box.height - height) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!top || !gtk_widget_is_toplevel(top) || !gtk_widget_get_mapped(top)) return nullptr;
    GdkWindow* window = gtk_widget_get_window(top);
    if (!window) return nullptr;
    // The page's origin inside the window's own surface (GTK may draw a frame around it).
    int wx = 0;
    int wy = 0;
    if (!gtk_widget_translate_coordinates(GTK_WIDGET(view), top, x, y, &wx, &wy)) return nullptr;
    return gdk_pixbuf_get_from_window(window, wx, wy, width, height);
}

std::optional<std::vector<int>> window_picture_cells(WebKitWebView* view, int x, int y, int width, int height,
                                                     int columns, int rows) {
    if (columns <= 0 || rows <= 0 || columns > kMaxPictureCells || rows > kMaxPictureCells) return std::nullopt;
    GdkPixbuf* pixels = window_pixels(view, x, y, width, height);
    if (!pixels) return std::nullopt;
    std::optional<std::vector<int>> cells;
    if (gdk_pixbuf_get_colorspace(pixels) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pixels) == 8)
        cells = cell_levels(gdk_pixbuf_read_pixels(pixels), gdk_pixbuf_get_width(pixels), gdk_pixbuf_get_height(pixels),
                            static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixels)), gdk_pixbuf_get_n_channels(pixels),
                            columns, rows);
    g_object_unref(pixels);
    return cells;
}

}  // namespace velmora::gtk_shell
