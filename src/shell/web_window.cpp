#include "shell/web_window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "shell/event_delivery.h"
#include "shell/first_frame.h"
#include "shell/page_bridge.h"
#include "shell/permissions.h"
#include "shell/resize_cover.h"
#include "shell/see_through.h"
#include "shell/startup_trace.h"
#include "shell/view_guards.h"

namespace skd {

struct WebWindow::Impl {
    WindowSpec spec;
    WebWindowHooks hooks;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    bool keep_above = false;
    std::unique_ptr<RendererRestart> restart;
    std::unique_ptr<FirstFrameReveal> reveal;
    std::unique_ptr<ResizeCover> cover;
    std::unique_ptr<SeeThrough> see_through;
    std::string uri;  // the page, loaded by load_page()
    // The last button press inside the web view: a move by the window manager
    // must start from a real press, and the page asks for it only afterwards.
    // Its release clears it (button 0): a move asked for after the release, when
    // the page was slow to answer a quick click, would have no release left to
    // end it, and the window would follow the pointer until the next click.
    struct Press {
        int button = 0;
        int root_x = 0;
        int root_y = 0;
        guint32 time = 0;
    } last_press;
    // Tooltips are held from a press until the pointer moves again (below).
    bool tooltips_held = false;
};

namespace {

// The view's tooltip is the text under the pointer when it last moved, named by
// the web process a moment after the move. A click that opens something where
// the pointer rests (a menu, an overlay) leaves that text behind, or has it
// arrive just after the press, and the tooltip would then show over what opened.
// As elsewhere on the desktop, a press holds tooltips back until the pointer
// moves again; the web view names the text under the pointer anew with that move.
gboolean on_view_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    impl->last_press = {static_cast<int>(event->button), static_cast<int>(event->x_root),
                        static_cast<int>(event->y_root), event->time};
    impl->tooltips_held = true;
    return FALSE;
}

gboolean on_view_motion(GtkWidget*, GdkEventMotion*, gpointer data) {
    static_cast<WebWindow::Impl*>(data)->tooltips_held = false;
    return FALSE;
}

// Runs before the web view's own answer, which it skips while tooltips are held.
gboolean on_view_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer data) {
    if (!static_cast<WebWindow::Impl*>(data)->tooltips_held) return FALSE;
    g_signal_stop_emission_by_name(view, "query-tooltip");
    return FALSE;
}

gboolean on_view_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    if (static_cast<int>(event->button) == impl->last_press.button) impl->last_press.button = 0;
    return FALSE;
}

// The window shows the application's own page and nothing else: a link dropped
// from a browser, a file dropped from a file manager, a link followed or a new
// window asked for by a page would otherwise load another origin into the one
// view that holds the command channel, or leave a frameless window without its
// controls. Nothing refused here is opened elsewhere: the page opens the one
// address it links to through the shell's open command.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_local_origin(uri) && !is_history_navigation(action)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void trace_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    static constexpr const char* kNames[] = {"load started", "load redirected", "load committed",
                                             "load finished"};
    // Compared as a number: clang knows every value of the enumeration is in range.
    const auto index = static_cast<std::size_t>(event);
    if (index < std::size(kNames)) trace_startup(kNames[index]);
}

gboolean trace_map(GtkWidget*, GdkEvent*, gpointer) {
    trace_startup("window mapped");
    return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    impl->restart.reset();
    impl->reveal.reset();
    impl->cover.reset();
    impl->see_through.reset();
    impl->window = nullptr;
    impl->view = nullptr;
    if (impl->hooks.on_destroyed) impl->hooks.on_destroyed();
}

// Lets the page's undrawn pixels show what lies under the window, where a
// compositing manager shows it (see SeeThrough for the view's background).
void make_transparent(GtkWidget* window) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
}

