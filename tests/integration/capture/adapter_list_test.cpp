// The adapter list as the user meets it: in a network namespace of the test's
// own holding a loopback device, one end of a veth pair, a bridge, a TAP device
// and an IFB device, every adapter is told apart by its kind, name and address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "capture/capture.h"
#include "netns_pair.h"
#include "platform/adapter_kind.h"

namespace skd::test {
namespace {

using platform::AdapterKind;

void run_in(const std::string& ns, const std::string& command) {
    ASSERT_EQ(std::system(("ip -n " + ns + " " + command + " >/dev/null 2>&1").c_str()), 0) << command;
}

struct Expected {
    const char* name;
    AdapterKind kind;
    const char* description;
};

constexpr Expected kExpected[] = {
    {"lo", AdapterKind::loopback, "Loopback lo \xE2\x80\x94 127.0.0.1"},
    {"va", AdapterKind::virtual_ethernet, "Virtual Ethernet va \xE2\x80\x94 10.203.0.1"},
    {"skdbr0", AdapterKind::bridge, "Bridge skdbr0 \xE2\x80\x94 10.204.0.1"},
    {"skdtap0", AdapterKind::tap, "TAP skdtap0"},
    {"skdifb0", AdapterKind::virtual_device, "Virtual adapter skdifb0"},
};

TEST(AdapterList, EveryAdapterIsToldApartByKindNameAndAddress) {
    if (!has_namespace_rights()) GTEST_SKIP() << "network namespaces need root";
    const std::string prefix = "skdadl" + std::to_string(getpid());
    NetnsPair netns(prefix);
    const std::string ns = prefix + "-a";
    run_in(ns, "link add skdbr0 type bridge");
    run_in(ns, "addr add 10.204.0.1/24 dev skdbr0");
    run_in(ns, "tuntap add dev skdtap0 mode tap");
    run_in(ns, "link add skdifb0 type ifb");
    netns.enter_capture_side();

    for (const Expected& e : kExpected) EXPECT_EQ(platform::adapter_kind(e.name), e.kind) << e.name;
    EXPECT_EQ(platform::adapter_kind("skdnone0"), AdapterKind::unknown);

    const std::vector<CaptureAdapter> adapters = get_adapters();
    std::set<std::string> descriptions;
    for (const CaptureAdapter& adapter : adapters) {
        EXPECT_TRUE(descriptions.insert(adapter.description).second) << "twice: " << adapter.description;
        EXPECT_NE(adapter.description, "No description") << adapter.name;
    }
    for (const Expected& e : kExpected) {
        auto found = std::find_if(adapters.begin(), adapters.end(),
                                  [&](const CaptureAdapter& a) { return a.name == e.name; });
        ASSERT_NE(found, adapters.end()) << e.name;
        EXPECT_EQ(found->description, e.description);
    }
}

}  // namespace
}  // namespace skd::test
