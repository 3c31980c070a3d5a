#include "state/flow_key.h"

#include <charconv>
#include <cstring>

namespace skd {

std::string make_flow_key(std::string_view local_ip, std::uint16_t local_port,
                          std::string_view remote_ip, std::uint16_t remote_port,
                          std::string_view proto) {
    char local_digits[6], remote_digits[6];
    auto local_end = std::to_chars(local_digits, local_digits + 6, local_port).ptr;
    auto remote_end = std::to_chars(remote_digits, remote_digits + 6, remote_port).ptr;
    std::string key;
    key.reserve(local_ip.size() + remote_ip.size() + proto.size() + 16);
    key.append(local_ip).append(1, ':').append(local_digits, local_end);
    key.append("->").append(remote_ip).append(1, ':').append(remote_digits, remote_end);
    key.append(1, '/').append(proto);
    return key;
}

void write_flow_key(std::string& out, std::string_view local_ip, std::uint16_t local_port,
                    std::string_view remote_ip, std::uint16_t remote_port, std::string_view proto) {
    // Two address texts (at most 45 bytes each), two ports, the separators and the
    // protocol fit a small stack buffer; longer texts take the general path.
    constexpr std::size_t kFixed = 1 + 5 + 2 + 1 + 5 + 1;
    char buffer[2 * 45 + kFixed + 8];
    if (local_ip.size() + remote_ip.size() + proto.size() + kFixed > sizeof buffer) {
        out = make_flow_key(local_ip, local_port, remote_ip, remote_port, proto);
        return;
    }
    char* p = buffer;
    std::memcpy(p, local_ip.data(), local_ip.size());
    p += local_ip.size();
    *p++ = ':';
    p = std::to_chars(p, p + 5, local_port).ptr;
    *p++ = '-';
    *p++ = '>';
    std::memcpy(p, remote_ip.data(), remote_ip.size());
    p += remote_ip.size();
    *p++ = ':';
    p = std::to_chars(p, p + 5, remote_port).ptr;
    *p++ = '/';
    std::memcpy(p, proto.data(), proto.size());
    p += proto.size();
    out.assign(buffer, static_cast<std::size_t>(p - buffer));
}

std::optional<FlowKeyParts> split_flow_key(std::string_view key) {
    auto arrow = key.find("->");
    if (arrow == std::string_view::npos) return std::nullopt;
    std::string_view local = key.substr(0, arrow);
    std::string_view remote = key.substr(arrow + 2);
    auto slash = remote.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view proto = remote.substr(slash + 1);
    remote = remote.substr(0, slash);
    auto local_colon = local.rfind(':');
    auto remote_colon = remote.rfind(':');
    if (local_colon == std::string_view::npos || remote_colon == std::string_view::npos) return std::nullopt;
    return FlowKeyParts{local.substr(0, local_colon), local.substr(local_colon + 1),
                        remote.substr(0, remote_colon), remote.substr(remote_colon + 1), proto};
}

}  // namespace skd
