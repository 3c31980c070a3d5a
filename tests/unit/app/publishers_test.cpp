// The publisher loops and the notification pass, with the shell's event and
// notification facilities replaced by recorders (no shell runs in unit tests).
#include "app/publishers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/threat.h"
#include "state/json_forms.h"
#include "unit/connection_build/build_world.h"

namespace skd::test {
namespace {

// Stands in for the desktop shell: what the code under test sends through the handle lands here in
// call order. A call is recorded before its flag is returned, so a "failed" emit or notify still
// leaves its entry and can be counted.
struct Shell {
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::pair<std::string, std::string>> notes;
    // Both flags are read when the callback runs, so a test may set them before or after it makes
    // a handle.
    bool emit_ok = true;
    bool notify_ok = true;

    // The callbacks hold a pointer to this Shell, so it must outlive the handle and stay where it
    // is. Several handles may be made from one Shell; they add to the same two lists.
    AppHandle handle(std::shared_ptr<AppState> state) {
        AppHandle app;
        app.managed_state = std::move(state);
        app.emit = [this](const std::string& event, const std::string& payload) {
            events.emplace_back(event, payload);
            return emit_ok;
        };
        app.notify = [this](const std::string& title, const std::string& body) {
            notes.emplace_back(title, body);
            return notify_ok;
        };
        return app;
    }
    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        for (const auto& n : notes) out.push_back(n.second);
        return out;
    }
};

// Ends a loop after a number of sleeps; records every sleep and what had been
// emitted when it began.
struct StopLoop {};
// Replaces real waiting, so the endless loops run at once and still come to an end. The first
// `allowed` sleeps return; the next one is recorded and then throws, which leaves `allowed` + 1
// entries in `taken`.
struct Sleeps {
    Shell& shell;
    std::size_t allowed;
    std::vector<std::pair<std::chrono::milliseconds, std::size_t>> taken = {};  // duration, events so far

