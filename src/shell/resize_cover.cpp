/*
 * Paints the page's background colour over a view whose last frame is out of date. Messages from
 * the injected script set the colour and the last drawn size, and each draw of the window compares
 * that size with the view's allocation to decide whether to cover. A matching size report, or a
 * timeout when none comes, lifts the cover. A hold keeps it on regardless of size, but nothing is
 * painted before the colour is known.
 */
#include "shell/resize_cover.h"

#include <cstdio>
#include <string>
#include <utility>

#include "shell/shell_world.h"

namespace skd {
namespace {

// The script spells this name out in its postMessage call, so the two must change together.
constexpr const char* kHandler = "skdResize";

// "colour <r> <g> <b> <a>" (0..255, alpha 0..1 with the view's opacity): the
// last stop of the root view's background gradient, the colour most of the
// window shows (or its plain colour). "drawn <width> <height>": the page has
// drawn at that size.
constexpr const char* kWatchScript = R"js((() => {
  const post = (what) => window.webkit.messageHandlers.skdResize.postMessage(what);
  const view = () => document.getElementById('root')?.firstElementChild;
  let told = '';
  const tellColour = () => {
    const el = view();
    if (!el) return;
    const style = getComputedStyle(el);
    const stops = style.backgroundImage.match(/rgba?\([^)]*\)/g);
    const base = stops ? stops[stops.length - 1] : style.backgroundColor;
    const [r = 0, g = 0, b = 0, a = 1] = (base.match(/[\d.]+/g) || []).map(Number);
    const colour = `colour ${r} ${g} ${b} ${a * Number(style.opacity)}`;
    if (colour !== told) post(told = colour);
  };
  const tellSize = () => requestAnimationFrame(() => requestAnimationFrame(() => post(`drawn ${innerWidth} ${innerHeight}`)));
  const styleWatch = new MutationObserver(tellColour);
  const rootWatch = new MutationObserver(() => {
    if (!view()) return;
    styleWatch.disconnect();
    styleWatch.observe(view(), { attributes: true, attributeFilter: ['style'] });
    tellColour();
    tellSize();
  });
  document.addEventListener('DOMContentLoaded', () => {
    const root = document.getElementById('root');
    if (root) rootWatch.observe(root, { childList: true });
  });
  window.addEventListener('resize', tellSize);
})();)js";

}  // namespace

ResizeCover::ResizeCover(GtkWidget* window, WebKitWebView* view)
    : m_window(window), m_view(GTK_WIDGET(view)), m_content(webkit_web_view_get_user_content_manager(view)) {
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    // The destructor still needs the content manager when the view is already gone, hence the own
    // reference.
    g_object_ref(m_content);
    m_message = watch_page_in_shell_world(m_content, kHandler, kWatchScript, G_CALLBACK(on_message), this);
    // After the window and its children have drawn: the cover goes over the view's old frame.
    m_draw = g_signal_connect_after(m_window, "draw", G_CALLBACK(on_draw), this);
    // Realizing creates the GdkWindow that carries the fill, so a colour that arrived earlier is
    // applied then.
    m_realize = g_signal_connect_after(m_window, "realize", G_CALLBACK(on_realize), this);
}

// The callbacks and the timer hold a bare `this`, so they all must be detached here. A window
// already destroyed took its handlers with it and has set m_window to null.
ResizeCover::~ResizeCover() {
    if (m_fallback) g_source_remove(m_fallback);
    g_signal_handler_disconnect(m_content, m_message);
    webkit_user_content_manager_unregister_script_message_handler_in_world(m_content, kHandler, kShellWorld);
    g_object_unref(m_content);
    if (m_window) {
        g_signal_handler_disconnect(m_window, m_draw);
        g_signal_handler_disconnect(m_window, m_realize);
        g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    }
    if (m_view) g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
}

void ResizeCover::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<ResizeCover*>(data);
    const std::string posted = posted_text(result);
    const char* text = posted.c_str();
    Colour colour;
    Size size;
    // Channels are scaled to 0..1, while alpha already arrives so: "colour 255 51 0 1" gives 1,
    // 0.2, 0, 1. Text that fits neither form is ignored.
    if (std::sscanf(text, "colour %lf %lf %lf %lf", &colour.red, &colour.green, &colour.blue,
                    &colour.alpha) == 4) {
        colour.red /= 255;
        colour.green /= 255;
        colour.blue /= 255;
        self->m_colour = colour;
        self->fill_on_resize();
        // The field is emptied before the call, so the waiting function runs once, and it already
        // finds m_colour set.
        if (auto then = std::exchange(self->m_colour_known, nullptr)) then();
    } else if (std::sscanf(text, "drawn %d %d", &size.width, &size.height) == 2) {
        self->drawn(size);
    }
}

void ResizeCover::on_realize(GtkWidget*, gpointer data) { static_cast<ResizeCover*>(data)->fill_on_resize(); }

void ResizeCover::fill_on_resize() {
    if (m_window && m_colour) platform::fill_on_resize(gtk_widget_get_window(m_window), *m_colour);
}

// Only one function can wait: a later call replaces the earlier one.
void ResizeCover::when_colour_known(std::function<void()> then) {
    if (!m_colour) {
        m_colour_known = std::move(then);
    } else if (then) {
        then();
    }
}

void ResizeCover::hold(bool on) {
    if (m_held == on) return;
    m_held = on;
    if (m_window) gtk_widget_queue_draw(m_window);
}

// Without a colour this is false in every case, which lets on_draw dereference m_colour. With a
// page last drawn at 800x600 and a view now 900x600, it is true until "drawn 900 600" arrives.
bool ResizeCover::stale() const {
    if (m_held && m_colour) return true;
    if (!m_view || !m_drawn || !m_colour) return false;
    return Size{gtk_widget_get_allocated_width(m_view), gtk_widget_get_allocated_height(m_view)} != *m_drawn;
}

void ResizeCover::drawn(Size size) {
    // Taken before m_drawn changes, so that a redraw is queued only when a cover really ends. A
    // report for a size already passed in a running resize leaves cover and timer in place.
    const bool was_stale = stale();
    m_drawn = size;
    if (stale()) return;
    if (m_fallback) g_source_remove(m_fallback);
    m_fallback = 0;
    if (was_stale && m_window) gtk_widget_queue_draw(m_window);
}

gboolean ResizeCover::on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<ResizeCover*>(data);
    if (!self->stale()) return FALSE;
    const Colour& c = *self->m_colour;
    const bool held = self->m_held;
    cairo_save(cr);
    // SOURCE replaces the old pixels, alpha included; the default operator would let the old frame
    // show through a translucent colour.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_paint(cr);
    cairo_restore(cr);
    // A hold ends by its owner's word (and its own fallback), not by this one.
    if (!held && !self->m_fallback)
        self->m_fallback = g_timeout_add(kResizeCoverFallbackMs, on_fallback, self);
    return FALSE;
}

gboolean ResizeCover::on_fallback(gpointer data) {
    auto* self = static_cast<ResizeCover*>(data);
    // Cleared first, since this source ends by its return value and drawn() must not remove it as
    // well. Reporting the current allocation as drawn then lifts a cover that is not held.
    self->m_fallback = 0;
    if (self->m_view)
        self->drawn(
            {gtk_widget_get_allocated_width(self->m_view), gtk_widget_get_allocated_height(self->m_view)});
    return G_SOURCE_REMOVE;
}

}  // namespace skd
