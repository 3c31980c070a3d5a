/*
 * Runs the start, stop and query commands against a real AppState, with FakeCapture in the place
 * of the packet source. A start passes through start_capture_with to the fake's body, which
 * answers the open, records a run and loops until its stop flag is set. The body works on another
 * thread, so tests wait on its condition variable before they look at a run. Commands and bodies
 * meet in the AppState, which holds the capturing mark, the current stop flag, the counters and
 * the logs.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>

#include "commands/capture_driver.h"
#include "commands/handlers.h"

namespace skd {
namespace {

using namespace std::chrono_literals;

// Stands in for libpcap here; the real capture thread on loopback is driven by
// the integration suite. Its body ends when its own stop flag is set, as the
// capture thread does between reads.
class FakeCapture : public std::enable_shared_from_this<FakeCapture> {
public:
    // One entry for each body whose open succeeded. A refused start or a failed open adds none,
    // which is how tests tell that nothing ran.
    struct Run {
        std::string adapter;
        bool promisc = false;
        StopFlag stop;
        bool ended = false;
    };

    CaptureDriver driver(std::vector<CaptureAdapter> adapters) {
        // The driver shares ownership of the fake, because a body can still be looping when the
        // test's fixture is destroyed. This needs the fake to be owned by a shared_ptr already, as
        // the fixture does.
        auto self = shared_from_this();
        return CaptureDriver{[adapters] { return adapters; },
                             [self](std::string adapter, bool promisc, std::shared_ptr<AppState> state,
                                    StopFlag stop, OpenReport opened) {
                                 // The state arrives as a shared_ptr by value, so the AppState
                                 // outlives the reference that body works with.
                                 self->body(std::move(adapter), promisc, *state, std::move(stop), opened);
                             }};
    }

    // Adapters whose open fails, with the error text the open gives.
    std::map<std::string, std::string> open_errors;

    template <typename Pred>
    bool wait_for(Pred pred) {
        std::unique_lock lock(m_mutex);
        // The predicate runs with the mutex held and is handed the list directly; calling runs()
        // from inside it would deadlock. The result is false if it still does not hold after five
        // seconds.
        return m_changed.wait_for(lock, 5s, [&] { return pred(m_runs); });
    }
    // Returns a copy, so a caller can index it while bodies go on changing the original.
    std::vector<Run> runs() {
        std::lock_guard g(m_mutex);
        return m_runs;
    }

private:
    void body(std::string adapter, bool promisc, AppState& state, StopFlag stop, const OpenReport& opened) {
        // Read without the mutex, so a test must fill open_errors before it starts a capture.
        if (auto failed = open_errors.find(adapter); failed != open_errors.end()) {
            // As the capture thread does: `capturing` is cleared before the answer.
            *state.capturing.lock() = false;
            return opened(failed->second);
        }
        // Answers before the run is recorded, so a start can return while m_runs is still without
        // its entry. Tests therefore wait for the size before indexing.
        opened(std::nullopt);
        std::unique_lock lock(m_mutex);
        // An index rather than a reference: the wait below releases the mutex, and another body's
        // push_back may then move the elements.
        const std::size_t index = m_runs.size();
        m_runs.push_back({std::move(adapter), promisc, stop});
        m_changed.notify_all();
        while (!stop->load()) m_changed.wait_for(lock, 5ms);  // the read time-out of a real capture
        m_runs[index].ended = true;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Run> m_runs;
};

class CaptureCommands : public ::testing::Test {
protected:
    // Declaration order matters here: app copies state and driver is built from fake, so each must
    // come after what it uses.
    std::shared_ptr<AppState> state = create_app_state();
    AppHandle app = [this] {
        AppHandle h;
        h.managed_state = state;
        return h;
    }();
    std::shared_ptr<FakeCapture> fake = std::make_shared<FakeCapture>();
    CaptureDriver driver = fake->driver({{"eth0", "Ethernet"}, {"lo", "No description"}});

    Result<std::string> start(const std::string& adapter, std::optional<bool> promisc = std::nullopt) {
        return start_capture_with(driver, adapter, promisc, *state, app);
    }
    static std::size_t running(const std::vector<FakeCapture::Run>& runs) {
        return std::count_if(runs.begin(), runs.end(), [](const auto& r) { return !r.ended; });
    }
};

// A user who may not run the capture helper hears why from the command itself,
// instead of "Capture started" followed by a capture that never runs.
TEST_F(CaptureCommands, AUserWhoMayNotCaptureIsToldWhyAndNothingStarts) {
    const std::string why =
        "Capture needs membership of group skelvardune (ask an administrator to add you, "
        "then log in again)";
    driver.refusal = [why] { return std::optional<std::string>(why); };
    auto result = start("lo");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), why);
    EXPECT_FALSE(state->capturing.copy());
    EXPECT_TRUE(fake->runs().empty());
    // An unknown adapter is still named as such first.
    EXPECT_EQ(start("eth9").error(), "Unknown adapter: eth9");
}

TEST_F(CaptureCommands, UnknownAdaptersAreRefusedByExactName) {
    // Near misses of the two listed names: wrong case, a trailing space, nothing at all and a mere
    // prefix of eth0.
    for (const char* name : {"LO", "lo ", "", "eth"}) {
        auto answer = start(name);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), std::string("Unknown adapter: ") + name);
    }
    // With no adapters listed, even a name the fixture's driver accepts is unknown.
    auto none = start_capture_with(fake->driver({}), "lo", true, *state, app);
    EXPECT_EQ(none.error(), "Unknown adapter: lo");
    EXPECT_FALSE(state->capturing.copy());
    EXPECT_TRUE(fake->runs().empty());
}

TEST_F(CaptureCommands, StartStopAndTheirRefusals) {
    auto started = start("lo");
    ASSERT_TRUE(started);
    EXPECT_EQ(started.value(), "Capture started on lo");
    ASSERT_TRUE(fake->wait_for([](const auto& runs) { return runs.size() == 1; }));
    EXPECT_EQ(fake->runs()[0].stop, state->stop_flag) << "the thread watches the flag held in the state";
    EXPECT_TRUE(get_app_status(*state)["capturing"]);

    auto again = start("eth0");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Capture already running");

    // Non-zero counters make a reset by the stop visible in the bandwidth check below.
    state->bytes_in += 1500;
    state->bytes_out += 40;
    auto stopped = stop_capture(*state);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped.value(), "Capture stopped");
    EXPECT_FALSE(state->capturing.copy());
    EXPECT_EQ(get_bandwidth(*state).dump(), R"({"bytesIn":1500,"bytesOut":40})") << "stopping resets nothing";
    // Stopping only sets the flag, and the body notices it at its next wake-up, so the end has to
    // be waited for.
    ASSERT_TRUE(fake->wait_for([](const auto& runs) { return runs[0].ended; }));
    EXPECT_EQ(fake->runs().size(), 1u) << "a refused start starts no thread";

    auto twice = stop_capture(*state);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "No capture running");
}

TEST_F(CaptureCommands, StopThenStartLeavesOneCaptureRunning) {
    ASSERT_TRUE(start("lo"));
    ASSERT_TRUE(stop_capture(*state));
    // The first body may not have seen its stop flag yet. Were that same flag cleared for the new
    // run, the old loop could carry on beside it; the checks below require separate flags.
    ASSERT_TRUE(start("eth0"));
    // The two threads may reach their bodies in either order.
    auto of = [](const std::vector<FakeCapture::Run>& runs, const std::string& adapter) {
        return *std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.adapter == adapter; });
    };
    // The size test comes first because `of` dereferences what it finds, which would be the end of
    // the list if "lo" had no entry yet.
    ASSERT_TRUE(fake->wait_for([&](const auto& runs) { return runs.size() == 2 && of(runs, "lo").ended; }));
    const auto runs = fake->runs();
    EXPECT_TRUE(of(runs, "lo").stop->load());
    EXPECT_FALSE(of(runs, "eth0").stop->load());
    EXPECT_EQ(of(runs, "eth0").stop, state->stop_flag);
    EXPECT_EQ(running(runs), 1u);
    EXPECT_EQ(get_app_status(*state)["capturing"], true);
    ASSERT_TRUE(stop_capture(*state));
    EXPECT_TRUE(fake->wait_for([](const auto& runs) { return running(runs) == 0; }));
}

TEST_F(CaptureCommands, PromiscuousOnlyWhenAskedFor) {
    // Pairs of what is asked and what the capture must receive: no value counts as false.
    const std::pair<std::optional<bool>, bool> cases[] = {
        {std::nullopt, false}, {false, false}, {true, true}};
    std::size_t n = 0;
    for (const auto& [asked, expected] : cases) {
        ASSERT_TRUE(start("lo", asked));
        // Finished runs stay in the list, so pass n waits for n + 1 entries and reads the one at
        // index n.
        ASSERT_TRUE(fake->wait_for([&](const auto& runs) { return runs.size() == n + 1; }));
        EXPECT_EQ(fake->runs()[n].promisc, expected);
        ASSERT_TRUE(stop_capture(*state));
        ++n;
    }
}

// The answer waits for the open: a failed open answers its own error text, and
// the capture is already shown as stopped by then.
TEST_F(CaptureCommands, AFailedOpenAnswersItsErrorAndLeavesCaptureStopped) {
    fake->open_errors["eth0"] = "socket: Operation not permitted";
    auto failed = start("eth0");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "socket: Operation not permitted");
    EXPECT_EQ(get_app_status(*state)["capturing"], false);
    // A failed open must leave nothing to stop; if capturing were still set, this would report a
    // successful stop.
    EXPECT_EQ(stop_capture(*state).error(), "No capture running");

    auto started = start("lo");
    ASSERT_TRUE(started);
    EXPECT_EQ(started.value(), "Capture started on lo");
    EXPECT_EQ(get_app_status(*state)["capturing"], true);
    ASSERT_TRUE(stop_capture(*state));
}

TEST_F(CaptureCommands, StatusBandwidthAndCopies) {
    EXPECT_EQ(get_app_status(*state).dump(), R"({"capturing":false,"connectionCount":0,"dnsLogCount":0})");
    EXPECT_EQ(get_bandwidth(*state).dump(), R"({"bytesIn":0,"bytesOut":0})");
    EXPECT_TRUE(get_connections(*state).empty());
    EXPECT_TRUE(get_dns_log(*state).empty());

    Connection a, b;
    a.id = "a";
    b.id = "b";
    state->connections.set({a, b});
    for (const char* id : {"first", "second", "third"}) {
        DnsEntry e;
        e.id = id;
        state->dns_log.lock()->push_back(e);
    }
    // 2 to the 40th is 1099511627776, too large for 32 bits, so a narrowed counter or JSON number
    // would show here.
    state->bytes_in += 1ull << 40;
    state->bytes_out += 7;
    EXPECT_EQ(get_app_status(*state).dump(), R"({"capturing":false,"connectionCount":2,"dnsLogCount":3})");
    EXPECT_EQ(get_bandwidth(*state).dump(), R"({"bytesIn":1099511627776,"bytesOut":7})");
    EXPECT_EQ(get_connections(*state), (std::vector<Connection>{a, b}));
    auto log = get_dns_log(*state);
    ASSERT_EQ(log.size(), 3u);
    // Entries come back in the order they were appended, oldest first.
    EXPECT_EQ(log.front().id, "first");
    EXPECT_EQ(log.back().id, "third");
}

}  // namespace
}  // namespace skd
