// Steps 9 to 12 of the connection build: geolocation, then one scored Connection
// per row in row order.
#include <arpa/inet.h>

#include <array>
#include <type_traits>

#include "connection_build/connection_build.h"
#include "state/flow_key.h"

namespace skd {
namespace {

struct Ipv4Range {
    std::uint32_t network;
    int prefix;
};

// Remote addresses never sent to the geolocation service.
constexpr Ipv4Range kLocalIpv4[] = {
    {0x7F000000, 8},   // 127.0.0.0/8 loopback
    {0xA9FE0000, 16},  // 169.254.0.0/16 link-local
    {0x00000000, 32},  // 0.0.0.0
    {0xFFFFFFFF, 32},  // 255.255.255.255
    {0xE0000000, 4},   // 224.0.0.0/4 multicast
};

bool ipv4_in(std::uint32_t address, const Ipv4Range& range) {
    std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - range.prefix);
    return (address & mask) == range.network;
}

bool is_local_ipv6(const std::array<std::uint8_t, 16>& a) {
    bool high_zero = true;
    for (int i = 0; i < 15; ++i) high_zero = high_zero && a[i] == 0;
    if (high_zero && a[15] <= 1) return true;                // :: and ::1
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;  // fe80::/10
    return a[0] == 0xFF;                                     // ff00::/8
}

struct ProtoLabel {
    std::string_view row_proto;  // empty: any protocol but "UDP"
    std::uint16_t remote_port;
    std::string_view label;
};

// Chosen by the remote port only.
constexpr ProtoLabel kProtoLabels[] = {
    {"UDP", 53, "DNS"}, {"UDP", 443, "QUIC"}, {"", 80, "HTTP"},
    {"", 8080, "HTTP"}, {"", 443, "HTTPS"},   {"", 8443, "HTTPS"},
};

// A geolocation field, or the dash when the address has no entry or the field is empty.
template <typename Field>
std::string_view geo_field(const GeoTexts* info, Field field) {
    if (info == nullptr || (info->*field).empty()) return kEmDash;
    return info->*field;
}

template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, const typename Map::key_type& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// The process text and its icon depend on the PID alone within a build, and a
// build meets few PIDs: each is worked out once.
struct ProcessFace {
    const ProcessInfo* info = nullptr;  // the snapshot's entry, if any
    std::string process;
    std::string_view icon;
};

class ProcessFaces {
public:
    ProcessFaces(const BuildDeps& deps, const ProcessMap& processes) : m_deps(deps), m_processes(processes) {}

    const ProcessFace& operator()(std::uint32_t pid) {
        auto [it, added] = m_faces.try_emplace(pid);
        ProcessFace& face = it->second;
        if (added) {
            face.info = find_in(m_processes, pid);
            face.process = face.info != nullptr       ? face.info->name
                           : pid == kOwnerNotYetKnown ? std::string(kEmDash)
                                                      : "PID " + std::to_string(pid);
            face.icon = m_deps.process_icon(face.process);
        }
        return face;
    }

private:
    const BuildDeps& m_deps;
    const ProcessMap& m_processes;
    std::unordered_map<std::uint32_t, ProcessFace> m_faces;
};

// Hands emplace_back the result of a call, so that the record is built straight
// in the list's storage: moving a Connection means moving seventeen texts.
template <typename Make>
struct BuiltInPlace {
    Make make;
    operator std::invoke_result_t<Make&>() { return make(); }
};
template <typename Make>
BuiltInPlace(Make) -> BuiltInPlace<Make>;  // clang 14 deduces no aggregate without it

// The fields of one record in their declared order, built in place rather than
// assigned one by one; flags and score are set by the caller.
Connection filled_record(const TcpRow& row, const BuildSnapshot& snapshot, const ProcessFace& face,
                         const std::string& now_text) {
    const std::string_view remote_ip = row.remote_ip;
    const AddressFacts* facts = snapshot.addresses.find(remote_ip);
    const std::string_view* name = facts != nullptr && facts->host_name ? &*facts->host_name : nullptr;
    const GeoTexts* place = facts != nullptr && facts->geo ? &*facts->geo : nullptr;
    std::string id = make_flow_key(row.local_ip, row.local_port, row.remote_ip, row.remote_port, row.proto);
    const FlowCounters* counters = snapshot.flows.find(id);
    const ProcessInfo* process = face.info;
    return Connection{
        .id = std::move(id),
        .proto = std::string(connection_proto_label(row.proto, row.remote_port)),
        .localIp = row.local_ip,
        .localPort = row.local_port,
        .ip = row.remote_ip,
        .port = row.remote_port,
        .hostname = std::string(name != nullptr && !name->empty() ? *name : remote_ip),
        .process = face.process,
        .pid = row.pid == kOwnerNotYetKnown ? 0 : row.pid,
        .icon = std::string(face.icon),
        .country = std::string(geo_field(place, &GeoTexts::country)),
        .org = std::string(geo_field(place, &GeoTexts::org)),
        .asn = std::string(geo_field(place, &GeoTexts::asn)),
        .bytesIn = counters != nullptr ? counters->in : 0,
        .bytesOut = counters != nullptr ? counters->out : 0,
        .domainAge = kEmDash,
        .infra = std::string(geo_field(place, &GeoTexts::infra)),
        .flags = {},
        .threatScore = 0,
        .signer = process != nullptr && process->signer ? *process->signer : std::string(kEmDash),
        .source = counters != nullptr ? "npcap" : "os-table",
        .firstSeen = now_text,  // until carry_first_seen finds the id in the previous list
        .lastSeen = now_text,
        .state = row.state,
        .vtStatus = kEmDash,
        .vtDetections = 0,
        .vtTotal = 0,
    };
}

}  // namespace

