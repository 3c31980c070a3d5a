/*
 * Takes browser behaviour away from a web view and loads its page again after the web process
 * ends. The key and menu handlers return true to claim an event, which skips the view's own
 * handling. In RendererRestart, on_terminated() sets a timer for the wait the backoff gives and
 * load_again() loads the stored address; m_pending holds the timer's id in between.
 */
#include "shell/view_guards.h"

#include <cstdio>
#include <utility>

namespace skd {
namespace {

// Backspace is not among these: text fields need it, and a history step it
// might cause is refused by the navigation policy.
bool is_browser_key(const GdkEventKey* event) {
    // Leaves out Caps Lock and Num Lock, so Alt+Left still equals GDK_MOD1_MASK below when Num
    // Lock is on.
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    switch (event->keyval) {
        case GDK_KEY_F5:
        case GDK_KEY_Back:
        case GDK_KEY_Forward:
        case GDK_KEY_Refresh:
        case GDK_KEY_Reload:
        case GDK_KEY_Stop:
        case GDK_KEY_HomePage:
            return true;
        case GDK_KEY_r:
        case GDK_KEY_R:
            // Tested as a bit, so Ctrl+Shift+R is caught too. The arrows and Home below need Alt
            // alone, which leaves Ctrl+Left and Shift+Home to text fields.
            return (mods & GDK_CONTROL_MASK) != 0;
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
        case GDK_KEY_Home:
            return mods == GDK_MOD1_MASK;
        default:
            return false;
    }
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) { return is_browser_key(event); }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "ran out of memory";
        default:
            return "was ended";
    }
}

}  // namespace

void refuse_browser_controls(WebKitWebView* view) {
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

bool is_history_navigation(WebKitNavigationAction* action) {
    return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
}

RendererRestart::RendererRestart(WebKitWebView* view, std::string uri) : m_view(view), m_uri(std::move(uri)) {
    // GLib keeps the address of m_view, and the signal keeps `this`, so the object must not move
    // while connected.
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    m_handler = g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

RendererRestart::~RendererRestart() {
    // Comes before the view check: the timer holds `this` and would fire even with the view gone.
    if (m_pending) g_source_remove(m_pending);
    if (!m_view) return;
    g_signal_handler_disconnect(m_view, m_handler);
    g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
}

void RendererRestart::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<RendererRestart*>(data);
    const auto wait = self->m_backoff.next_wait(RestartBackoff::Clock::now());
    std::fprintf(stderr, "skelvardune: the page's renderer %s; loading the page again in %lld ms\n",
                 termination_text(reason), static_cast<long long>(wait.count()));
    // A second end during the wait replaces the timer, so one load at most is pending.
    if (self->m_pending) g_source_remove(self->m_pending);
    self->m_pending = g_timeout_add(static_cast<guint>(wait.count()), load_again, self);
}

gboolean RendererRestart::load_again(gpointer data) {
    auto* self = static_cast<RendererRestart*>(data);
    // Returning G_SOURCE_REMOVE ends this timer, so its id is forgotten; the destructor would
    // otherwise remove a source that no longer exists.
    self->m_pending = 0;
    if (self->m_view) webkit_web_view_load_uri(self->m_view, self->m_uri.c_str());
    return G_SOURCE_REMOVE;
}

}  // namespace skd
