/*
 * Sets the view's background alpha and, if asked, its acceleration policy from the screen's
 * compositing state. The constructor applies the current state once, then a GDK signal leads back
 * to the same method at each change.
 */
#include "shell/see_through.h"

namespace skd {

SeeThrough::SeeThrough(GtkWidget* window, WebKitWebView* view, bool draws_directly)
    : m_view(view), m_screen(gtk_widget_get_screen(window)), m_draws_directly(draws_directly) {
    // GLib writes null into m_view when the view is finalized, so follow() and the destructor can
    // test it.
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    m_handler = g_signal_connect(m_screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
    follow(m_screen);
}

SeeThrough::~SeeThrough() {
    // The handler holds a bare `this`, so it must be gone before the object is.
    g_signal_handler_disconnect(m_screen, m_handler);
    // Otherwise GLib would later write null into freed memory.
    if (m_view) g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
}

void SeeThrough::on_composited_changed(GdkScreen* screen, gpointer data) {
    static_cast<SeeThrough*>(data)->follow(screen);
}

void SeeThrough::follow(GdkScreen* screen) {
    if (!m_view) return;
    const bool composited = gdk_screen_is_composited(screen);
    const GdkRGBA background{0, 0, 0, composited ? 0.0 : 1.0};
    webkit_web_view_set_background_color(m_view, &background);
    if (!m_draws_directly) return;
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(m_view),
        composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace skd
