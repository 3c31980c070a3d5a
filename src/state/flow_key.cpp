#include "state/flow_key.h"

#include <algorithm>
#include <charconv>

namespace skd {

std::string make_flow_key(std::string_view local_ip, std::uint16_t local_port,
                          std::string_view remote_ip, std::uint16_t remote_port,
                          std::string_view proto) {
    char local_digits[6], remote_digits[6];
    auto local_end = std::to_chars(local_digits, local_digits + 6, local_port).ptr;
    auto remote_end = std::to_chars(remote_digits, remote_digits + 6, remote_port).ptr;
    const std::string_view local_port_text(local_digits, static_cast<std::size_t>(local_end - local_digits));
    const std::string_view remote_port_text(remote_digits, static_cast<std::size_t>(remote_end - remote_digits));
    // Sized once and written in place: every listed connection makes its key anew
    // each build.
    const std::string_view parts[] = {local_ip, ":", local_port_text, "->", remote_ip, ":", remote_port_text, "/", proto};
    std::size_t size = 0;
    for (auto part : parts) size += part.size();
    std::string key(size, '\0');
    char* out = key.data();
    for (auto part : parts) out = std::copy(part.begin(), part.end(), out);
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
