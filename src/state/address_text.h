#pragma once
// The one canonical text form of IP addresses. Every address a record holds or
// the capture code compares goes through here, so texts compare byte for byte.
//   IPv4: dotted quad without leading zeros.
//   IPv6: RFC 5952 (lower-case hex, longest zero run of two or more groups as
//         "::", the first of equal runs), "::ffff:" + dotted quad for mapped
//         addresses, never a scope suffix.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace skd {

inline constexpr std::size_t kMaxAddressText = 46;  // INET6_ADDRSTRLEN

// Write into `out` (at least kMaxAddressText bytes); return the length written.
std::size_t write_ipv4_text(std::span<const std::uint8_t, 4> bytes, char* out);
std::size_t write_ipv6_text(std::span<const std::uint8_t, 16> bytes, char* out);

std::string ipv4_text(std::span<const std::uint8_t, 4> bytes);
std::string ipv6_text(std::span<const std::uint8_t, 16> bytes);

}  // namespace skd
