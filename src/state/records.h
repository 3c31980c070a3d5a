#pragma once
// Records that cross subsystems and reach the page. Plain values; fields in
// declared order, which is also the key order of their JSON text form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skd {

// Text of a field without a value.
inline constexpr const char* kEmDash = "\xE2\x80\x94";  // U+2014

// A row's PID while its socket's owner is not found yet (platform/ip_helper.h):
// never a real PID; PID 0 stays for sockets the system reports no process for.
inline constexpr std::uint32_t kOwnerNotYetKnown = 0xFFFFFFFFu;

struct Connection {
    std::string id;  // the flow key of the row
    std::string proto;
    std::string localIp;
    std::uint16_t localPort = 0;
    std::string ip;
    std::uint16_t port = 0;
    std::string hostname;
    std::string process;
    std::uint32_t pid = 0;
    std::string icon;
    std::string country;
    std::string org;
    std::string asn;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    std::string domainAge;
    std::string infra;
    std::vector<std::string> flags;
    std::uint8_t threatScore = 0;
    std::string signer;
    std::string source;
    std::string firstSeen;
    std::string lastSeen;
    std::string state;
    std::string vtStatus;
    std::uint32_t vtDetections = 0;
    std::uint32_t vtTotal = 0;
    std::string vtError{};  // why the look-up failed, with vtStatus "error"; else empty

    bool operator==(const Connection&) const = default;
};

struct DnsEntry {
    std::string id;
    std::string timestamp;
    std::string domain;
    std::string type;
    std::vector<std::string> responseIps;
    std::string ip;
    std::optional<std::uint32_t> ttl;
    std::string process;
    std::uint32_t pid = 0;
    bool suspicious = false;

    bool operator==(const DnsEntry&) const = default;
};

struct CaptureAdapter {
    std::string name;
    std::string description;

    bool operator==(const CaptureAdapter&) const = default;
};

// One row of the connection snapshot: an OS TCP table row, or a row made from a
// captured UDP flow. Ports in host order.
struct TcpRow {
    std::string proto;  // "TCP" or "UDP"
    std::string local_ip;
    std::string remote_ip;
    std::string state;  // TCP state name, or "ACTIVE" for UDP
    std::uint32_t pid = 0;
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;

    bool operator==(const TcpRow&) const = default;
};

// Captured transport payload bytes of one flow.
struct FlowCounters {
    std::uint64_t in = 0;   // the destination was local
    std::uint64_t out = 0;  // only the source was local

    bool operator==(const FlowCounters&) const = default;
};

}  // namespace skd
