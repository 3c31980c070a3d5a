#include "shell/desktop_notifier.h"

#include <libnotify/notify.h>

#include <mutex>

namespace skd {
namespace {

// libnotify keeps one bus proxy for the process without a lock of its own.
std::mutex g_notify_mutex;

}  // namespace

Result<bool> init_desktop_notifier(const std::string& app_name) {
    std::lock_guard guard(g_notify_mutex);
    if (notify_is_initted()) return true;
    if (!notify_init(app_name.c_str())) return Failure{"the notification library could not start"};
    return true;
}

Result<bool> show_desktop_notification(const std::string& title, const std::string& body) {
    std::lock_guard guard(g_notify_mutex);
    if (!notify_is_initted()) return Failure{"notifications are not initialised"};
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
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
