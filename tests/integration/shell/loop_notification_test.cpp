// A high-severity connection found by the connection loop's real build and
// threat rules reaches the session bus through the shell's notifications.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "analysis/threat.h"
#include "app/publishers.h"
#include "integration/shell/child_process.h"
#include "integration/shell/desktop_session.h"
#include "integration/shell/notification_monitor.h"
#include "shell/desktop_notifier.h"
#include "support/flow_keys.h"

namespace skd::test {
namespace {

// Each of the three waits in the test gets this much on its own: the monitor's start, the
// publisher's exit and the notification's arrival.
constexpr auto kBusDeadline = 60s;

// One outside connection of an unknown, unsigned process to a hosting provider
// on an unusual port, sending far more than it receives: 25 + 10 + 15 + 10 = 60.
BuildDeps one_suspicious_connection() {
    BuildDeps deps;
    deps.tcp_table_snapshot = [] {
        // The addresses and the ports 50000 and 4444 have to spell the same connection as the flow
        // key put in place before the publish, or the row and its byte counters no longer belong
        // together.
        return std::vector<TcpRow>{{"TCP", "192.0.2.10", "203.0.113.9", "ESTABLISHED", 4321, 50000, 4444}};
    };
    deps.udp_port_owners = [] { return UdpOwnerMap{}; };
    deps.process_info = [](std::uint32_t pid) {
        return std::optional<ProcessInfo>(ProcessInfo{"dropper.exe", {}, {}, pid});
    };
    deps.is_known_process = [](std::string_view) { return false; };
    deps.process_icon = [](std::string_view) { return std::string_view("\xF0\x9F\x93\xA1"); };
    deps.check_signatures = [](const std::vector<SigTarget>&) { return std::vector<SigResult>{}; };
    // The flags and the score come from the real rules while the lookups around them give fixed
    // answers, so a change to a rule's points shows up here as a score other than 60.
    deps.compute_flags = compute_flags;
    deps.threat_score = threat_score;
    deps.geo_lookup_batch = [](const std::vector<std::string>& addresses, GeoRateLimiter&) {
        GeoAnswers answers;
        for (const auto& a : addresses)
            answers[a] = GeoInfo{"DE", "Hetzner Online GmbH", "AS24940", "Hetzner Online GmbH"};
        return answers;
    };
    deps.image_key = [](std::uint32_t, const std::string&) { return std::optional<ImageKey>(); };
    deps.hash_executable = [](std::uint32_t, const ImageKey&) { return std::optional<std::string>(); };
    deps.vt_lookup = [](const std::string& hash, const std::string&) {
        return VtResult{hash, "error", 0, 0};
    };
    deps.mono_now = [] { return MonoClock::now(); };
    deps.wall_now = [] { return WallClock::now(); };
    return deps;
}

void publish_once_with_real_notifications() {
    // The exit code tells the test which stage failed: 2 for the notifier's start, 3 for a list
    // that is not exactly one critical row, 0 for success. _Exit ends the child without running
    // static destructors or atexit handlers, which belong to the test program.
    if (!init_desktop_notifier("Skelvardune")) std::_Exit(2);
    AppHandle app;
    app.managed_state = create_app_state();
    app.emit = [](const std::string&, const std::string&) { return true; };
    app.notify = [](const std::string& title, const std::string& body) {
        return show_desktop_notification(title, body).ok();
    };
    app.state().geo_enabled.set(true);
    // Nothing received and 4096 bytes sent, in place before the publish because the child makes a
    // single pass.
    test::put_flow(app.state(), "192.0.2.10:50000->203.0.113.9:4444/TCP", FlowCounters{0, 4096});
    publish_connections(app, one_suspicious_connection());
    auto list = app.state().connections.copy();
    std::_Exit(list.size() == 1 && list[0].threatScore >= kCriticalScore ? 0 : 3);
}

TEST(LoopNotification, HighSeverityConnectionReachesTheSessionBus) {
    DesktopSession session({.tray = false, .notifications = true});
    ASSERT_EQ(session.failure(), "");
    // The monitor has to be listening before the publisher starts, since the bus does not repeat a
    // call for a watcher that joins late.
    NotificationMonitor monitor(session);
    ASSERT_TRUE(monitor.listening(kBusDeadline));

    ChildProcess publisher(publish_once_with_real_notifications, session.env(), session.dir() / "pub.out",
                           session.dir() / "pub.err");
    EXPECT_EQ(publisher.wait_exit(kBusDeadline), 0) << read_file(session.dir() / "pub.err");
    EXPECT_TRUE(monitor.saw("Skelvardune \u2014 High-severity threat",
                            "dropper.exe \u2192 203.0.113.9:4444 (score 60)", kBusDeadline))
        << monitor.seen();
}

}  // namespace
}  // namespace skd::test
