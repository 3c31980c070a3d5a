/*
 * Keeps dbus-monitor running on the session's bus with its output going to a file, and answers
 * both questions by reading that file again until the wanted text is there or the deadline passes.
 */
#include "integration/shell/notification_monitor.h"

namespace skd::test {

// The header declares m_out before m_monitor, so the path is ready when the child takes it.
NotificationMonitor::NotificationMonitor(const DesktopSession& session)
    : m_out(session.dir() / "monitor.out"),
      m_monitor({"dbus-monitor", "--session", "interface='org.freedesktop.Notifications'"}, session.env(),
                m_out) {}

bool NotificationMonitor::listening(std::chrono::milliseconds deadline) const {
    return wait_until([&] { return seen().find("NameAcquired") != std::string::npos; }, deadline);
}

bool NotificationMonitor::saw(const std::string& title, const std::string& body,
                              std::chrono::milliseconds deadline) const {
    return wait_until(
        [&] {
            const std::string text = seen();
            return text.find("member=Notify") != std::string::npos &&
                   text.find("string \"" + title + "\"") != std::string::npos &&
                   text.find("string \"" + body + "\"") != std::string::npos;
        },
        deadline);
}

}  // namespace skd::test
