#pragma once
// The text key of one flow and the id of its connection record:
//   local address ":" local port "->" remote address ":" remote port "/" TCP|UDP
//   e.g. 192.0.2.10:777->198.51.100.7:443/TCP, fe80::1:546->ff02::1:2:547/UDP
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skd {

std::string make_flow_key(std::string_view local_ip, std::uint16_t local_port, std::string_view remote_ip,
                          std::uint16_t remote_port, std::string_view proto);

// The same text written over `out`, whose capacity is reused: the capture thread
// builds one key per frame without allocating.
void write_flow_key(std::string& out, std::string_view local_ip, std::uint16_t local_port,
                    std::string_view remote_ip, std::uint16_t remote_port, std::string_view proto);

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
