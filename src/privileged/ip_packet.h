#pragma once
// The one reader of IP headers: the frame decoder counts what it finds, and the
// capture helper takes its DNS hints from it (privileged/dns_hint.h), so both
// agree on which frames carry which ports. Every length is checked before it
// is read; a packet that fails a check yields nothing or no transport part.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "privileged/link_types.h"

namespace skd {

inline constexpr std::uint8_t kProtoTcp = 6;
inline constexpr std::uint8_t kProtoUdp = 17;

// What the headers of one IP packet say. Spans point into the frame.
struct IpPacket {
    bool ipv6 = false;
    std::span<const std::uint8_t> bytes;        // from the IP header on, as captured
    std::span<const std::uint8_t> source;       // 4 or 16 bytes
    std::span<const std::uint8_t> destination;  // 4 or 16 bytes
    std::uint32_t ip_length = 0;                // as declared by the header
    // The TCP or UDP header, when the packet carries one whose ports were
    // captured: an IPv4 first fragment, or an IPv6 packet whose transport header
    // follows at most eight extension headers.
    std::uint8_t protocol = 0;         // kProtoTcp or kProtoUdp; 0 for none
    std::size_t transport_offset = 0;  // into `bytes`
};

// Nothing for frames shorter than the link's smallest IP frame, frames that are
// not IPv4 or IPv6, and IP headers that do not fit.
std::optional<IpPacket> read_ip_packet(std::span<const std::uint8_t> frame, const LinkType& link);

inline std::uint16_t read_be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace skd
