// Renders the application icon's SVG as a square PNG of the given size, for the icon sizes
// the build installs: velmora_render_icon <icon.svg> <size> <out.png>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: velmora_render_icon <icon.svg> <size> <out.png>\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size <= 0) {
        std::fprintf(stderr, "velmora_render_icon: the size %s is not a number of pixels\n", argv[2]);
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_scale(argv[1], size, size, TRUE, &error);
    if (!icon) {
        // Without the SVG loader (Debian's librsvg2-common) GdkPixbuf does not know the format.
        std::fprintf(stderr, "velmora_render_icon: cannot draw %s (is librsvg2-common installed?): %s\n", argv[1],
                     error ? error->message : "unknown error");
        g_clear_error(&error);
        return 1;
    }
    const bool square = gdk_pixbuf_get_width(icon) == size && gdk_pixbuf_get_height(icon) == size;
    const bool saved = square && gdk_pixbuf_save(icon, argv[3], "png", &error, nullptr);
    g_object_unref(icon);
    if (!saved) {
        std::fprintf(stderr, "velmora_render_icon: cannot write %s: %s\n", argv[3],
                     error ? error->message : "the icon is not square");
        g_clear_error(&error);
        return 1;
    }
    return 0;
}
