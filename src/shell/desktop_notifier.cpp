#include "shell/desktop_notifier.h"

#include <libnotify/notify.h>

#include <mutex>

namespace skd {
namespace {

// libnotify keeps one bus proxy for the process without a lock of its own.
std::mutex g_notify_mutex;

// Servers with the "body-markup" capability read a subset of HTML in the body,
// and bodies carry host names from captured DNS answers: escape them there so
// outside text is always shown as text.
bool server_reads_body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
        if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

}  // namespace

std::string notification_body_text(const std::string& body, bool server_reads_markup) {
    if (!server_reads_markup) return body;
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    std::string text = escaped;
    g_free(escaped);
    return text;
}

Result<bool> init_desktop_notifier(const std::string& app_name) {
    std::lock_guard guard(g_notify_mutex);
    if (notify_is_initted()) return true;
    if (!notify_init(app_name.c_str())) return Failure{"the notification library could not start"};
    return true;
}

Result<bool> show_desktop_notification(const std::string& title, const std::string& body) {
    std::lock_guard guard(g_notify_mutex);
    if (!notify_is_initted()) return Failure{"notifications are not initialised"};
    const std::string shown_body = notification_body_text(body, server_reads_body_markup());
    NotifyNotification* notification = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
    GError* error = nullptr;
    gboolean shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (!shown) {
        std::string text = error ? error->message : "the notification was not shown";
        if (error) g_error_free(error);
        return Failure{text};
    }
    return true;
}

}  // namespace skd
