// Frames through handle_packet on one thread: a mix of TCP and UDP over about
// 10,000 flows (IPv4 and IPv6, both directions), with and without some DNS,
// next to a loop that only reads the same frames.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "capture/frame_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kFlows = 10000;
constexpr int kFrames = 1 << 16;
const skd::LocalAddresses kLocal({"192.168.1.20", "fe80::8a1:2ff:fe33:4455", "2001:db8:5::20"});

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

void set16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// The header written into place at its full size: GCC 12 at -O3 warns falsely
// (-Wstringop-overflow) when a few push_backs are followed by a resize.
Bytes transport(bool tcp, unsigned sport, unsigned dport, std::size_t payload) {
    Bytes b(tcp ? 20 : 8, 0);
    set16(b, 0, sport);
    set16(b, 2, dport);
    if (tcp) {
        b[12] = 0x50;  // data offset: five words
    } else {
        set16(b, 4, static_cast<unsigned>(8 + payload));
    }
    b.resize(b.size() + payload, 0x5A);
    return b;
}

Bytes ipv4_frame(std::uint32_t src, std::uint32_t dst, bool tcp, const Bytes& l4) {
    Bytes b(12, 0x02);
    put16(b, 0x0800);
    b.push_back(0x45);
    b.push_back(0);
    put16(b, static_cast<unsigned>(20 + l4.size()));
    put16(b, 0);
    put16(b, 0x4000);
    b.push_back(64);
    b.push_back(tcp ? 6 : 17);
    put16(b, 0);
    for (std::uint32_t a : {src, dst})
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(a >> shift));
    b.insert(b.end(), l4.begin(), l4.end());
    return b;
}

Bytes ipv6_frame(const Bytes& src, const Bytes& dst, bool tcp, const Bytes& l4) {
    Bytes b(12, 0x02);
    put16(b, 0x86DD);
    b.insert(b.end(), {0x60, 0, 0, 0});
    put16(b, static_cast<unsigned>(l4.size()));
    b.push_back(tcp ? 6 : 17);
    b.push_back(64);
    b.insert(b.end(), src.begin(), src.end());
    b.insert(b.end(), dst.begin(), dst.end());
    b.insert(b.end(), l4.begin(), l4.end());
    return b;
}

// A response for host<n>.example.net with one A answer.
Bytes dns_response(int n) {
    Bytes m = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
    std::string label = "host" + std::to_string(n);
    m.push_back(static_cast<std::uint8_t>(label.size()));
    m.insert(m.end(), label.begin(), label.end());
    for (const char* part : {"example", "net"}) {
        m.push_back(static_cast<std::uint8_t>(std::strlen(part)));
        m.insert(m.end(), part, part + std::strlen(part));
    }
    m.insert(m.end(), {0,    0, 1, 0,  1,   0xC0, 12,
                       0,    1, 0, 1,  0,   0,    1,
                       0x2C, 0, 4, 93, 184, 216,  static_cast<std::uint8_t>(n)});
    return m;
}

struct Flow {
    bool ipv6, tcp;
    std::uint32_t remote4;
    Bytes remote6;
    unsigned local_port, remote_port;
};

// Frames one after another in one buffer, as libpcap's ring hands them over.
struct FrameArena {
    Bytes bytes;
    std::vector<std::span<const std::uint8_t>> frames;
};

// How frames pick their flow: uniformly (every frame likely a different flow, the
// worst case for the flow map's caches), or by a Zipf law with exponent 1, the
// usual shape of real traffic where a few flows carry most frames.
enum class FlowPick { Uniform, Zipf };

std::vector<Bytes> make_frame_list(int dns_per_mille, FlowPick pick) {
    std::mt19937 rng(42);
    std::vector<Flow> flows;
    Bytes local6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x08, 0xa1, 0x02, 0xff, 0xfe, 0x33, 0x44, 0x55};
    for (int i = 0; i < kFlows; ++i) {
        Flow f{};
        f.ipv6 = rng() % 10 == 0;
        f.tcp = rng() % 10 < 7;
        f.remote4 = 0x5D000000u | (rng() & 0xFFFFFF);
        f.remote6 = {0x2a,
                     0x00,
                     0x14,
                     0x50,
                     0x40,
                     0x01,
                     0x08,
                     0x2b,
                     0,
                     0,
                     0,
                     0,
                     static_cast<std::uint8_t>(rng()),
                     static_cast<std::uint8_t>(rng()),
                     0x20,
                     0x0e};
        f.local_port = 32768 + rng() % 28000;
        f.remote_port = f.tcp ? 443 : 443 + rng() % 2;
        flows.push_back(f);
    }
    const std::uint32_t local4 = 0xC0A80114;  // 192.168.1.20
    const std::uint32_t resolver = 0xC0A80101;
    std::vector<double> weights;
    for (int i = 1; i <= kFlows; ++i) weights.push_back(1.0 / i);
    std::discrete_distribution<int> zipf(weights.begin(), weights.end());
    std::vector<Bytes> frames;
    for (int i = 0; i < kFrames; ++i) {
        if (static_cast<int>(rng() % 1000) < dns_per_mille) {
            frames.push_back(ipv4_frame(resolver, local4, false, transport(false, 53, 40000, 0)));
            Bytes message = dns_response(i % 256);
            frames.back().resize(frames.back().size() - 0);
            frames.back().insert(frames.back().end(), message.begin(), message.end());
            continue;
        }
        const Flow& f = flows[pick == FlowPick::Uniform ? rng() % kFlows : zipf(rng)];
        bool out = rng() % 2 == 0;
        std::size_t payload = rng() % 4 == 0 ? 1200 : rng() % 200;
        Bytes l4 = out ? transport(f.tcp, f.local_port, f.remote_port, payload)
                       : transport(f.tcp, f.remote_port, f.local_port, payload);
        if (f.ipv6)
            frames.push_back(out ? ipv6_frame(local6, f.remote6, f.tcp, l4)
                                 : ipv6_frame(f.remote6, local6, f.tcp, l4));
        else
            frames.push_back(out ? ipv4_frame(local4, f.remote4, f.tcp, l4)
                                 : ipv4_frame(f.remote4, local4, f.tcp, l4));
    }
    return frames;
}

