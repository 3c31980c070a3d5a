#include "privileged/link_types.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <pcap/dlt.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

namespace skd {
namespace {

constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;

std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

bool is_vlan_tag(std::uint16_t type) { return type == kEtherVlan || type == kEtherQinQ; }

// Up to two VLAN tags are unwrapped; a third tag's type is neither IPv4 nor
// IPv6, so such a frame is not counted.
std::optional<LinkHeader> ethernet_header(std::span<const std::uint8_t> frame) {
    if (frame.size() < 14) return std::nullopt;
    std::uint16_t type = be16(frame, 12);
    if (!is_vlan_tag(type)) return LinkHeader{14, type};
    if (frame.size() < 38) return std::nullopt;
    type = be16(frame, 16);
    if (!is_vlan_tag(type)) return LinkHeader{18, type};
    if (frame.size() < 42) return std::nullopt;
    return LinkHeader{22, be16(frame, 20)};
}

constexpr std::array kLinkTypes = {
    LinkType{DLT_EN10MB, "Ethernet", 34, &ethernet_header},
};

// Hardware types (ARPHRD_*) and the link type libpcap gives their captures.
// Loopback is presented as Ethernet with zeroed addresses.
struct HardwareLink {
    unsigned short hardware;
    int dlt;
};
constexpr std::array kHardwareLinks = {
    HardwareLink{ARPHRD_ETHER, DLT_EN10MB},
    HardwareLink{ARPHRD_LOOPBACK, DLT_EN10MB},
};

// Names that libpcap hands to capture sources of its own (D-Bus, netfilter logs
// and queues, USB and Bluetooth monitors, its all-devices capture) before any
// interface of that name: a capture on them is never the interface's, and the
// D-Bus one connects to a bus.
constexpr std::array<std::string_view, 5> kLibpcapSourcePrefixes = {"dbus", "nflog", "nfqueue", "usbmon",
                                                                    "bluetooth"};

bool is_libpcap_source_name(const std::string& device) {
    if (device == "any") return true;
    for (std::string_view prefix : kLibpcapSourcePrefixes)
        if (device.starts_with(prefix)) return true;
    return false;
}

}  // namespace

const LinkType* find_link_type(int dlt) {
    for (const auto& row : kLinkTypes)
        if (row.dlt == dlt) return &row;
    return nullptr;
}

const LinkType& ethernet_link() { return kLinkTypes[0]; }

// SIOCGIFHWADDR answers for the calling thread's network namespace;
// /sys/class/net shows the namespace sysfs was mounted in.
std::optional<int> device_link_type(const std::string& device) {
    if (device.empty() || device.size() >= IFNAMSIZ || device.find('\0') != std::string::npos)
        return std::nullopt;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    ifreq request{};
    std::memcpy(request.ifr_name, device.data(), device.size());
    const bool known = ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    close(fd);
    if (!known) return std::nullopt;
    for (const auto& row : kHardwareLinks)
        if (row.hardware == request.ifr_hwaddr.sa_family) return row.dlt;
    return std::nullopt;
}

bool is_readable_device(const std::string& device) {
    if (is_libpcap_source_name(device)) return false;
    auto dlt = device_link_type(device);
    return dlt && find_link_type(*dlt);
}

}  // namespace skd
