#pragma once
// The window appears with its page's first frame, never as an empty or
// see-through rectangle. Internal to the shell; main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/resize_cover.h"

namespace skd {

// Maps `window` once the page in `view` has put its first frame into the
// document and told its background colour, covered with that colour (and, under
// a compositing manager, fully transparent), and shows the page when its first complete frame (typeface and
// images loaded) has been painted. WebKit neither paints nor runs animation
// frames for a view that is not mapped, so the map must come first: under a
// compositing window manager nothing shows until the paint; without one, X
// shows the window at once, filled with the theme's background and then
// covered with it, never black and never a frame still missing its typeface or
// logo. After kFirstFrameFallbackMs (SKD_FIRST_FRAME_FALLBACK_MS, when set) the
// window shows anyway, so a slow machine never keeps it hidden. Later page
// loads (a renderer that came back) change nothing.
class FirstFrameReveal {
public:
    static constexpr guint kFirstFrameFallbackMs = 3000;

    // `cover` outlives this object.
    FirstFrameReveal(GtkWidget* window, WebKitWebView* view, ResizeCover& cover);
    ~FirstFrameReveal();
    FirstFrameReveal(const FirstFrameReveal&) = delete;
    FirstFrameReveal& operator=(const FirstFrameReveal&) = delete;

    // The window was shown or hidden by other means (the tray, a second launch,
    // the page): that choice stands, fully opaque, and nothing more is revealed.
    void settle();

private:
    static void on_frame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    static gboolean on_fallback(gpointer data);
    void map_transparent();
    void reveal(const char* why);

    GtkWidget* m_window;  // weak: cleared when the window goes
    ResizeCover& m_cover;
    WebKitUserContentManager* m_content;
    gulong m_handler = 0;
    guint m_fallback = 0;
    bool m_mapped = false;
    bool m_revealed = false;
};

}  // namespace skd
