#include "privileged/dns_hint.h"

#include "privileged/ip_packet.h"
#include "privileged/pcap_reader.h"

namespace skd::helper {
namespace {

constexpr std::uint16_t kDnsPort = 53;
// Both address families: "udp" alone would take IPv6 without extension headers too,
// but says so less plainly. Messages to port 53 only: a query names its socket
// before the answer comes, and the owner it finds is kept for the answer's entry
// (dns_owner_worker.h), by when a resolver's socket is often closing. So an
// answer's hint would only cost a wake-up of the helper and of the owner look-up.
constexpr const char* kHintFilter = "(ip and udp dst port 53) or (ip6 and udp dst port 53)";

// Both ports of a UDP packet, when the frame is one whose ports were captured.
struct UdpPorts {
    std::uint16_t source = 0;
    std::uint16_t destination = 0;
};

std::optional<UdpPorts> udp_ports(std::span<const std::uint8_t> frame, const LinkType& link) {
    const auto packet = read_ip_packet(frame, link);
    if (!packet || packet->protocol != kProtoUdp) return std::nullopt;
    return UdpPorts{read_be16(packet->bytes, packet->transport_offset),
                    read_be16(packet->bytes, packet->transport_offset + 2)};
}

}  // namespace

bool may_carry_dns(std::span<const std::uint8_t> frame, const LinkType& link) {
    const auto ports = udp_ports(frame, link);
    return ports && (ports->source == kDnsPort || ports->destination == kDnsPort);
}

std::optional<std::uint16_t> dns_hint_port(std::span<const std::uint8_t> frame, const LinkType& link) {
    const auto ports = udp_ports(frame, link);
    if (!ports) return std::nullopt;
    if (ports->source == kDnsPort) return ports->destination;
    if (ports->destination == kDnsPort) return ports->source;
    return std::nullopt;
}

Result<LiveCapture> open_dns_hint_capture(const std::string& adapter, bool promisc) {
    auto opened =
        open_live_capture(adapter, promisc, CaptureSettings{kHintSnapshotLength, 1, true, kHintBufferBytes});
    if (!opened) return opened;
    pcap_t* handle = opened.value().handle.get();
    bpf_program program{};
    if (pcap_compile(handle, &program, kHintFilter, 1, PCAP_NETMASK_UNKNOWN) != 0)
        return Failure{std::string(kLibpcapErrorPrefix) + pcap_geterr(handle)};
    const int set = pcap_setfilter(handle, &program);
    pcap_freecode(&program);
    if (set != 0) return Failure{std::string(kLibpcapErrorPrefix) + pcap_geterr(handle)};
    return opened;
}

}  // namespace skd::helper
