#pragma once
// A strict reader of whole DNS messages (RFC 1035 layout with name compression).
// It accepts only what the DNS log can use and rejects anything malformed, so a
// message from the wire either reads completely or not at all.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace skd {

inline constexpr std::uint16_t kDnsTypeA = 1;
inline constexpr std::uint16_t kDnsTypeAaaa = 28;
inline constexpr std::uint16_t kDnsTypeOpt = 41;

struct DnsAnswer {
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;               // a TTL with its top bit set reads as 0
    std::span<const std::uint8_t> data;  // points into the parsed message
};

struct DnsMessage {
    std::uint16_t question_count = 0;
    std::string first_name;  // labels joined by ".", no final dot; empty for the root
    std::uint16_t first_type = 0;
    std::vector<DnsAnswer> answers;  // answer section, in message order
};

// Nothing when the message breaks any rule (see dns_message.cpp).
std::optional<DnsMessage> parse_dns_message(std::span<const std::uint8_t> message);

}  // namespace skd
