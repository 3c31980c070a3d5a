// Descriptions made for adapters the capture library leaves undescribed.
#include "capture/adapter_description.h"

#include <gtest/gtest.h>

namespace skd::test {
namespace {

using platform::AdapterKind;

struct DescriptionCase {
    const char* name;
    AdapterKind kind;
    std::vector<std::string> addresses;
    const char* description;
};

const DescriptionCase kCases[] = {
    {"eth0", AdapterKind::ethernet, {"fe80::1", "192.168.1.5"}, "Ethernet eth0 \xE2\x80\x94 192.168.1.5"},
    {"lo", AdapterKind::loopback, {}, "Loopback lo"},
    {"lo", AdapterKind::loopback, {"127.0.0.1", "::1"}, "Loopback lo \xE2\x80\x94 127.0.0.1"},
    {"wlan0", AdapterKind::wireless, {"fe80::2", "2001:db8::5"}, "Wi-Fi wlan0 \xE2\x80\x94 2001:db8::5"},
    // Only link-local addresses: the first still tells the adapter apart.
    {"veth1",
     AdapterKind::virtual_ethernet,
     {"febf::9", "fe80::3"},
     "Virtual Ethernet veth1 \xE2\x80\x94 febf::9"},
    // fec0:: lies beyond fe80::/10; "fe8::" is not a link-local group.
    {"br0", AdapterKind::bridge, {"fe80::1", "fec0::1"}, "Bridge br0 \xE2\x80\x94 fec0::1"},
    {"br1", AdapterKind::bridge, {"fe80::1", "fe8::1"}, "Bridge br1 \xE2\x80\x94 fe8::1"},
    {"tap0", AdapterKind::tap, {}, "TAP tap0"},
    {"ifb0", AdapterKind::virtual_device, {}, "Virtual adapter ifb0"},
    {"gone0", AdapterKind::unknown, {"10.0.0.1"}, "Adapter gone0 \xE2\x80\x94 10.0.0.1"},
};

TEST(AdapterDescription, KindNameAndTheAddressAUserKnows) {
    for (const DescriptionCase& c : kCases)
        EXPECT_EQ(describe_adapter(c.name, c.kind, c.addresses), c.description) << c.name;
}

// The page's rule counts "loopback" in a description as virtual; no other kind's
// word may trip it, or a real card would be passed over by the auto-start.
TEST(AdapterDescription, OnlyTheLoopbackReadsAsVirtualToThePage) {
    const char* patterns[] = {"wan miniport", "loopback", "pseudo", "teredo", "isatap", "6to4"};
    for (const DescriptionCase& c : kCases) {
        std::string lower = describe_adapter(c.name, c.kind, {});
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        bool virtual_word = false;
        for (const char* p : patterns) virtual_word = virtual_word || lower.find(p) != std::string::npos;
        EXPECT_EQ(virtual_word, c.kind == AdapterKind::loopback) << lower;
    }
}

}  // namespace
}  // namespace skd::test
