/*
 * Builds, hashes and splits the keys that name one flow. make_flow_key starts from address texts
 * and write_flow_key from packed bytes, yet both lay out the parts in the same order, so a change
 * to one must be made in the other and in split_flow_key, which takes the text apart again. The
 * packed form is hashed without going through text.
 */
#include "state/flow_key.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace skd {

namespace {

// Must match the number of digits std::to_chars writes, since make_flow_key sizes its string from
// it: a count too high would leave a zero byte at the key's end.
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

std::size_t PackedFlowKeyHash::operator()(const PackedFlowKey& key) const {
    // The key's 38 bytes read as words, each mixed in by a multiply; a multiply
    // carries low bits only upwards, so the last steps fold the high bits down
    // for a table that indexes by the low ones.
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    // Copied with memcpy because the byte arrays need not be aligned for a 64-bit read.
    auto word = [](const std::uint8_t* bytes) {
        std::uint64_t w;
        std::memcpy(&w, bytes, sizeof w);
        return w;
    };
    // Family and protocol seed the hash: TCP over IPv4 starts from 0x406, UDP over IPv6 from
    // 0x611.
    std::uint64_t h = (key.ipv6 ? 0x6ULL : 0x4ULL) << 8 | key.protocol;
    for (std::size_t at = 0; at < 16; at += 8) {
        h = (h ^ word(key.local_address.data() + at)) * kMultiplier;
        h = (h ^ word(key.remote_address.data() + at)) * kMultiplier;
    }
    h = (h ^ (std::uint64_t{key.local_port} << 16 | key.remote_port)) * kMultiplier;
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDULL;
    return static_cast<std::size_t>(h ^ (h >> 33));
}

std::size_t write_flow_key(const PackedFlowKey& key, char* out) {
    char* p = out;
    auto address = [&](const std::array<std::uint8_t, 16>& bytes) {
        p += key.ipv6 ? write_ipv6_text(std::span<const std::uint8_t, 16>(bytes), p)
                      : write_ipv4_text(std::span<const std::uint8_t, 4>(bytes.data(), 4), p);
    };
    address(key.local_address);
    *p++ = ':';
    // Five characters hold the largest port, 65535, so the conversion cannot run out of room.
    p = std::to_chars(p, p + 5, key.local_port).ptr;
    *p++ = '-';
    *p++ = '>';
    address(key.remote_address);
    *p++ = ':';
    p = std::to_chars(p, p + 5, key.remote_port).ptr;
    const std::string_view proto = key.protocol == 6 ? "/TCP" : "/UDP";
    p = std::copy(proto.begin(), proto.end(), p);
    return static_cast<std::size_t>(p - out);
}

std::string flow_key_text(const PackedFlowKey& key) {
    char buffer[kMaxFlowKeyText];
    // write_flow_key adds no terminating zero, so the string needs the returned length.
    return std::string(buffer, write_flow_key(key, buffer));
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
    // The last colon, because an IPv6 address has its own: fe80::1:546 splits into fe80::1 and
    // 546. Empty parts are not refused, and the returned views point into the caller's text, which
    // must outlive them.
    auto local_colon = local.rfind(':');
    auto remote_colon = remote.rfind(':');
    if (local_colon == std::string_view::npos || remote_colon == std::string_view::npos) return std::nullopt;
    return FlowKeyParts{local.substr(0, local_colon), local.substr(local_colon + 1),
                        remote.substr(0, remote_colon), remote.substr(remote_colon + 1), proto};
}

}  // namespace skd
