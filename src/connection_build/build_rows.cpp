// Steps 1 and 2 of the connection build: the OS rows, then one row per captured
// UDP flow. TCP rows come only from the OS table; captured TCP flows never make a
// row of their own.
#include <algorithm>

#include "connection_build/connection_build.h"
#include "state/flow_key.h"

namespace skd {
namespace {

constexpr std::string_view kUdpSuffix = "/UDP";

// Only these two remote addresses keep a captured UDP flow off the list; other
// loopback and unspecified addresses are listed when their port has an owner.
constexpr std::string_view kSkippedUdpRemotes[] = {"127.0.0.1", "::1"};

// The live counters are copied in short holds of their lock; the texts of their
// keys are made from the copy after it is released.
void copy_flows(AppState& state, BuildSnapshot& snapshot) {
    const FlowCounterCopy live = copy_flow_counters(state.flow_bytes);
    snapshot.flows.reserve(live.size());
    snapshot.copied_flows.reserve(live.size());
    char text[kMaxFlowKeyText];
    for (const auto& [key, counters] : live) {
        std::string_view kept = snapshot.arena.keep({text, write_flow_key(key, text)});
        snapshot.flows.emplace(kept, counters);
        snapshot.copied_flows.push_back(CopiedFlow{key, kept});
    }
}

}  // namespace

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// e.g. fe80::1:5353->ff02::fb:5353/UDP: split at the first "->", each side at its
// last ":", which keeps IPv6 addresses whole.
std::optional<UdpFlowParts> parse_udp_flow_key(std::string_view key) {
    if (!key.ends_with(kUdpSuffix)) return std::nullopt;
    auto parts = split_flow_key(key);
    if (!parts || parts->proto != "UDP") return std::nullopt;
    auto local_port = parse_port_text(parts->local_port);
    auto remote_port = parse_port_text(parts->remote_port);
    if (!local_port || !remote_port) return std::nullopt;
    return UdpFlowParts{parts->local_ip, *local_port, parts->remote_ip, *remote_port};
}

std::vector<TcpRow> udp_flow_rows(const FlowCopy& flows, const UdpOwnerMap& owners) {
    std::vector<TcpRow> rows;
    if (owners.empty()) return rows;
    flows.for_each([&](std::string_view key, const FlowCounters&) {
        auto parts = parse_udp_flow_key(key);  // TCP flows and malformed keys make no row
        if (!parts) return;
        if (std::ranges::find(kSkippedUdpRemotes, parts->remote_ip) != std::end(kSkippedUdpRemotes)) return;
        auto owner = owners.find(parts->local_port);
        if (owner == owners.end()) return;
        rows.push_back(TcpRow{.proto = "UDP",
                              .local_ip = std::string(parts->local_ip),
                              .remote_ip = std::string(parts->remote_ip),
                              .state = "ACTIVE",
                              .pid = owner->second,
                              .local_port = parts->local_port,
                              .remote_port = parts->remote_port});
    });
    return rows;
}

void gather_rows(AppState& state, const BuildDeps& deps, BuildSnapshot& snapshot) {
    snapshot.rows = deps.tcp_table_snapshot();
    snapshot.udp_owners = deps.udp_port_owners();
    state.udp_owners.set(snapshot.udp_owners);
    copy_flows(state, snapshot);
    auto udp_rows = udp_flow_rows(snapshot.flows, snapshot.udp_owners);
    snapshot.rows.insert(snapshot.rows.end(), std::make_move_iterator(udp_rows.begin()),
                         std::make_move_iterator(udp_rows.end()));
}

}  // namespace skd
