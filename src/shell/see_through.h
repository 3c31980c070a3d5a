#pragma once
// How a transparent window's page is drawn, following whether the screen
// composites windows. Internal to the shell; main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace skd {

// Without a compositing manager, X shows a window's pixels as if laid over
// black, their alpha ignored. The view then draws the page over opaque black:
// the same pixels, and WebKit's direct (non-composited) drawing replaces what
// it repaints. Over a fully transparent background that drawing blends each
// repaint over what it drew there before, so content that is gone stays
// faintly visible behind the new translucent content (a list behind "ALL
// CLEAR", a closed overlay) until that area is drawn afresh.
// With a compositing manager the window's translucency shows: the view keeps
// its transparent background and composites the page, whose layers start
// clear at every frame, also on a software renderer, where direct drawing is
// otherwise chosen for its lower cost.
class SeeThrough {
public:
    SeeThrough(GtkWidget* window, WebKitWebView* view, bool draws_directly);
    ~SeeThrough();
    SeeThrough(const SeeThrough&) = delete;
    SeeThrough& operator=(const SeeThrough&) = delete;

private:
    static void on_composited_changed(GdkScreen* screen, gpointer data);
    void follow(GdkScreen* screen);

    WebKitWebView* m_view;  // weak: cleared when the view goes
    GdkScreen* m_screen;
    gulong m_handler = 0;
    bool m_draws_directly;
};

}  // namespace skd
