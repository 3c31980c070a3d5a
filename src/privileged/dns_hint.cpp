#include "privileged/dns_hint.h"

#include "privileged/pcap_reader.h"

namespace skd::helper {
namespace {

constexpr std::uint16_t kDnsPort = 53;
constexpr std::uint8_t kUdp = 17;
// Both address families: "udp" alone would take IPv6 without extension headers too,
// but says so less plainly. Messages to port 53 only: a query names its socket
// before the answer comes, and the owner it finds is kept for the answer's entry
// (dns_owner_worker.h), by when a resolver's socket is often closing. So an
// answer's hint would only cost a wake-up of the helper and of the owner look-up.
constexpr const char* kHintFilter = "(ip and udp dst port 53) or (ip6 and udp dst port 53)";

std::uint16_t be16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

bool is_ipv6_extension(std::uint8_t next) {
    return next == 0 || next == 43 || next == 60 || next == 51 || next == 44;
}

// Where a frame's UDP header starts in `ip`, when its ports can be read.
enum class Udp { kNo, kAt, kUnknown };
Udp find_udp(std::span<const std::uint8_t> frame, const LinkType& link, std::span<const std::uint8_t>& ip,
             std::size_t& at) {
    auto header = link.read_header(frame);
    if (!header || header->length > frame.size()) return Udp::kNo;
    ip = frame.subspan(header->length);
    if (header->ether_type == 0x0800) {
        if (ip.size() < 20 || ip[9] != kUdp) return Udp::kNo;
        if ((be16(&ip[6]) & 0x1FFF) != 0) return Udp::kNo;  // a later fragment has no ports
        at = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    } else if (header->ether_type == 0x86DD) {
        if (ip.size() < 40) return Udp::kNo;
        if (is_ipv6_extension(ip[6])) return Udp::kUnknown;
        if (ip[6] != kUdp) return Udp::kNo;
        at = 40;
    } else {
        return Udp::kNo;
    }
    return ip.size() >= at + 4 ? Udp::kAt : Udp::kNo;
}

}  // namespace

bool may_carry_dns(std::span<const std::uint8_t> frame, const LinkType& link) {
    std::span<const std::uint8_t> ip;
    std::size_t at = 0;
    const Udp udp = find_udp(frame, link, ip, at);
    if (udp != Udp::kAt) return udp == Udp::kUnknown;
    return be16(&ip[at]) == kDnsPort || be16(&ip[at + 2]) == kDnsPort;
}

std::optional<std::uint16_t> dns_hint_port(std::span<const std::uint8_t> frame, const LinkType& link) {
    std::span<const std::uint8_t> ip;
    std::size_t at = 0;
    if (find_udp(frame, link, ip, at) != Udp::kAt) return std::nullopt;
    const std::uint16_t source = be16(&ip[at]);
    const std::uint16_t destination = be16(&ip[at + 2]);
    if (source == kDnsPort) return destination;
    if (destination == kDnsPort) return source;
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