void enable_feature(WebKitSettings* settings, const char* identifier) {
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(all, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(all);
}

// A software renderer composites the page through GL on the processor: drawing
// it directly is far cheaper. Every frame is then a repaint and a copy into the
// window, so the page may also ask for fewer frames for its endless decorations,
// and a wheel step or an arrow key moves the list at once, as in other GTK
// programs, instead of gliding there over a dozen full repaints (with 5,000
// connections listed: p95 from input to pixels 40 ms instead of 48-58 for a
// wheel step, 46-48 instead of 56-57 for an arrow key).
void draw_without_compositing(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    enable_feature(settings, "WebAnimationsCustomFrameRate");
    webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
}

void set_min_size(GtkWindow* window, int width, int height) {
    GdkGeometry hints{};
    hints.min_width = width;
    hints.min_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void apply_geometry(GtkWindow* window, const WindowSpec& spec) {
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(spec.width), static_cast<int>(spec.height));
    gtk_window_set_decorated(window, spec.decorated ? TRUE : FALSE);
    gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
    if (spec.min_size)
        set_min_size(window, static_cast<int>(spec.min_size->first), static_cast<int>(spec.min_size->second));
}

void apply_icon(GtkWindow* window, const RgbaImage& icon) {
    if (icon.width <= 0 || icon.pixels.size() != static_cast<std::size_t>(icon.width * icon.height * 4))
        return;
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                  icon.width * 4);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
}

}  // namespace

Result<std::unique_ptr<WebWindow>> WebWindow::create(const WindowSpec& spec,
                                                     const std::optional<RgbaImage>& icon,
                                                     WebWindowHooks hooks) {
    auto impl = std::make_unique<Impl>();
    impl->spec = spec;
    impl->hooks = std::move(hooks);

    impl->context = webkit_web_context_new();
    // The page's web process runs under bubblewrap (a dependency of Debian's
    // WebKitGTK), in namespaces of its own that show it only the files WebKit
    // grants. Set before the first web process starts.
    if (impl->hooks.sandbox == Sandbox::on) webkit_web_context_set_sandbox_enabled(impl->context, TRUE);
    trace_startup("web context created");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (!impl->view) return Failure{"the web view could not be created"};
    trace_startup("web view created");
    if (impl->hooks.compositing == Compositing::off) draw_without_compositing(impl->view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return Failure{"the window could not be created"};
    impl->window = window;
    apply_geometry(GTK_WINDOW(window), spec);
    if (icon) apply_icon(GTK_WINDOW(window), *icon);
    if (spec.transparent) {
        make_transparent(window);
        impl->see_through =
            std::make_unique<SeeThrough>(window, impl->view, impl->hooks.compositing == Compositing::off);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));

    Impl* raw = impl.get();
    g_signal_connect(impl->view, "button-press-event", G_CALLBACK(on_view_button_press), raw);
    g_signal_connect(impl->view, "button-release-event", G_CALLBACK(on_view_button_release), raw);
    g_signal_connect(impl->view, "motion-notify-event", G_CALLBACK(on_view_motion), raw);
    g_signal_connect(impl->view, "query-tooltip", G_CALLBACK(on_view_query_tooltip), raw);
    g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    refuse_browser_controls(impl->view);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), raw);

    trace_startup("window built");
    auto bridge =
        attach_page_bridge(impl->context, impl->view, spec.label, raw->hooks.assets, raw->hooks.on_call);
    trace_startup("page bridge attached");
    if (!bridge.ok()) {
        gtk_widget_destroy(window);
        return Failure{bridge.error()};
    }

    impl->uri = std::string(kAssetOrigin) + "/" + spec.page;
    impl->restart = std::make_unique<RendererRestart>(impl->view, impl->uri);
    impl->cover = std::make_unique<ResizeCover>(window, impl->view);
    impl->reveal = std::make_unique<FirstFrameReveal>(window, impl->view, *impl->cover);
    g_signal_connect(impl->view, "load-changed", G_CALLBACK(trace_load), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(trace_map), nullptr);
    gtk_widget_show(GTK_WIDGET(impl->view));
    return std::unique_ptr<WebWindow>(new WebWindow(std::move(impl)));
}

void WebWindow::load_page() {
    webkit_web_view_load_uri(m_impl->view, m_impl->uri.c_str());
    trace_startup("page asked");
}

