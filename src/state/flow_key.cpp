#include "state/flow_key.h"

#include <algorithm>
#include <charconv>

namespace skd {

namespace {

std::size_t decimal_digits(std::uint16_t value) {
    return value < 10 ? 1 : value < 100 ? 2 : value < 1000 ? 3 : value < 10000 ? 4 : 5;
}

}  // namespace

std::string make_flow_key(std::string_view local_ip, std::uint16_t local_port,
                          std::string_view remote_ip, std::uint16_t remote_port,
                          std::string_view proto) {
    // Sized once and written in place: every listed connection makes its key anew
    // each build.
    const std::size_t size = local_ip.size() + remote_ip.size() + proto.size() + decimal_digits(local_port) +
                             decimal_digits(remote_port) + 5;  // ":", "->", ":", "/"
    std::string key(size, '\0');
    char* out = key.data();
    char* const end = out + size;
    out = std::copy(local_ip.begin(), local_ip.end(), out);
    *out++ = ':';
    out = std::to_chars(out, end, local_port).ptr;
    *out++ = '-';
    *out++ = '>';
    out = std::copy(remote_ip.begin(), remote_ip.end(), out);
    *out++ = ':';
    out = std::to_chars(out, end, remote_port).ptr;
    *out++ = '/';
    std::copy(proto.begin(), proto.end(), out);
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
