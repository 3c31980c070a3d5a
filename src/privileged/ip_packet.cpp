#include "privileged/ip_packet.h"

namespace skd {
namespace {

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr int kMaxIpv6ExtensionHeaders = 8;
constexpr std::size_t kPortBytes = 4;  // both ports, the start of a TCP or UDP header

void set_transport(IpPacket& packet, std::uint8_t protocol, std::size_t offset) {
    if (packet.bytes.size() - offset < kPortBytes) return;
    packet.protocol = protocol;
    packet.transport_offset = offset;
}

// RFC 791 section 3.1: the header length (IHL) counts 32-bit words, at least five.
bool read_ipv4(IpPacket& packet) {
    const auto ip = packet.bytes;
    if (ip.size() < 20) return false;
    const std::size_t h = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    if (h < 20 || h > ip.size()) return false;
    packet.ip_length = read_be16(ip, 2);
    packet.source = ip.subspan(12, 4);
    packet.destination = ip.subspan(16, 4);
    const std::uint8_t protocol = ip[9];
    const bool first_fragment = (read_be16(ip, 6) & 0x1FFF) == 0;
    if ((protocol == kProtoTcp || protocol == kProtoUdp) && first_fragment)
        set_transport(packet, protocol, h);
    return true;
}

// RFC 8200 section 4: walks at most eight extension headers to the TCP or UDP
// header; a later fragment, an unknown next header or a header that does not
// fit ends the walk without a transport part.
void walk_ipv6_headers(IpPacket& packet) {
    const auto ip = packet.bytes;
    const std::size_t rest = ip.size();
    std::uint8_t next = ip[6];
    std::size_t offset = 40;
    for (int passed = 0;; ++passed) {
        std::size_t length = 0;
        switch (next) {
            case kProtoTcp:
            case kProtoUdp:
                set_transport(packet, next, offset);
                return;
            case 0:   // hop-by-hop options
            case 43:  // routing
            case 60:  // destination options
                if (offset + 8 > rest) return;
                length = (static_cast<std::size_t>(ip[offset + 1]) + 1) * 8;
                break;
            case 51:  // authentication header
                if (offset + 8 > rest) return;
                length = (static_cast<std::size_t>(ip[offset + 1]) + 2) * 4;
                break;
            case 44:  // fragment: only the first fragment carries the transport header
                if (offset + 8 > rest) return;
                if (read_be16(ip, offset + 2) >= 8) return;
                length = 8;
                break;
            default:
                return;
        }
        if (passed == kMaxIpv6ExtensionHeaders) return;
        next = ip[offset];
        offset += length;
        if (offset >= rest) return;
    }
}

bool read_ipv6(IpPacket& packet) {
    if (packet.bytes.size() < 40) return false;
    packet.ipv6 = true;
    packet.ip_length = static_cast<std::uint32_t>(read_be16(packet.bytes, 4)) + 40;
    packet.source = packet.bytes.subspan(8, 16);
    packet.destination = packet.bytes.subspan(24, 16);
    walk_ipv6_headers(packet);
    return true;
}

}  // namespace

std::optional<IpPacket> read_ip_packet(std::span<const std::uint8_t> frame, const LinkType& link) {
    if (frame.size() < link.min_frame) return std::nullopt;
    const auto header = link.read_header(frame);
    if (!header || header->length > frame.size()) return std::nullopt;
    IpPacket packet;
    packet.bytes = frame.subspan(header->length);
    if (header->ether_type == kEtherIpv4 && read_ipv4(packet)) return packet;
    if (header->ether_type == kEtherIpv6 && read_ipv6(packet)) return packet;
    return std::nullopt;
}

}  // namespace skd