WebWindow::WebWindow(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

WebWindow::~WebWindow() {
    m_impl->restart.reset();
    m_impl->reveal.reset();
    m_impl->cover.reset();
    m_impl->see_through.reset();
    if (m_impl->window) {
        g_signal_handlers_disconnect_by_data(m_impl->window, m_impl.get());
        gtk_widget_destroy(m_impl->window);
    }
    if (m_impl->context) g_object_unref(m_impl->context);
}

const std::string& WebWindow::label() const { return m_impl->spec.label; }

void WebWindow::dispatch_event(const std::string& event, const std::string& json_payload) {
    if (m_impl->view) deliver_page_event(m_impl->view, event, json_payload);
}

void WebWindow::show() {
    if (m_impl->reveal) m_impl->reveal->settle();
    if (m_impl->window) gtk_widget_show(m_impl->window);
}

void WebWindow::hide() {
    if (m_impl->reveal) m_impl->reveal->settle();
    if (m_impl->window) gtk_widget_hide(m_impl->window);
}

void WebWindow::focus() {
    if (m_impl->reveal) m_impl->reveal->settle();
    if (m_impl->window) gtk_window_present(GTK_WINDOW(m_impl->window));
}

void WebWindow::close() {
    if (!m_impl->window) return;
    // GTK closes only a realized window; before its first frame it is not yet.
    gtk_widget_realize(m_impl->window);
    gtk_window_close(GTK_WINDOW(m_impl->window));
}

void WebWindow::minimize() {
    if (m_impl->window) gtk_window_iconify(GTK_WINDOW(m_impl->window));
}

void WebWindow::toggle_maximize() {
    if (!m_impl->window) return;
    GtkWindow* window = GTK_WINDOW(m_impl->window);
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
}

// GTK 3 sizes and places windows in logical pixels, so these pass straight through.
// The widget mode asks for less than the configured minimum: the minimum follows
// the request down and is restored by the next request at or above it.
void WebWindow::set_size(LogicalSize size) {
    if (!m_impl->window) return;
    GtkWindow* window = GTK_WINDOW(m_impl->window);
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    if (const auto& min = m_impl->spec.min_size)
        set_min_size(window, std::min(width, static_cast<int>(min->first)),
                     std::min(height, static_cast<int>(min->second)));
    gtk_window_resize(window, width, height);
}

void WebWindow::set_position(double x, double y) {
    if (m_impl->window) gtk_window_move(GTK_WINDOW(m_impl->window), static_cast<int>(x), static_cast<int>(y));
}

// GDK does not report the keep-above state back, so the window keeps its own flag.
void WebWindow::set_always_on_top(bool on) {
    if (!m_impl->window) return;
    gtk_window_set_keep_above(GTK_WINDOW(m_impl->window), on ? TRUE : FALSE);
    m_impl->keep_above = on;
}

bool WebWindow::always_on_top() const { return m_impl->keep_above; }

bool WebWindow::is_visible() const { return m_impl->window && gtk_widget_get_visible(m_impl->window); }

double WebWindow::scale_factor() const {
    return m_impl->window ? gtk_widget_get_scale_factor(m_impl->window) : 1.0;
}

PhysicalPosition WebWindow::outer_position() const {
    if (!m_impl->window) return {};
    int x = 0;
    int y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(m_impl->window)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        x = frame.x;
        y = frame.y;
    } else {
        gtk_window_get_position(GTK_WINDOW(m_impl->window), &x, &y);
    }
    int scale = gtk_widget_get_scale_factor(m_impl->window);
    return {x * scale, y * scale};
}

std::vector<MonitorInfo> WebWindow::available_monitors() const {
    std::vector<MonitorInfo> monitors;
    GdkDisplay* display = m_impl->window ? gtk_widget_get_display(m_impl->window) : gdk_display_get_default();
    if (!display) return monitors;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        int scale = gdk_monitor_get_scale_factor(monitor);
        const char* model = gdk_monitor_get_model(monitor);
        monitors.push_back({model ? model : "",
                            {area.x * scale, area.y * scale},
                            area.width * scale,
                            area.height * scale,
                            static_cast<double>(scale)});
    }
    return monitors;
}

Result<bool> WebWindow::start_dragging() {
    const auto& press = m_impl->last_press;
    if (!m_impl->window || press.button == 0) return Failure{"no button press to drag from"};
    gtk_window_begin_move_drag(GTK_WINDOW(m_impl->window), press.button, press.root_x, press.root_y,
                               press.time);
    return true;
}

}  // namespace skd
