/*
 * Shows an icon with a menu in the system tray and passes what the user does there to the
 * callbacks in TraySpec. create() builds image, menu and icon in turn, then connects the GTK
 * signals with the Impl's address as their data. Presses and releases go through report() to
 * on_event; popup() opens the menu, whose items call on_menu with their id. The Impl must
 * therefore outlive the signal connections, which the destructor ends first.
 */
#include "shell/tray_icon.h"

#include <gtk/gtk.h>

#include <utility>

#include "shell/main_loop.h"

namespace skd {

// GtkStatusIcon is deprecated in GTK 3 in favour of D-Bus status notifiers,
// which report activations but not the raw button presses and releases the tray
// handlers act on. Remove this block when moving to a notifier that reports them.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

struct TrayIcon::Impl {
    ShellApp* app = nullptr;
    TraySpec spec;
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
};

namespace {

// Whatever is neither 1 nor 3 counts as Middle: button 2, but also side buttons such as 8 and 9.
TrayButton button_of(guint button) {
    switch (button) {
        case 1:
            return TrayButton::Left;
        case 3:
            return TrayButton::Right;
        default:
            return TrayButton::Middle;
    }
}

void report(TrayIcon::Impl* impl, const GdkEventButton* event, TrayEventKind kind, TrayButtonState state) {
    if (!impl->spec.on_event) return;
    TrayEvent tray_event{kind, button_of(event->button), state, event->x_root, event->y_root};
    // The lambda refers to locals of report(), so it is valid only until this function returns.
    run_loop_callback([&] { impl->spec.on_event(*impl->app, tray_event); });
}

gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<TrayIcon::Impl*>(data);
    // GTK sends a double click as press, release, press, double press, release. on_event thus gets
    // Click Down, Click Up, Click Down, DoubleClick Down, Click Up, and must expect the clicks as
    // well.
    if (event->type == GDK_2BUTTON_PRESS) {
        report(impl, event, TrayEventKind::DoubleClick, TrayButtonState::Down);
    } else if (event->type == GDK_BUTTON_PRESS) {
        report(impl, event, TrayEventKind::Click, TrayButtonState::Down);
    }
    // FALSE lets the status icon go on to emit "popup-menu" or "activate" for the same press; TRUE
    // would keep the menu from opening.
    return FALSE;
}

gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    report(static_cast<TrayIcon::Impl*>(data), event, TrayEventKind::Click, TrayButtonState::Up);
    return FALSE;
}

void popup(TrayIcon::Impl* impl) {
    if (!impl->menu) return;
    // With a null event GTK uses the one being handled, so call this from within a signal handler.
    gtk_menu_popup_at_pointer(GTK_MENU(impl->menu), nullptr);
}

void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) { popup(static_cast<TrayIcon::Impl*>(data)); }

void on_activate(GtkStatusIcon*, gpointer data) {
    auto* impl = static_cast<TrayIcon::Impl*>(data);
    if (impl->spec.menu_on_left_click) popup(impl);
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto* impl = static_cast<TrayIcon::Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "skd-item-id"));
    if (impl->spec.on_menu && id) run_loop_callback([&] { impl->spec.on_menu(*impl->app, id); });
}

Result<GtkWidget*> build_menu(TrayIcon::Impl* impl) {
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return Failure{"the tray menu could not be created"};
    for (const TrayMenuItem& entry : impl->spec.menu) {
        // An empty id makes a separator, whose text and enabled flag are ignored and which reports
        // nothing.
        GtkWidget* item = entry.id.empty() ? gtk_separator_menu_item_new()
                                           : gtk_menu_item_new_with_label(entry.text.c_str());
        if (!item) {
            gtk_widget_destroy(menu);
            return Failure{"the tray menu item \"" + entry.id + "\" could not be created"};
        }
        if (!entry.id.empty()) {
            // The item owns this copy of the id and frees it with itself, so it does not depend on
            // the entry in spec.menu.
            g_object_set_data_full(G_OBJECT(item), "skd-item-id", g_strdup(entry.id.c_str()), g_free);
            gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
            g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), impl);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    // A new menu has only a floating reference. Sinking it gives the caller one of its own, which
    // the destructor drops after destroying the menu.
    return g_object_ref_sink(menu);
}

Result<GdkPixbuf*> pixbuf_of(const RgbaImage& image) {
    // Needs exactly four bytes a pixel: 22 by 22 takes 1936. The factors are widened before
    // multiplying, as 30000 by 30000 takes 3,600,000,000, beyond a 32-bit int.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return Failure{"the tray icon image is malformed"};
    // g_bytes_new() copies the pixels and the pixbuf keeps its own reference to them, so the image
    // need not outlive this call.
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                  image.height, image.width * 4);
    g_bytes_unref(bytes);
    if (!pixbuf) return Failure{"the tray icon image could not be made"};
    return pixbuf;
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(ShellApp& app, TraySpec spec) {
    auto impl = std::make_unique<Impl>();
    impl->app = &app;
    impl->spec = std::move(spec);

    auto pixbuf = pixbuf_of(impl->spec.icon);
    if (!pixbuf.ok()) return Failure{pixbuf.error()};
    auto menu = build_menu(impl.get());
    if (!menu.ok()) {
        g_object_unref(pixbuf.value());
        return Failure{menu.error()};
    }
    impl->menu = menu.value();

    impl->icon = gtk_status_icon_new_from_pixbuf(pixbuf.value());
    g_object_unref(pixbuf.value());
    if (!impl->icon) return Failure{"the tray icon could not be created"};
    gtk_status_icon_set_tooltip_text(impl->icon, impl->spec.tooltip.c_str());

    // Moving the unique_ptr into the TrayIcon leaves the Impl where it is, so the handlers'
    // pointer stays valid.
    Impl* raw = impl.get();
    g_signal_connect(impl->icon, "button-press-event", G_CALLBACK(on_press), raw);
    g_signal_connect(impl->icon, "button-release-event", G_CALLBACK(on_release), raw);
    g_signal_connect(impl->icon, "popup-menu", G_CALLBACK(on_popup_menu), raw);
    g_signal_connect(impl->icon, "activate", G_CALLBACK(on_activate), raw);
    gtk_status_icon_set_visible(impl->icon, TRUE);
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

TrayIcon::~TrayIcon() {
    if (m_impl->icon) {
        // Disconnected first, so that neither hiding the icon nor a reference held elsewhere can
        // lead back into an Impl about to go.
        g_signal_handlers_disconnect_by_data(m_impl->icon, m_impl.get());
        gtk_status_icon_set_visible(m_impl->icon, FALSE);
        g_object_unref(m_impl->icon);
    }
    if (m_impl->menu) {
        gtk_widget_destroy(m_impl->menu);
        g_object_unref(m_impl->menu);
    }
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace skd
