#pragma once
// A resized window shows the page's background, never its old frame. Internal
// to the shell; main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>

#include "platform/window_backdrop.h"

namespace skd {

// Until the page has drawn at the view's new size, the view still holds the
// page's last frame at the old size, and without a compositing window manager
// X shows it (cut or with black beside it) for one or two of the page's
// frames. Meanwhile the window shows the colour the page's background ends in,
// at the page's opacity: filled by the window system at the resize itself,
// then painted over the view's old frame at each draw. The page tells both
// through a script of the shell's own world: its background colour whenever
// the root view's style changes, its size two animation frames after each
// resize (by then the frame at that size has reached the view: both travel on
// the same channel, in order). A page that does not draw within
// kResizeCoverFallbackMs is shown as it is.
//
// The same cover hides the page until its first complete frame when asked
// (`hold`): without a compositing window manager a window shows as soon as it
// is mapped, and WebKit draws only into a mapped view.
class ResizeCover {
public:
    static constexpr guint kResizeCoverFallbackMs = 3000;

    ResizeCover(GtkWidget* window, WebKitWebView* view);
    ~ResizeCover();
    ResizeCover(const ResizeCover&) = delete;
    ResizeCover& operator=(const ResizeCover&) = delete;

    // Whether the page has told its background colour yet.
    bool knows_colour() const { return m_colour.has_value(); }
    // Called once the colour is known (at once when it already is); an empty
    // function drops the one waiting.
    void when_colour_known(std::function<void()> then);
    // Covers the whole view with the colour while on, whatever the page drew.
    void hold(bool on);

private:
    using Colour = platform::BackdropColour;
    struct Size {
        int width = 0, height = 0;
        bool operator==(const Size&) const = default;
    };
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    static gboolean on_draw(GtkWidget* window, cairo_t* cr, gpointer data);
    static gboolean on_fallback(gpointer data);
    static void on_realize(GtkWidget* window, gpointer data);
    void fill_on_resize();
    bool stale() const;
    void drawn(Size size);

    GtkWidget* m_window;  // weak: cleared when the window goes
    GtkWidget* m_view;    // weak, as the window
    WebKitUserContentManager* m_content;
    gulong m_message = 0;
    gulong m_draw = 0;
    gulong m_realize = 0;
    guint m_fallback = 0;
    std::optional<Size> m_drawn;  // the size the page last drew at
    std::optional<Colour> m_colour;
    std::function<void()> m_colour_known;
    bool m_held = false;
};

}  // namespace skd
