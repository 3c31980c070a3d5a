#include "state/flow_key.h"

#include <charconv>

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
