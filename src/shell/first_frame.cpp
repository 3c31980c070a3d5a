#include "shell/first_frame.h"

#include <cstdlib>
#include <string>

#include "shell/shell_world.h"
#include "shell/startup_trace.h"

namespace skd {
namespace {

constexpr const char* kHandler = "skdFirstFrame";

// Runs before the page's scripts. "dom" once the page's root holds anything;
// "painted" once the typefaces that first layout asked for and the images have
// loaded, two animation frames later (animation frames run only once the view
// is mapped, and the first one lays the page out, which starts the typefaces'
// loads).
constexpr const char* kWatchScript = R"js((() => {
  const post = (what) => window.webkit.messageHandlers.skdFirstFrame.postMessage(what);
  const drawn = () => document.getElementById('root')?.firstElementChild;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const complete = async () => {
    await frame();
    await document.fonts.ready;
    await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));
    await frame();
    await frame();
    post('painted');
  };
  const watch = new MutationObserver(() => {
    if (!drawn()) return;
    watch.disconnect();
    post('dom');
    complete();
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

FirstFrameReveal::FirstFrameReveal(GtkWidget* window, WebKitWebView* view, ResizeCover& cover)
    : m_window(window), m_cover(cover), m_content(webkit_web_view_get_user_content_manager(view)) {
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    g_object_ref(m_content);
    m_handler = watch_page_in_shell_world(m_content, kHandler, kWatchScript, G_CALLBACK(on_frame), this);
    m_fallback = g_timeout_add(fallback_ms(), on_fallback, this);
    m_cover.hold(true);
}

FirstFrameReveal::~FirstFrameReveal() {
    m_cover.when_colour_known(nullptr);
    if (m_fallback) g_source_remove(m_fallback);
    g_signal_handler_disconnect(m_content, m_handler);
    g_object_unref(m_content);
    if (m_window) g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
}

void FirstFrameReveal::on_frame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<FirstFrameReveal*>(data);
    const std::string what = posted_text(result);
    if (what == "dom") {
        trace_startup("first frame in the document");
        // Mapped only with the colour the window is filled and covered with.
        self->m_cover.when_colour_known([self] { self->map_transparent(); });
    }
    if (what == "painted") self->reveal("painted");
}

void FirstFrameReveal::map_transparent() {
    if (m_mapped || m_revealed || !m_window) return;
    m_mapped = true;
    // A compositing manager shows nothing of a window at opacity 0. Without
    // one GTK itself paints the window at that opacity, fully transparent,
    // which X shows black: there the cover alone hides the page.
    if (gdk_screen_is_composited(gtk_widget_get_screen(m_window))) gtk_widget_set_opacity(m_window, 0.0);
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
    m_cover.when_colour_known(nullptr);
    m_cover.hold(false);
    if (m_window) gtk_widget_set_opacity(m_window, 1.0);
}

void FirstFrameReveal::reveal(const char* why) {
    trace_startup(std::string("first frame ") + why);
    if (m_revealed) return;
    settle();
    if (m_window && !m_mapped) gtk_widget_show(m_window);
}

}  // namespace skd
