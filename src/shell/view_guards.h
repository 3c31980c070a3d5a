#pragma once
// What keeps the one-page window a page rather than a browser: no browser menu,
// no browser keys, no steps through history, and a page that comes back when
// its renderer (WebKit's web process) ends. Internal to the shell; main thread.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/restart_backoff.h"

namespace skd {

// The browser's context menu and its keys for back, forward and reload stay
// away from the view. The page draws its own menus and never needs them.
void refuse_browser_controls(WebKitWebView* view);

// Going back or forward, by any means (keys, the pointer's side buttons): the
// window's navigation policy refuses these.
bool is_history_navigation(WebKitNavigationAction* action);

// Loads `uri` again whenever the view's renderer ends (crashed, killed, out of
// memory): the page keeps nothing that the native side and its stored settings
// do not hold. Repeated ends wait as RestartBackoff says.
class RendererRestart {
public:
    RendererRestart(WebKitWebView* view, std::string uri);
    ~RendererRestart();
    RendererRestart(const RendererRestart&) = delete;
    RendererRestart& operator=(const RendererRestart&) = delete;

private:
    static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
    static gboolean load_again(gpointer data);

    WebKitWebView* m_view;  // weak: cleared when the view goes
    std::string m_uri;
    RestartBackoff m_backoff;
    gulong m_handler = 0;
    guint m_pending = 0;  // the timer of a load still to come
};

}  // namespace skd
