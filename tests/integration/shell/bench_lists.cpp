/*
 * Builds connection and DNS lists purely from size, round and pattern, with no clock, random
 * source or stored state, so the same arguments give the same list in every run. Under EveryRecord
 * the round shifts values in each record. Under Realistic a connection changes only in the rounds
 * a hash draws for it, and the DNS log moves on by a few entries at its top.
 */
#include "integration/shell/bench_lists.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace skd::test {
namespace {

// Whether record `i` changes in `round`: about `per_mille` of the records, a
// different draw each round.
bool drawn(int i, int round, unsigned per_mille, unsigned salt) {
    // Unsigned arithmetic wraps by definition, so the mixing is the same everywhere. The salt
    // gives the same record and round separate draws for separate purposes.
    std::uint32_t h =
        static_cast<std::uint32_t>(i) * 2654435761u ^ (static_cast<std::uint32_t>(round) * 40503u + salt);
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h % 1000 < per_mille;
}

// The last round up to `round` in which record `i` changed (0 when none did).
int last_change(int i, int round, unsigned per_mille, unsigned salt) {
    // Searches backwards, so a record keeps its value between changes: drawn in rounds 2 and 5, it
    // gives 2 for rounds 2 to 4 and 5 from then on. The cost grows with the round.
    for (int r = round; r > 0; --r) {
        if (drawn(i, r, per_mille, salt)) return r;
    }
    return 0;
}

}  // namespace

std::vector<Connection> bench_connections(int size, int round, BenchPattern pattern) {
    static const char* const kIcons[] = {"\xF0\x9F\x93\xA1", "\xF0\x9F\x8C\x90", "\xF0\x9F\xA6\x8A",
                                         "\xF0\x9F\x92\xAC"};
    static const char* const kCountries[] = {"US", "DE", "JP", kEmDash};
    std::vector<Connection> list;
    list.reserve(static_cast<std::size_t>(size));
    const bool every = pattern == BenchPattern::EveryRecord;
    for (int i = 0; i < size; ++i) {
        Connection c;
        const std::string remote = "198.51.100." + std::to_string(i % 250);
        // Realistic: names and scores stay; traffic and reconnections come and go.
        const int traffic = every ? round : last_change(i, round, 30, 1);
        // The round of the last reconnection, drawn with its own salt so that it does not follow
        // the traffic. It stays 0 under EveryRecord, where the ids hold still and the contents
        // change.
        const int generation = every ? 0 : last_change(i, round, 5, 2);
        // A new generation moves the port and with it the id. With size 1000, record 5 has port
        // 10005, and 13005 after a change in round 3. The remainder keeps ports between 10000 and
        // 59999.
        const int port = 10000 + (i + generation * size) % 50000;
        c.id = "10.0.0.2:" + std::to_string(port) + "->" + remote + ":443/TCP";
        c.proto = "TCP";
        c.localIp = "10.0.0.2";
        c.localPort = static_cast<std::uint16_t>(port);
        c.ip = remote;
        c.port = 443;
        const int shift = every ? round : 0;
        c.hostname = "h" + std::to_string((i + shift) % 997) + ".example.com";
        c.process = "proc" + std::to_string((i * 7 + shift) % 301) + ".exe";
        c.pid = static_cast<std::uint32_t>(1000 + i % 301);
        c.icon = kIcons[i % 4];
        c.country = kCountries[i % 4];
        c.org = c.infra = "Example Org";
        c.asn = "AS64500";
        c.bytesIn = static_cast<std::uint64_t>(i) * 1000 + static_cast<std::uint64_t>(traffic);
        c.bytesOut = static_cast<std::uint64_t>(i) * 100 + static_cast<std::uint64_t>(traffic);
        c.domainAge = c.signer = c.vtStatus = kEmDash;
        if (i % 9 == 0) c.flags = {"UNSIGNED"};
        c.threatScore = static_cast<std::uint8_t>((i * 13 + shift) % 100);
        c.source = "table";
        c.firstSeen = "2026-01-01T10:00:00Z";
        c.lastSeen = "2026-01-01T10:05:00Z";
        c.state = "ESTABLISHED";
        list.push_back(std::move(c));
    }
    return list;
}

std::vector<DnsEntry> bench_dns_log(int size, int round, BenchPattern pattern) {
    std::vector<DnsEntry> log;
    log.reserve(static_cast<std::size_t>(size));
    // Realistic: the newest entries first, each the same from round to round.
    const int newest = round * std::max(1, size / 200) + size;
    for (int i = 0; i < size; ++i) {
        DnsEntry e;
        const bool every = pattern == BenchPattern::EveryRecord;
        // With size 1000, round 2 runs from 1010 down to 11 and round 3 from 1015 down to 16: five
        // entries are new at the top, five drop off the end, and the rest keep their ids and
        // contents.
        const int seq = every ? i : newest - i;
        const int shift = every ? round : 0;
        e.id = every ? "d" + std::to_string(round) + "-" + std::to_string(i) : "d-" + std::to_string(seq);
        e.timestamp = "2026-01-01T10:00:00Z";
        e.domain = "h" + std::to_string((seq + shift) % 997) + ".example.com";
        e.type = seq % 2 ? "A" : "AAAA";
        e.responseIps = {"198.51.100.7"};
        e.ip = "10.0.0.1";
        e.ttl = 300;
        e.process = "proc.exe";
        e.pid = 1000;
        e.suspicious = seq % 50 == 0;
        log.push_back(std::move(e));
    }
    return log;
}

}  // namespace skd::test
