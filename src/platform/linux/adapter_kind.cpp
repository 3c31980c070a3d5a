#include "platform/adapter_kind.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace skd::platform {
namespace {

// <linux/wireless.h>; that header cannot be included beside <net/if.h>.
constexpr unsigned long kGetWirelessName = 0x8B01;  // SIOCGIWNAME

// Every question goes to a socket of the caller's network namespace: the
// sysfs tree shows the namespace it was mounted in, which need not be ours.
class InterfaceQuery {
public:
    explicit InterfaceQuery(const std::string& name) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        std::memcpy(m_request.ifr_name, name.data(), name.size());
    }
    ~InterfaceQuery() {
        if (m_fd >= 0) close(m_fd);
    }
    InterfaceQuery(const InterfaceQuery&) = delete;
    InterfaceQuery& operator=(const InterfaceQuery&) = delete;

    bool ask(unsigned long request, void* data = nullptr) {
        if (data) m_request.ifr_data = static_cast<char*>(data);
        return m_fd >= 0 && ioctl(m_fd, request, &m_request) == 0;
    }
    const ifreq& answer() const { return m_request; }

private:
    int m_fd;
    ifreq m_request{};
};

std::string_view field(const char* text, std::size_t size) { return {text, strnlen(text, size)}; }

}  // namespace

// The hardware address family tells the loopback device; the wireless
// extensions answer only for Wi-Fi cards; `ethtool -i`'s driver and bus tell
// kernel-made adapters (no bus) from cards. None of these needs rights.
AdapterKind adapter_kind(const std::string& name) {
    if (name.empty() || name.size() >= IFNAMSIZ || name.find('\0') != std::string::npos)
        return AdapterKind::unknown;
    InterfaceQuery query(name);
    if (!query.ask(SIOCGIFHWADDR)) return AdapterKind::unknown;
    if (query.answer().ifr_hwaddr.sa_family == ARPHRD_LOOPBACK) return AdapterKind::loopback;

    InterfaceQuery wireless(name);
    if (wireless.ask(kGetWirelessName)) return AdapterKind::wireless;

    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    InterfaceQuery driver(name);
    if (!driver.ask(SIOCETHTOOL, &info)) return AdapterKind::virtual_device;
    const std::string_view driver_name = field(info.driver, sizeof info.driver);
    if (driver_name == "veth") return AdapterKind::virtual_ethernet;
    if (driver_name == "bridge") return AdapterKind::bridge;
    if (driver_name == "tun") return AdapterKind::tap;
    if (!field(info.bus_info, sizeof info.bus_info).empty()) return AdapterKind::ethernet;
    return AdapterKind::virtual_device;
}

}  // namespace skd::platform