FrameArena make_frames(int dns_per_mille, FlowPick pick = FlowPick::Uniform) {
    auto list = make_frame_list(dns_per_mille, pick);
    FrameArena arena;
    std::vector<std::size_t> offsets;
    for (const auto& f : list) {
        offsets.push_back(arena.bytes.size());
        arena.bytes.insert(arena.bytes.end(), f.begin(), f.end());
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        arena.frames.emplace_back(arena.bytes.data() + offsets[i], list[i].size());
    return arena;
}

const skd::ProcessSources& bench_sources() {
    const auto table = [](std::span<const std::uint16_t>) {
        return std::unordered_map<std::uint16_t, std::uint32_t>{{40000, 4242}};
    };
    static const skd::ProcessSources sources{table, table,
                                             [](std::uint32_t pid) {
                                                 return std::optional<skd::ProcessInfo>(skd::ProcessInfo{
                                                     "resolver", "/usr/bin/resolver", {}, pid});
                                             },
                                             [] { return skd::MonoClock::now(); }};
    return sources;
}

void BM_BaselineRead(benchmark::State& state) {
    auto arena = make_frames(0);
    std::size_t i = 0;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        std::span<const std::uint8_t> bytes = arena.frames[i++ & (kFrames - 1)];
        for (std::size_t j = 12; j < 64 && j < bytes.size(); j += 2) sum += bytes[j] << 8 | bytes[j + 1];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineRead);

// Frames a read of the helper's ring hands over, about: a block of the kernel's ring.
constexpr std::size_t kReadFrames = 256;

void run_frames(benchmark::State& state, int dns_per_mille, FlowPick pick = FlowPick::Uniform,
                std::size_t pool = kFrames, bool batched = false) {
    auto arena = make_frames(dns_per_mille, pick);
    arena.frames.resize(pool);
    auto app = std::make_shared<skd::AppState>();
    skd::DnsOwnerWorker dns_owners(*app, bench_sources());
    dns_owners.start();
    for (const auto& f : arena.frames)
        skd::handle_packet(f, *app, kLocal, dns_owners);  // flows exist from here on
    std::size_t i = 0;
    if (batched) {
        // As frames come from the helper's ring: many a read, the last counted when it ends.
        skd::FrameCounter counter(*app, dns_owners, skd::ethernet_link());
        for (auto _ : state) {
            counter.add(arena.frames[i++ & (pool - 1)], kLocal);
            if (i % kReadFrames == 0) counter.flush();
        }
        counter.flush();
    } else {
        for (auto _ : state) skd::handle_packet(arena.frames[i++ & (pool - 1)], *app, kLocal, dns_owners);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["flows"] = static_cast<double>(app->flow_bytes.lock()->size());
}

void BM_HandlePacketNonDns(benchmark::State& state) { run_frames(state, 0); }
BENCHMARK(BM_HandlePacketNonDns);

// The same through the frame counter of the helper's path, which fetches the
// next frame's flow slot while it counts the one before.
void BM_FrameCounterNonDns(benchmark::State& state) {
    run_frames(state, 0, FlowPick::Uniform, kFrames, true);
}
BENCHMARK(BM_FrameCounterNonDns);
void BM_FrameCounterWithDns(benchmark::State& state) {
    run_frames(state, 10, FlowPick::Uniform, kFrames, true);
}
BENCHMARK(BM_FrameCounterWithDns);

// The same frames, 256 of them cycled: the cost of the work itself with warm caches.
void BM_HandlePacketWarm(benchmark::State& state) { run_frames(state, 0, FlowPick::Uniform, 256); }
BENCHMARK(BM_HandlePacketWarm);

// The frame counter's own work, with warm caches.
void BM_FrameCounterWarm(benchmark::State& state) { run_frames(state, 0, FlowPick::Uniform, 256, true); }
BENCHMARK(BM_FrameCounterWarm);

void BM_HandlePacketNonDnsZipf(benchmark::State& state) { run_frames(state, 0, FlowPick::Zipf); }
BENCHMARK(BM_HandlePacketNonDnsZipf);

void BM_HandlePacketWithDns(benchmark::State& state) { run_frames(state, 10); }  // 1% DNS responses
BENCHMARK(BM_HandlePacketWithDns);

}  // namespace