bool is_local_address(std::string_view address) {
    std::string text(address);
    std::array<std::uint8_t, 4> v4{};
    if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) {
        std::uint32_t value = std::uint32_t{v4[0]} << 24 | std::uint32_t{v4[1]} << 16 |
                              std::uint32_t{v4[2]} << 8 | std::uint32_t{v4[3]};
        for (const auto& range : kLocalIpv4)
            if (ipv4_in(value, range)) return true;
        return false;
    }
    std::array<std::uint8_t, 16> v6{};
    if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return is_local_ipv6(v6);
    return false;  // not an address: looked up unchanged
}

std::unordered_set<std::string> ips_needing_geo(const std::vector<TcpRow>& rows,
                                                const LruCache<std::string, GeoInfo>& geo_cache) {
    std::unordered_set<std::string> needed;
    for (const auto& row : rows)
        if (!geo_cache.contains(row.remote_ip) && !is_local_address(row.remote_ip))
            needed.insert(row.remote_ip);
    return needed;
}

namespace {

void copy_geo_cache(const LruCache<std::string, GeoInfo>& cache, BuildSnapshot& snapshot) {
    TextArena& arena = snapshot.arena;
    snapshot.addresses.reserve(snapshot.addresses.size() + cache.size());
    cache.for_each([&](const std::string& address, const GeoInfo& info) {
        AddressFacts* facts = snapshot.addresses.find(address);
        if (facts == nullptr) facts = snapshot.addresses.emplace(arena.keep(address), AddressFacts{}).first;
        facts->geo = GeoTexts{arena.keep(info.country), arena.keep(info.org), arena.keep(info.asn),
                              arena.keep(info.infra)};
    });
}

}  // namespace

void geolocate(AppState& state, const BuildDeps& deps, BuildSnapshot& snapshot) {
    bool enabled = state.geo_enabled.copy();
    std::vector<std::string> wanted;
    {
        auto cache = state.geo_cache.lock();
        if (enabled) {
            auto needed = ips_needing_geo(snapshot.rows, *cache);
            wanted.assign(needed.begin(), needed.end());
        }
        if (wanted.empty()) return copy_geo_cache(*cache, snapshot);
    }
    // The batch may take up to ten web requests: the cache stays free meanwhile,
    // the limiter is held for the whole batch.
    GeoAnswers answers;
    {
        auto limiter = state.geo_limiter.lock();
        answers = deps.geo_lookup_batch(wanted, *limiter);
    }
    auto cache = state.geo_cache.lock();
    for (auto& [address, info] : answers) cache->put(address, std::move(info));
    copy_geo_cache(*cache, snapshot);
}

std::string_view connection_proto_label(std::string_view proto, std::uint16_t remote_port) {
    bool udp = proto == "UDP";
    for (const auto& rule : kProtoLabels)
        if ((rule.row_proto == "UDP") == udp && rule.remote_port == remote_port) return rule.label;
    return udp ? "UDP" : "TCP";
}

IdIndex index_ids(const std::vector<Connection>& list) { return IdIndex(list); }

// Only the first-seen times of ids listed again are taken from the previous list,
// under its lock; of two previous records with one id the later wins.
void carry_first_seen(AppState& state, std::vector<Connection>& list, const IdIndex& ids) {
    {
        auto previous = state.connections.lock();
        for (const auto& before : *previous)
            if (auto at = ids.find(before.id)) list[*at].firstSeen = before.firstSeen;
    }
    if (ids.size() == list.size()) return;
    for (auto& c : list) c.firstSeen = list[*ids.find(c.id)].firstSeen;  // repeated ids share it
}

std::vector<Connection> fill_records(const BuildDeps& deps, const BuildSnapshot& snapshot) {
    ProcessFaces face_of(deps, snapshot.processes);
    std::string now_text = time_of_day_text(deps.wall_now());

    std::vector<Connection> list;
    list.reserve(snapshot.rows.size());
    for (const auto& row : snapshot.rows) {
        Connection& c = list.emplace_back(
            BuiltInPlace{[&] { return filled_record(row, snapshot, face_of(row.pid), now_text); }});
        // No verdict without an owner: a process not found yet is not an unknown,
        // unsigned one, and its connection waits for it rather than be listed as a threat.
        if (row.pid == kOwnerNotYetKnown) continue;
        c.flags = deps.compute_flags(c);
        c.threatScore = static_cast<std::uint8_t>(deps.threat_score(c));
    }
    return list;
}

}  // namespace skd
