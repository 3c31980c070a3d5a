/*
 * Shows a small GTK window whose event box is a drag source for one URI, and writes marker files
 * to the reports folder as a drag goes on. The drag-begin handler hangs the offer on the drag
 * context and starts a poll that reports acceptance; the data handler supplies the URI when the
 * target asks for it. One Offer, passed as user data, serves the handlers.
 */
#include "integration/shell/drag_source.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>

namespace skd::test {
namespace {

struct Offer {
    std::string uri;
    std::filesystem::path reports;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
    auto* offer = static_cast<Offer*>(user);
    // The array must end in a null pointer. GTK copies the strings, so the array may be local.
    gchar* uris[] = {offer->uri.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

// The target answers asynchronously; the test releases the button only after
// it has accepted, so the release drops rather than cancels.
gboolean check_accepted(gpointer data) {
    auto* context = static_cast<GdkDragContext*>(data);
    if (gdk_drag_context_get_selected_action(context) == 0) return G_SOURCE_CONTINUE;
    std::ofstream(static_cast<Offer*>(g_object_get_data(G_OBJECT(context), "offer"))->reports / "accepted")
        << "accepted\n";
    return G_SOURCE_REMOVE;
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer user) {
    std::ofstream(static_cast<Offer*>(user)->reports / "began") << "began\n";
    g_object_set_data(G_OBJECT(context), "offer", user);
    // The timer holds its own reference to the context, released when the poll is removed, so a
    // poll never reads a freed context.
    g_timeout_add_full(G_PRIORITY_DEFAULT, 20, check_accepted, g_object_ref(context), g_object_unref);
}

void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer user) {
    std::ofstream(static_cast<Offer*>(user)->reports / "ended")
        << (gdk_drag_drop_succeeded(context) ? "dropped" : "failed");
}

}  // namespace

void run_drag_source(const std::string& uri, const std::filesystem::path& reports) {
    static Offer offer{uri, reports};
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kDragSourceTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 1700, 100);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(area);
    g_signal_connect(area, "drag-begin", G_CALLBACK(on_drag_begin), &offer);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), &offer);
    g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), &offer);
    gtk_widget_show_all(window);
    gtk_main();
    // Leaves without the exit handlers and static destructors a forked child inherits from its
    // parent.
    std::_Exit(0);
}

}  // namespace skd::test