    // The count lives in this struct, not in the returned function, so a second sleeper made from
    // the same Sleeps carries on where the first one stood.
    Sleeper sleeper() {
        return [this](std::chrono::milliseconds d) {
            taken.emplace_back(d, shell.events.size());
            if (taken.size() > allowed) throw StopLoop{};
        };
    }
};

// Makes a connection whose host name equals its address, as if no name were known.
Connection threat(std::string process, std::string ip, std::uint16_t port, std::uint8_t score) {
    Connection c;
    c.process = std::move(process);
    // The address is copied here and moved only on the next line; with the two swapped, `c.ip`
    // would take a moved-from string.
    c.ip = ip;
    c.hostname = std::move(ip);
    c.port = port;
    c.threatScore = score;
    return c;
}

TEST(Notifications, ExactTitleAndBody) {
    EXPECT_EQ(std::string(kNotificationTitle), "Skelvardune \xE2\x80\x94 High-severity threat");
    // The length is counted in bytes: the dash takes three in UTF-8, with 12 before it and 21
    // after it.
    EXPECT_EQ(std::string(kNotificationTitle).size(), 36u);
    Connection c = threat("updater.exe", "203.0.113.5", 4444, 70);
    EXPECT_EQ(notification_body(c), "updater.exe \xE2\x86\x92 203.0.113.5:4444 (score 70)");
    EXPECT_EQ(notification_key(c), "updater.exe|203.0.113.5");
    // Only the host name changes, so the new text shows that the body is built from the host name
    // and not from the address.
    c.hostname = "c2.example.net";
    EXPECT_EQ(notification_body(c), "updater.exe \xE2\x86\x92 c2.example.net:4444 (score 70)");
}

TEST(Notifications, TheCriticalBandNotifiesAndOneBelowDoesNot) {
    auto state = create_app_state();
    Shell shell;
    // With the threshold at 60, the three scores are 59, 60 and 100, so the limit itself counts as
    // critical. "PID 77" shows that a process known only by its number is notified like a named
    // one.
    notify_high_severity(
        *state,
        {threat("a.exe", "203.0.113.1", 1, kCriticalScore - 1),
         threat("b.exe", "203.0.113.2", 2, kCriticalScore), threat("PID 77", "203.0.113.3", 3, 100)},
        shell.handle(state));
    ASSERT_EQ(shell.notes.size(), 2u);
    EXPECT_EQ(shell.notes[0].first, kNotificationTitle);
    EXPECT_EQ(shell.bodies(), (std::vector<std::string>{"b.exe \xE2\x86\x92 203.0.113.2:2 (score 60)",
                                                        "PID 77 \xE2\x86\x92 203.0.113.3:3 (score 100)"}));
    auto notified = state->notified.lock();
    EXPECT_TRUE(notified->contains("PID 77|203.0.113.3"));
    // A connection below the threshold must leave no key, or a later rise in its score would go
    // unannounced.
    EXPECT_FALSE(notified->contains("a.exe|203.0.113.1"));
}

TEST(Notifications, TrustedNamesMatchInAnyCapitals) {
    struct Case {
        std::vector<std::string> trusted;
        std::string process;
        bool shown;
    };
    // The accented pair shows that the match folds more than ASCII letters. Its literals are split
    // because D and d are hex digits and would otherwise be read as part of the escape before
    // them.
    const Case cases[] = {
        {{"chrome.exe"}, "Chrome.exe", false},
        {{"chrome.exe"}, "CHROME.EXE", false},
        {{"\xC3\xA9"
          "dit.exe"},
         "\xC3\x89"
         "DIT.EXE",
         false},  // édit.exe and ÉDIT.EXE
        {{"chrome.exe"}, "chromium.exe", true},
        {{}, "chrome.exe", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.process);
        // A new state for each row keeps the trusted names and remembered keys of one row from
        // hiding the note of the next.
        auto state = create_app_state();
        state->trusted_processes.set({c.trusted.begin(), c.trusted.end()});
        Shell shell;
        notify_high_severity(*state, {threat(c.process, "203.0.113.1", 443, 80)}, shell.handle(state));
        EXPECT_EQ(shell.notes.size(), c.shown ? 1u : 0u);
    }
}

TEST(Notifications, OncePerProcessAndAddress) {
    auto state = create_app_state();
    Shell shell;
    // Four rows but three keys: the port is not part of the key, so the second row stays silent
    // even with its higher score of 90. The second pass over the same list adds nothing.
    std::vector<Connection> list = {
        threat("x.exe", "203.0.113.1", 4444, 70), threat("x.exe", "203.0.113.1", 5555, 90),
        threat("x.exe", "203.0.113.2", 4444, 70), threat("y.exe", "203.0.113.1", 4444, 70)};
    notify_high_severity(*state, list, shell.handle(state));
    notify_high_severity(*state, list, shell.handle(state));
    EXPECT_EQ(shell.bodies(), (std::vector<std::string>{"x.exe \xE2\x86\x92 203.0.113.1:4444 (score 70)",
                                                        "x.exe \xE2\x86\x92 203.0.113.2:4444 (score 70)",
                                                        "y.exe \xE2\x86\x92 203.0.113.1:4444 (score 70)"}));
}

// Makes `count` connections with different keys, all just at the threshold. The addresses are only
// key text here: others(0, 499) runs from 10.1.0 to 10.1.498, and the next call must start at 499
// to bring new keys.
std::vector<Connection> others(int from, int count) {
    std::vector<Connection> list;
    for (int i = from; i < from + count; ++i)
        list.push_back(threat("o.exe", "10.1." + std::to_string(i), 1, kCriticalScore));
    return list;
}

TEST(Notifications, KeyPushedOutByFiveHundredOthersNotifiesAgain) {
    auto state = create_app_state();
    Shell shell;
    auto app = shell.handle(state);
    const std::vector<Connection> mine = {threat("m.exe", "203.0.113.9", 1, kCriticalScore)};
    notify_high_severity(*state, mine, app);
    // The set is now full at 500 keys, with mine the oldest. Were the next pass not to refresh it,
    // the first of the following 499 would push it out.
    notify_high_severity(*state, others(0, 499), app);
    notify_high_severity(*state, mine, app);  // still held: refreshed, not shown
    notify_high_severity(*state, others(499, 499), app);
    notify_high_severity(*state, mine, app);  // the refresh kept it in
    EXPECT_EQ(shell.notes.size(), 1u + 499 + 499);

    // Mine is the newest key at this point, so 499 newcomers replace the older keys and the 500th
    // replaces mine.
    notify_high_severity(*state, others(998, 500), app);
    notify_high_severity(*state, mine, app);
    EXPECT_EQ(shell.notes.size(), 1u + 499 + 499 + 500 + 1);
    EXPECT_EQ(shell.notes.back().second, "m.exe \xE2\x86\x92 203.0.113.9:1 (score 60)");
    EXPECT_EQ(state->notified.lock()->size(), 500u);
}

// The switch has to be checked before a key is remembered. Otherwise a threat seen while
// notifications are off would stay silent after they are turned on, which the second half checks.
TEST(Notifications, OffShowsNothingAndLeavesTheSetUntouched) {
    auto state = create_app_state();
    state->notifications_enabled.set(false);
    Shell shell;
    notify_high_severity(*state, {threat("x.exe", "203.0.113.1", 1, 99)}, shell.handle(state));
    EXPECT_TRUE(shell.notes.empty());
    EXPECT_EQ(state->notified.lock()->size(), 0u);

    state->notifications_enabled.set(true);
    notify_high_severity(*state, {threat("x.exe", "203.0.113.1", 1, 99)}, shell.handle(state));
    EXPECT_EQ(shell.notes.size(), 1u);
}

// The key is kept whatever the shell answers, so a shell that cannot show notes is not asked again
// on each pass for the same threat.
TEST(Notifications, FailedShowStillRemembersTheKey) {
    auto state = create_app_state();
    Shell shell;
    shell.notify_ok = false;
    notify_high_severity(*state, {threat("x.exe", "203.0.113.1", 1, 99)}, shell.handle(state));
    notify_high_severity(*state, {threat("x.exe", "203.0.113.1", 1, 99)}, shell.handle(state));
    EXPECT_EQ(shell.notes.size(), 1u);
}

TEST(ConnectionPublisher, WaitsOneSecondThenEmitsEachCycleAndPausesTwo) {
    BuildWorld w;
    Shell shell;
    shell.emit_ok = false;  // failures are ignored
    // Two sleeps return, the opening wait and the pause after the first cycle; the pause after the
    // second cycle throws. Each cycle emits two events, hence the counts 0, 2 and 4.
    Sleeps sleeps{shell, 2};
    EXPECT_THROW(connection_publisher_loop(shell.handle(w.state), w.deps(), sleeps.sleeper()), StopLoop);

    using std::chrono::milliseconds;
    ASSERT_EQ(sleeps.taken.size(), 3u);
    EXPECT_EQ(sleeps.taken[0],
              std::make_pair(milliseconds(1000), std::size_t{0}));  // nothing before the wait
    EXPECT_EQ(sleeps.taken[1], std::make_pair(milliseconds(2000), std::size_t{2}));
    EXPECT_EQ(sleeps.taken[2], std::make_pair(milliseconds(2000), std::size_t{4}));
    const std::vector<std::pair<std::string, std::string>> cycle = {{"connections-updated", "[]"},
                                                                    {"dns-updated", "[]"}};
    // Though each emit reports failure, the DNS event still follows the connection event, and the
    // second cycle runs like the first.
    EXPECT_EQ(std::vector(shell.events.begin(), shell.events.begin() + 2), cycle);
    EXPECT_EQ(std::vector(shell.events.begin() + 2, shell.events.end()), cycle);
}

TEST(ConnectionPublisher, EmitsTheBuiltListAndTheLogOldestFirstThenNotifies) {
    BuildWorld w;
    w.tcp_rows = {tcp_row("10.0.0.2", 40000, "203.0.113.5", 4444, 7)};
    w.running[7] = process(7, "updater.exe");
    // The two flags bring the score to 60, just enough for the note expected at the end. The row
    // reaches the process name through pid 7.
    w.flags_by_process["updater.exe"] = {"score-30", "score-30"};
    DnsEntry older, newer;
    older.id = "dns-1";
    newer.id = "dns-2";
    // The lock lasts for this statement only, so the log is free again when the loop reads it.
    w.state->dns_log.lock()->push_back(older);
    w.state->dns_log.lock()->push_back(newer);
    Shell shell;
    // One sleep returns, so exactly one cycle runs before the pause ends the loop.
    Sleeps sleeps{shell, 1};
    EXPECT_THROW(connection_publisher_loop(shell.handle(w.state), w.deps(), sleeps.sleeper()), StopLoop);

    ASSERT_EQ(shell.events.size(), 2u);
    EXPECT_EQ(shell.events[0].second, dump_for_page(to_json_text(w.list())));
    auto connections = nlohmann::json::parse(shell.events[0].second);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0]["id"], "10.0.0.2:40000->203.0.113.5:4444/TCP");
    // Pins the number of fields in the object; adding or dropping one in the JSON form means
    // changing this number too.
    EXPECT_EQ(connections[0].size(), 27u);
    auto dns = nlohmann::json::parse(shell.events[1].second);
    ASSERT_EQ(dns.size(), 2u);
    EXPECT_EQ(dns[0]["id"], "dns-1");
    EXPECT_EQ(dns[1]["id"], "dns-2");
    EXPECT_EQ(shell.bodies(),
              std::vector<std::string>{"updater.exe \xE2\x86\x92 203.0.113.5:4444 (score 60)"});
}

