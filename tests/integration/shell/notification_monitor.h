#pragma once
// Watches the session bus of a desktop session for Notify calls (dbus-monitor).
#include <filesystem>
#include <string>

#include "integration/shell/child_process.h"
#include "integration/shell/desktop_session.h"

namespace skd::test {

class NotificationMonitor {
public:
    explicit NotificationMonitor(const DesktopSession& session);
    // dbus-monitor announces itself with the NameAcquired signal once it listens.
    bool listening(std::chrono::milliseconds deadline) const;
    // A Notify call with exactly this title and body was seen.
    bool saw(const std::string& title, const std::string& body, std::chrono::milliseconds deadline) const;
    std::string seen() const { return read_file(m_out); }

private:
    std::filesystem::path m_out;
    ChildProcess m_monitor;
};

}  // namespace skd::test
