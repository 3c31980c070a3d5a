// Devices whose link type the frame decoder does not read (the all-devices
// pseudo-device "any", tunnels) are neither offered nor opened: the decoder would
// count nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/adapters.h"
#include "capture/capture.h"
#include "privileged/link_types.h"
#include "privileged/live_open.h"

namespace skd {
namespace {

bool listed(const std::vector<CaptureAdapter>& adapters, const std::string& name) {
    return std::any_of(adapters.begin(), adapters.end(), [&](const auto& a) { return a.name == name; });
}

TEST(LinkType, OnlyDevicesOfAReadLinkTypeAreOffered) {
    auto devices = list_pcap_devices();
    ASSERT_TRUE(devices) << devices.error();
    const auto adapters = get_adapters();
    EXPECT_TRUE(listed(adapters, "lo"));
    // The comparison works in both directions: a readable device missing from the adapters fails,
    // and so does an unreadable one that is offered.
    for (const auto& device : devices.value())
        EXPECT_EQ(listed(adapters, device.name), is_readable_device(device.name)) << device.name;
    EXPECT_FALSE(is_readable_device("any"));
    EXPECT_FALSE(is_readable_device("no-such-device"));
    // Linux gives loopback frames an Ethernet header, so "lo" has the same link type as a wired
    // card.
    EXPECT_EQ(device_link_type("lo"), DLT_EN10MB);
    EXPECT_EQ(find_link_type(DLT_RAW), nullptr);
}

TEST(LinkType, OpeningTheAllDevicesCaptureFailsWithAWord) {
    auto opened = open_live_capture("any", false);
    // FAIL returns from the test, so error() below is read only when the open did fail.
    if (opened) FAIL() << "opened a capture on \"any\"";
    // A refusal for lack of rights comes in place of the link type message, so it proves nothing
    // about that check.
    if (opened.error().find("Operation not permitted") != std::string::npos)
        GTEST_SKIP() << "needs capture rights";
    EXPECT_EQ(opened.error(),
              "libpcap error: the device delivers frames of a link type the program does not read");
}

}  // namespace
}  // namespace skd
