#pragma once
// The text key of one flow and the id of its connection record:
//   local address ":" local port "->" remote address ":" remote port "/" TCP|UDP
//   e.g. 192.0.2.10:777->198.51.100.7:443/TCP, fe80::1:546->ff02::1:2:547/UDP
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "state/address_text.h"

namespace skd {

std::string make_flow_key(std::string_view local_ip, std::uint16_t local_port, std::string_view remote_ip,
                          std::uint16_t remote_port, std::string_view proto);

// The same flow as the capture thread counts it: address bytes, ports and protocol,
// compared and hashed without writing any text. The text is made from it only
// where a key is shown (the connection build), byte for byte the text above.
struct PackedFlowKey {
    std::array<std::uint8_t, 16> local_address{};   // IPv4: the first 4 bytes, the rest zero
    std::array<std::uint8_t, 16> remote_address{};  // the same family as the local address
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;
    bool ipv6 = false;
    std::uint8_t protocol = 0;  // 6 (TCP) or 17 (UDP)

    // All 38 bytes at once: member by member, each address array became a call.
    bool operator==(const PackedFlowKey& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};
// No padding, so equal keys are equal bytes.
static_assert(std::has_unique_object_representations_v<PackedFlowKey>);

struct PackedFlowKeyHash {
    std::size_t operator()(const PackedFlowKey& key) const;
};

// Room for the text of any packed key: two addresses with the room the address
// writer asks for, two ports, ":", "->", ":", "/" and the protocol.
inline constexpr std::size_t kMaxFlowKeyText = 2 * kMaxAddressText + 2 * 5 + 5 + 3;

// Writes the key's text into `out` (at least kMaxFlowKeyText bytes); returns its length.
std::size_t write_flow_key(const PackedFlowKey& key, char* out);
std::string flow_key_text(const PackedFlowKey& key);

// The four texts of a key, split at the first "->", each side at its last ":",
// and the protocol after the last "/" of the remote side. Ports stay text: the
// reader decides how strictly to parse them.
struct FlowKeyParts {
    std::string_view local_ip;
    std::string_view local_port;
    std::string_view remote_ip;
    std::string_view remote_port;
    std::string_view proto;
};

std::optional<FlowKeyParts> split_flow_key(std::string_view key);

}  // namespace skd
