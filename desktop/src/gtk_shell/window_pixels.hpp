#pragma once
// The pixels the window shows over a rectangle of its page: what is on the display, not a
// drawing of the page, so that a video layer the web view leaves black reads black.
#include <optional>
#include <vector>

#include <webkit2/webkit2.h>

namespace velmora::gtk_shell {

// A new reference to the window's pixels of the rectangle (page pixels, which are the view's
// own), or null where the window is not shown, the rectangle is empty or not wholly inside the
// view, or the display gives no pixels back (a Wayland display gives none).
GdkPixbuf* window_pixels(WebKitWebView* view, int x, int y, int width, int height);

// The mean light of each cell of a grid of `columns` × `rows` over the rectangle, row by row;
// none where `window_pixels` gives nothing or the grid is out of bounds.
std::optional<std::vector<int>> window_picture_cells(WebKitWebView* view, int x, int y, int width, int height,
                                                     int columns, int rows);

}  // namespace velmora::gtk_shell
