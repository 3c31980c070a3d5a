#pragma once
// Desktop notifications over the session bus (libnotify).
#include <string>

#include "util/result.h"

namespace skd {

// Registers the application name with the notification library; once per process.
Result<bool> init_desktop_notifier(const std::string& app_name);

// The body as sent to a server that does (or does not) read markup in bodies.
std::string notification_body_text(const std::string& body, bool server_reads_markup);

// Shows one notification. Safe from any thread; blocks until the notification
// server has taken it or refused it.
Result<bool> show_desktop_notification(const std::string& title, const std::string& body);

}  // namespace skd
