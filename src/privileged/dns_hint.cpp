#include "privileged/dns_hint.h"

namespace skd::helper {
namespace {

constexpr std::uint16_t kDnsPort = 53;
constexpr std::uint8_t kUdp = 17;

std::uint16_t be16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

bool ports_say_dns(std::span<const std::uint8_t> ip, std::size_t at) {
    return ip.size() >= at + 4 && (be16(&ip[at]) == kDnsPort || be16(&ip[at + 2]) == kDnsPort);
}

bool is_ipv6_extension(std::uint8_t next) {
    return next == 0 || next == 43 || next == 60 || next == 51 || next == 44;
}

}  // namespace

bool may_carry_dns(std::span<const std::uint8_t> frame, const LinkType& link) {
    auto header = link.read_header(frame);
    if (!header || header->length > frame.size()) return false;
    auto ip = frame.subspan(header->length);
    if (header->ether_type == 0x0800) {
        if (ip.size() < 20 || ip[9] != kUdp) return false;
        if ((be16(&ip[6]) & 0x1FFF) != 0) return false;  // a later fragment has no ports
        return ports_say_dns(ip, static_cast<std::size_t>(ip[0] & 0x0F) * 4);
    }
    if (header->ether_type == 0x86DD) {
        if (ip.size() < 40) return false;
        if (is_ipv6_extension(ip[6])) return true;
        return ip[6] == kUdp && ports_say_dns(ip, 40);
    }
    return false;
}

}  // namespace skd::helper
