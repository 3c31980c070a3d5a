#include "state/flow_key.h"

#include <charconv>
#include <cstring>

namespace skd {

void write_flow_key(std::string& out, std::string_view local_ip, std::uint16_t local_port,
                    std::string_view remote_ip, std::uint16_t remote_port, std::string_view proto) {
    char local_digits[6], remote_digits[6];
    std::size_t local_length = std::to_chars(local_digits, local_digits + 6, local_port).ptr - local_digits;
    std::size_t remote_length = std::to_chars(remote_digits, remote_digits + 6, remote_port).ptr - remote_digits;
    const std::string_view pieces[] = {local_ip,  ":", {local_digits, local_length},   "->",
                                       remote_ip, ":", {remote_digits, remote_length}, "/", proto};
    std::size_t total = 0;
    for (auto piece : pieces) total += piece.size();
    out.resize(total);
    char* cursor = out.data();
    for (auto piece : pieces) {
        std::memcpy(cursor, piece.data(), piece.size());
        cursor += piece.size();
    }
}

std::string make_flow_key(std::string_view local_ip, std::uint16_t local_port,
                          std::string_view remote_ip, std::uint16_t remote_port,
                          std::string_view proto) {
    std::string key;
    write_flow_key(key, local_ip, local_port, remote_ip, remote_port, proto);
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
