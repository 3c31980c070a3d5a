// The lists, menus and overlays of the real page in the real window, fed by
// the real native side from a network namespace of the test's own: the test's
// TCP connection and a DNS answer it sends cross that namespace's loopback,
// where the capture the page starts sees them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "integration/shell/page_harness.h"
#include "integration/shell/private_network.h"

namespace skd::test {
namespace {

using nlohmann::json;

constexpr auto kDeadline = 120s;
constexpr const char* kDomain = "e2e-answer.example";

// A DNS answer for kDomain (A 192.0.2.7) from 127.0.0.2:53 to 127.0.0.3.
void send_dns_answer() {
    std::vector<unsigned char> message = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
    for (std::string label : {"e2e-answer", "example"}) {
        message.push_back(static_cast<unsigned char>(label.size()));
        message.insert(message.end(), label.begin(), label.end());
    }
    const unsigned char rest[] = {0, 0, 1, 0, 1, 0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 1, 0x2c, 0, 4, 192, 0, 2, 7};
    message.insert(message.end(), std::begin(rest), std::end(rest));
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_port = htons(53);
    to.sin_port = htons(40053);
    inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.3", &to.sin_addr);
    bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sendto(sock, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(sock);
}

json step(const char* theme) {
    return {{"storage", {{"skd-theme", theme}, {"skd-display", "normal"}, {"skd-adapter", "lo"}}}};
}

TEST(PageLists, ConnectionsDnsMenuSettingsAndExportInTheRealWindow) {
    if (geteuid() != 0) GTEST_SKIP() << "a network namespace and the page's capture in it need root";
    PrivateNetwork network;
    ASSERT_TRUE(network.entered());
    LoopbackTraffic traffic;
    PageRun run(json{{"steps", json::array({step("ironman"), step("light")})}});
    ASSERT_EQ(run.session.failure(), "");
    // The folder the desktop names does not exist yet: the export makes it.
    const auto downloads = run.session.dir() / "Downloads";
    std::ofstream(run.session.config_home() / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    PageQueries page{run};
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    auto window = run.window_of_size({580, 700});
    ASSERT_TRUE(window);

    // The test's own connection, named after this program.
    auto row = page.shows("integration_shell");
    ASSERT_TRUE(row) << run.stderr_text();
    run.screenshot("tab-connections-ironman");

    // A right-click opens the row's menu with its corner at the pointer.
    const json rect = field(row, "rect");
    const int px = window->x + static_cast<int>(rect.at(0).get<double>()) + 10;
    const int py = window->y + static_cast<int>(rect.at(1).get<double>() + rect.at(3).get<double>() / 2);
    xdotool(run.env(), {"mousemove", "--sync", std::to_string(px), std::to_string(py), "click", "3"});
    auto menu = page.shows("\xF0\x9F\x94\x8D View details");
    ASSERT_TRUE(menu);
    ASSERT_TRUE(field(menu, "fixed").is_array()) << menu->dump();
    EXPECT_NEAR(field(menu, "fixed")[0].get<double>(), px - window->x, 1.0) << menu->dump();
    EXPECT_NEAR(field(menu, "fixed")[1].get<double>(), py - window->y, 1.0) << menu->dump();
    run.screenshot("menu-ironman");
    // Any click off the menu closes it; the counters bar does nothing else.
    xdotool(run.env(), {"mousemove", "--sync", std::to_string(window->x + 100),
                        std::to_string(window->y + 80), "click", "1"});
    EXPECT_TRUE(page.gone("\xF0\x9F\x94\x8D View details"));

    // The row's name carries its tooltip, which shows while the pointer rests on it...
    auto tooltip_shown = [&] {
        for (const XWindow& w : list_windows(run.env()))
            if (w.top_level && w.name != "Skelvardune" && w.width > 8 && is_viewable(run.env(), w.id))
                return true;
        return false;
    };
    xdotool(run.env(), {"mousemove", "--sync", std::to_string(px), std::to_string(py)});
    ASSERT_TRUE(wait_until(tooltip_shown, kDeadline)) << "no tooltip on the row's name";
    xdotool(run.env(),
            {"mousemove", "--sync", std::to_string(window->x + 100), std::to_string(window->y + 80)});
    ASSERT_TRUE(wait_until([&] { return !tooltip_shown(); }, kDeadline));
    // ...but not over the menu that a right-click opens at once where the pointer
    // arrived, nor when the pointer comes back to the menu's corner. A tooltip
    // shows half a second after the pointer rests; three seconds without one
    // cover it many times over.
    constexpr auto kTooltipWait = 3s;
    xdotool(run.env(), {"mousemove", "--sync", std::to_string(px), std::to_string(py), "click", "3"});
    ASSERT_TRUE(page.shows("\xF0\x9F\x94\x8D View details"));
    EXPECT_FALSE(wait_until(tooltip_shown, kTooltipWait)) << "a tooltip shows over the menu";
    xdotool(run.env(), {"mousemove", "--sync", std::to_string(px + 20), std::to_string(py + 12)});
    xdotool(run.env(), {"mousemove", "--sync", std::to_string(px), std::to_string(py)});
    EXPECT_FALSE(wait_until(tooltip_shown, kTooltipWait)) << "a tooltip shows over the menu's corner";
    // Escape closes the menu.
    xdotool(run.env(), {"key", "Escape"});
    EXPECT_TRUE(page.gone("\xF0\x9F\x94\x8D View details"));

    // A DNS answer crossing the captured interface shows in the DNS tab.
    send_dns_answer();
    ASSERT_TRUE(page.press("\xE2\x97\x88 DNS"));
    EXPECT_TRUE(page.shows(kDomain)) << "the DNS tab does not show " << kDomain;

    // Settings stops and starts the capture and exports both files.
    ASSERT_TRUE(page.press("\xE2\x9A\x99"));
    ASSERT_TRUE(page.shows("libpcap Packet Capture"));
    ASSERT_TRUE(page.shows("STOP")) << "the page's own capture is not shown as running";
    ASSERT_TRUE(page.press("STOP"));
    EXPECT_TRUE(page.shows("START"));
    ASSERT_TRUE(page.press("START"));
    EXPECT_TRUE(page.shows("STOP"));
    auto exported = [&](const char* extension) {
        std::error_code not_yet;
        for (const auto& entry : std::filesystem::directory_iterator(downloads, not_yet))
            if (entry.path().extension() == extension && entry.file_size() > 0) return true;
        return false;
    };
    ASSERT_TRUE(page.press("CSV"));
    ASSERT_TRUE(page.press("JSON"));
    EXPECT_TRUE(wait_until([&] { return exported(".csv") && exported(".json"); }, kDeadline));
    EXPECT_EQ(run.problems(), std::vector<std::string>{});
    ASSERT_TRUE(page.press("\xE2\x9C\x95"));  // closes Settings: the frame's close button lies under it

    // Each tab, overlay and the widget, in a dark and a light theme.
    for (const char* theme : {"ironman", "light"}) {
        if (std::string(theme) != "ironman") {
            run.send("next");
            ASSERT_TRUE(run.next("ready"));
            ASSERT_TRUE(page.shows("integration_shell"));
        }
        const std::string suffix = std::string("-") + theme;
        for (const auto& [label, name] :
             {std::pair{"\xE2\xAC\xA1 CONNECTIONS", "tab-connections"},
              std::pair{"\xE2\x9A\xA0 THREATS", "tab-threats"}, std::pair{"\xE2\x97\x88 DNS", "tab-dns"}}) {
            ASSERT_TRUE(page.press(label)) << label;
            run.screenshot(name + suffix);
        }
        ASSERT_TRUE(page.press("\xE2\x9A\x99"));
        ASSERT_TRUE(page.shows("libpcap Packet Capture"));
        run.screenshot("settings" + suffix);
        ASSERT_TRUE(page.press("\xE2\x9C\x95"));
        // A click on the row opens its details.
        ASSERT_TRUE(page.press("\xE2\xAC\xA1 CONNECTIONS"));
        auto again = page.shows("integration_shell");
        ASSERT_TRUE(again);
        auto current = find_window(run.env(), "Skelvardune", true);
        ASSERT_TRUE(current);
        xdotool(run.env(),
                {"mousemove", "--sync",
                 std::to_string(current->x + static_cast<int>(field(again, "rect")[0].get<double>()) + 10),
                 std::to_string(current->y + static_cast<int>(field(again, "rect")[1].get<double>()) + 4),
                 "click", "1"});
        run.screenshot("details" + suffix);
        run.send("click Collapse to widget");
        ASSERT_TRUE(run.next("clicked"));
        ASSERT_TRUE(run.window_of_size({200, 290}));
        run.screenshot("widget" + suffix);
        run.send("click Expand");
        ASSERT_TRUE(run.next("clicked"));
        ASSERT_TRUE(run.window_of_size({580, 700}));
    }
}

}  // namespace
}  // namespace skd::test
