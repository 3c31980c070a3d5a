#include "integration/shell/bench_lists.h"

#include <string>

namespace skd::test {

std::vector<Connection> bench_connections(int size, int round) {
    static const char* const kIcons[] = {"\xF0\x9F\x93\xA1", "\xF0\x9F\x8C\x90", "\xF0\x9F\xA6\x8A",
                                         "\xF0\x9F\x92\xAC"};
    static const char* const kCountries[] = {"US", "DE", "JP", kEmDash};
    std::vector<Connection> list;
    list.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        Connection c;
        const std::string remote = "198.51.100." + std::to_string(i % 250);
        c.id = "10.0.0.2:" + std::to_string(10000 + i) + "->" + remote + ":443/TCP";
        c.proto = "TCP";
        c.localIp = "10.0.0.2";
        c.localPort = static_cast<std::uint16_t>(10000 + i);
        c.ip = remote;
        c.port = 443;
        c.hostname = "h" + std::to_string((i + round) % 997) + ".example.com";
        c.process = "proc" + std::to_string((i * 7 + round) % 301) + ".exe";
        c.pid = static_cast<std::uint32_t>(1000 + i % 301);
        c.icon = kIcons[i % 4];
        c.country = kCountries[i % 4];
        c.org = c.infra = "Example Org";
        c.asn = "AS64500";
        c.bytesIn = static_cast<std::uint64_t>(i) * 1000 + static_cast<std::uint64_t>(round);
        c.bytesOut = static_cast<std::uint64_t>(i) * 100 + static_cast<std::uint64_t>(round);
        c.domainAge = c.signer = c.vtStatus = kEmDash;
        if (i % 9 == 0) c.flags = {"UNSIGNED"};
        c.threatScore = static_cast<std::uint8_t>((i * 13 + round) % 100);
        c.source = "table";
        c.firstSeen = "2026-01-01T10:00:00Z";
        c.lastSeen = "2026-01-01T10:05:00Z";
        c.state = "ESTABLISHED";
        list.push_back(std::move(c));
    }
    return list;
}

std::vector<DnsEntry> bench_dns_log(int size, int round) {
    std::vector<DnsEntry> log;
    log.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        DnsEntry e;
        e.id = "d" + std::to_string(round) + "-" + std::to_string(i);
        e.timestamp = "2026-01-01T10:00:00Z";
        e.domain = "h" + std::to_string((i + round) % 997) + ".example.com";
        e.type = i % 2 ? "A" : "AAAA";
        e.responseIps = {"198.51.100.7"};
        e.ip = "10.0.0.1";
        e.ttl = 300;
        e.process = "proc.exe";
        e.pid = 1000;
        e.suspicious = i % 50 == 0;
        log.push_back(std::move(e));
    }
    return log;
}

}  // namespace skd::test
