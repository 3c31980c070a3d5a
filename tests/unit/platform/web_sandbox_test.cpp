/*
 * Checks which X display names lead to a local socket file, when such a display counts as out of
 * reach, and whether bubblewrap can start on the machine that runs the tests.
 */
#include "platform/web_sandbox.h"

#include <gtest/gtest.h>

namespace skd {
namespace {

TEST(WebSandbox, LocalNumbersNameTheirSocketFileOtherNamesNone) {
    const struct {
        const char* display;
        std::optional<std::string> file;
    } cases[] = {
        {":0", "/tmp/.X11-unix/X0"},
        {":12.0", "/tmp/.X11-unix/X12"},
        {":7.1", "/tmp/.X11-unix/X7"},
        {"localhost:10.0", std::nullopt},
        {"unix:0", std::nullopt},
        {"wayland-0", std::nullopt},
        {":", std::nullopt},
        {":x", std::nullopt},
        {":1x", std::nullopt},
        {":1/../../etc/passwd", std::nullopt},
        {"", std::nullopt},
    };
    // The screen number after the dot is dropped, so ":12.0" gives X12. Anything else after the
    // digits rejects the name, which keeps text such as "/../" out of the path.
    for (const auto& c : cases) EXPECT_EQ(platform::x_socket_file_of(c.display), c.file) << c.display;
}

TEST(WebSandbox, OnlyALocalNumberWithoutItsSocketFileIsOutOfReach) {
    // No server here uses the highest number a display can have.
    EXPECT_EQ(platform::display_obstacle(":65535", -1),
              "the display :65535 has no socket file /tmp/.X11-unix/X65535");
    // Names without a local number have no socket file to look for, so no obstacle is reported.
    EXPECT_EQ(platform::display_obstacle("localhost:65535", -1), std::nullopt);
    EXPECT_EQ(platform::display_obstacle("wayland-0", -1), std::nullopt);
}

// Bubblewrap comes with WebKitGTK here and creates its namespaces.
TEST(WebSandbox, BubblewrapStartsHere) { EXPECT_EQ(platform::bubblewrap_obstacle(), std::nullopt); }

}  // namespace
}  // namespace skd
