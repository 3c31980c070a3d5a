#include "shell/first_frame.h"

#include <cstdlib>
#include <string>

#include "shell/shell_world.h"
#include "shell/startup_trace.h"

namespace skd {
namespace {

constexpr const char* kHandler = "skdFirstFrame";

// Runs before the page's scripts. "dom" once the page's root holds anything;
// "painted" two animation frames later, which run only once the view is mapped.
constexpr const char* kWatchScript = R"js((() => {
  const post = (what) => window.webkit.messageHandlers.skdFirstFrame.postMessage(what);
  const drawn = () => document.getElementById('root')?.firstElementChild;
  const watch = new MutationObserver(() => {
    if (!drawn()) return;
    watch.disconnect();
    post('dom');
    requestAnimationFrame(() => requestAnimationFrame(() => post('painted')));
  });
  watch.observe(document, { childList: true, subtree: true });
})();)js";

// SKD_FIRST_FRAME_FALLBACK_MS replaces the wait: a test that checks the order
// of map and paint on a loaded machine must not race the fallback.
guint fallback_ms() {
    const char* text = std::getenv("SKD_FIRST_FRAME_FALLBACK_MS");
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 ? static_cast<guint>(value) : FirstFrameReveal::kFirstFrameFallbackMs;
}

}  // namespace

FirstFrameReveal::FirstFrameReveal(GtkWidget* window, WebKitWebView* view)
    : m_window(window), m_content(webkit_web_view_get_user_content_manager(view)) {
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    g_object_ref(m_content);
    m_handler = watch_page_in_shell_world(m_content, kHandler, kWatchScript, G_CALLBACK(on_frame), this);
    m_fallback = g_timeout_add(fallback_ms(), on_fallback, this);
}

FirstFrameReveal::~FirstFrameReveal() {
    if (m_fallback) g_source_remove(m_fallback);
    g_signal_handler_disconnect(m_content, m_handler);
    g_object_unref(m_content);
    if (m_window) g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
}

void FirstFrameReveal::on_frame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<FirstFrameReveal*>(data);
    const std::string what = posted_text(result);
    if (what == "dom") self->map_transparent();
    if (what == "painted") self->reveal("painted");
}

void FirstFrameReveal::map_transparent() {
    trace_startup("first frame in the document");
    if (m_mapped || m_revealed || !m_window) return;
    m_mapped = true;
    gtk_widget_set_opacity(m_window, 0.0);
    gtk_widget_show(m_window);
}

gboolean FirstFrameReveal::on_fallback(gpointer data) {
    auto* self = static_cast<FirstFrameReveal*>(data);
    self->m_fallback = 0;
    self->reveal("fallback");
    return G_SOURCE_REMOVE;
}

void FirstFrameReveal::settle() {
    m_revealed = true;
    if (m_fallback) g_source_remove(m_fallback);
    m_fallback = 0;
    if (m_window) gtk_widget_set_opacity(m_window, 1.0);
}

void FirstFrameReveal::reveal(const char* why) {
    trace_startup(std::string("first frame ") + why);
    if (m_revealed) return;
    settle();
    if (m_window && !m_mapped) gtk_widget_show(m_window);
}

}  // namespace skd
