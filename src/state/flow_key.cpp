#include "state/flow_key.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace skd {

namespace {

std::size_t decimal_digits(std::uint16_t value) {
    return value < 10 ? 1 : value < 100 ? 2 : value < 1000 ? 3 : value < 10000 ? 4 : 5;
}

}  // namespace

std::string make_flow_key(std::string_view local_ip, std::uint16_t local_port, std::string_view remote_ip,
                          std::uint16_t remote_port, std::string_view proto) {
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
