// Devices whose frames are not Ethernet frames (the all-devices pseudo-device
// "any", tunnels) are neither offered nor opened: the decoder would count nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/capture.h"
#include "capture/live_open.h"
#include "platform/link_layer.h"

namespace skd {
namespace {

bool listed(const std::vector<CaptureAdapter>& adapters, const std::string& name) {
    return std::any_of(adapters.begin(), adapters.end(), [&](const auto& a) { return a.name == name; });
}

TEST(LinkType, OnlyEthernetDevicesAreOffered) {
    auto devices = list_pcap_devices();
    ASSERT_TRUE(devices) << devices.error();
    const auto adapters = get_adapters();
    EXPECT_TRUE(listed(adapters, "lo"));
    for (const auto& device : devices.value())
        EXPECT_EQ(listed(adapters, device.name), platform::delivers_ethernet_frames(device.name))
            << device.name;
    EXPECT_FALSE(platform::delivers_ethernet_frames("any"));
    EXPECT_FALSE(platform::delivers_ethernet_frames("no-such-device"));
}

TEST(LinkType, OpeningTheAllDevicesCaptureFailsWithAWord) {
    auto opened = open_live_capture("any", false);
    if (opened) FAIL() << "opened a capture on \"any\"";
    if (opened.error().find("Operation not permitted") != std::string::npos)
        GTEST_SKIP() << "needs capture rights";
    EXPECT_EQ(opened.error(), "libpcap error: the device does not deliver Ethernet frames");
}

}  // namespace
}  // namespace skd
