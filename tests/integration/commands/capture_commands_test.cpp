#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "capture/capture.h"
#include "commands/capture_driver.h"
#include "commands/handlers.h"
#include "privileged/helper_client.h"
#include "support/log_capture.h"

namespace skd {
namespace {

using namespace std::chrono_literals;

// Threads of this process named "capture".
int capture_threads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "capture";
    }
    return count;
}

template <typename Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool can_capture_on_loopback() {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create("lo", error);
    if (!handle) return false;
    bool ok = pcap_activate(handle) == 0;
    pcap_close(handle);
    return ok;
}

// Each test runs twice: libpcap in this process, and through the capture helper.
class RealCapture : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!can_capture_on_loopback()) GTEST_SKIP() << "capturing on lo needs root or cap_net_raw";
        ASSERT_EQ(capture_threads(), 0);
        if (GetParam()) privileged::use_capture_helper(std::string(SKD_BINARY_DIR) + "/skelvardune-helper");
    }
    void TearDown() override {
        if (state->capturing.copy()) (void)stop_capture(*state);
        eventually([] { return capture_threads() == 0; });
        privileged::use_capture_helper(std::nullopt);
    }
    std::size_t lines(const std::string& text) {
        auto texts = logs.texts();
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }
    std::size_t stopped_lines() { return lines("Capture stopped"); }

    test::LogCapture logs;
    std::shared_ptr<AppState> state = create_app_state();
    AppHandle app = [this] {
        AppHandle h;
        h.managed_state = state;
        return h;
    }();
};

TEST_P(RealCapture, StopThenStartLeavesOneCaptureThread) {
    auto started = start_capture("lo", std::nullopt, *state, app);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started.value(), "Capture started on lo");
    ASSERT_TRUE(eventually([&] { return logs.contains("Capture started on lo (promiscuous: false)"); }));
    EXPECT_EQ(start_capture("lo", true, *state, app).error(), "Capture already running");

    ASSERT_EQ(stop_capture(*state).value(), "Capture stopped");
    ASSERT_TRUE(start_capture("lo", false, *state, app));
    // The first thread sees its own flag within one read time-out and ends
    // without touching `capturing`; the second goes on alone.
    // Once the new thread has announced itself (it is named by then) and the old
    // one has said goodbye, exactly one capture thread is left.
    ASSERT_TRUE(eventually([&] {
        return lines("Capture started on lo (promiscuous: false)") == 2 && stopped_lines() == 1 &&
               capture_threads() == 1;
    }));
    EXPECT_EQ(get_app_status(*state)["capturing"], true);

    ASSERT_EQ(stop_capture(*state).value(), "Capture stopped");
    EXPECT_EQ(stop_capture(*state).error(), "No capture running");
    ASSERT_TRUE(eventually([&] { return stopped_lines() == 2 && capture_threads() == 0; }));
    EXPECT_EQ(get_app_status(*state)["capturing"], false);
}

TEST_P(RealCapture, AdapterNamesAreMatchedExactly) {
    const auto adapters = get_adapters();
    ASSERT_TRUE(std::any_of(adapters.begin(), adapters.end(), [](const auto& a) { return a.name == "lo"; }));
    for (const char* name : {"LO", "Lo", "lo0"}) {
        EXPECT_EQ(start_capture(name, std::nullopt, *state, app).error(),
                  std::string("Unknown adapter: ") + name);
    }
    EXPECT_FALSE(state->capturing.copy());
    EXPECT_EQ(capture_threads(), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, RealCapture, testing::Bool(),
                         [](const auto& info) { return info.param ? "Helper" : "InProcess"; });

// The real capture thread on an adapter that was listed but is gone when the
// thread opens it (the list stands in for a device removed in between): the
// command answers the open's own error, and the capture already shows stopped.
TEST(CaptureCommand, AnAdapterGoneBeforeTheOpenAnswersTheOpenError) {
    auto state = create_app_state();
    AppHandle app;
    app.managed_state = state;
    test::LogCapture logs;
    const CaptureDriver vanished{[] {
                                     return std::vector<CaptureAdapter>{{"skd-gone0", "No description"}};
                                 },
                                 &capture_loop};
    auto started = start_capture_with(vanished, "skd-gone0", std::nullopt, *state, app);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error(), "");
    EXPECT_TRUE(logs.contains("Failed to open capture on skd-gone0: " + started.error()));
    EXPECT_EQ(get_app_status(*state)["capturing"], false);
    EXPECT_TRUE(eventually([] { return capture_threads() == 0; }));
    EXPECT_EQ(stop_capture(*state).error(), "No capture running");
}

// The usual first run: no capture rights. The whole process gives its rights
// up for the start (root's saved ID brings them back after) and opens in
// process, as a user's program without the helper would.
TEST(CaptureCommand, WithoutCaptureRightsTheStartAnswersWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give its rights up and take them back";
    auto state = create_app_state();
    AppHandle app;
    app.managed_state = state;
    privileged::use_capture_helper(std::nullopt);
    ASSERT_EQ(setresuid(65534, 65534, 0), 0);
    auto started = start_capture_with(libpcap_capture_driver(), "lo", std::nullopt, *state, app);
    const bool capturing = get_app_status(*state)["capturing"];
    ASSERT_EQ(setresuid(0, 0, 0), 0);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("Operation not permitted"), std::string::npos) << started.error();
    EXPECT_FALSE(capturing);
    EXPECT_TRUE(eventually([] { return capture_threads() == 0; }));
}

}  // namespace
}  // namespace skd