TEST(BandwidthPublisher, EmitsAtOnceThenEverySecond) {
    auto state = create_app_state();
    Shell shell;
    Sleeps sleeps{shell, 1};
    state->bytes_in = 0;
    EXPECT_THROW(bandwidth_publisher_loop(shell.handle(state),
                                          [&](std::chrono::milliseconds d) {
                                              // The recorder goes first, so the second sleep
                                              // throws before the counters move again. Only the
                                              // first sleep adds 1500 and 40, and the second event
                                              // reports them.
                                              sleeps.sleeper()(d);
                                              state->bytes_in += 1500;
                                              state->bytes_out += 40;
                                          }),
                 StopLoop);
    ASSERT_EQ(sleeps.taken.size(), 2u);
    // One event has already gone out when the first sleep begins: unlike the connection loop, this
    // one does not wait before it starts.
    EXPECT_EQ(sleeps.taken[0], std::make_pair(std::chrono::milliseconds(1000), std::size_t{1}));
    EXPECT_EQ(sleeps.taken[1], std::make_pair(std::chrono::milliseconds(1000), std::size_t{2}));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"bandwidth-updated", R"({"bytesIn":0,"bytesOut":0})"},
        {"bandwidth-updated", R"({"bytesIn":1500,"bytesOut":40})"}};
    EXPECT_EQ(shell.events, expected);
}

}  // namespace
}  // namespace skd::test
