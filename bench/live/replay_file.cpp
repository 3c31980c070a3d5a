// Writes the replay of the live capture benchmark: a desktop's traffic mix as
// seen on its adapter, with the local side on 10.77.0.2 and fd77::2.
//   live_replay_file <out.pcap> <frames>
// TCP and UDP over IPv4 and IPv6, many flows of uneven weight, frames from 60 to
// 1,514 bytes (acknowledgements, full segments and everything between) and a
// trickle of DNS queries and answers. The destination MAC is not the capturing
// adapter's, so the receiving kernel drops every frame after the capture saw it
// and answers nothing. A fixed seed makes every run replay the same frames.
#include <pcap/pcap.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rng = std::mt19937_64;

constexpr int kFlows = 16384;
constexpr double kDnsShare = 0.005;  // of all frames, queries and answers alike
constexpr std::size_t kMinFrame = 60;
constexpr std::size_t kMaxFrame = 1514;

constexpr std::array<std::uint8_t, 6> kToMac = {0x02, 0x77, 0, 0, 0, 0x99};
constexpr std::array<std::uint8_t, 6> kFromMac = {0x02, 0x77, 0, 0, 0, 0x98};
constexpr std::array<std::uint8_t, 4> kLocal4 = {10, 77, 0, 2};
constexpr std::array<std::uint8_t, 4> kResolver4 = {10, 77, 0, 1};
constexpr std::array<std::uint8_t, 16> kLocal6 = {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

struct Flow {
    bool ipv6 = false;
    bool tcp = true;
    Bytes remote;  // 4 or 16 bytes
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;
};

void put16(Bytes& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

Flow make_flow(Rng& rng) {
    Flow flow;
    flow.ipv6 = rng() % 4 == 0;
    flow.tcp = rng() % 5 != 0;
    if (flow.ipv6) {
        flow.remote = {0x20, 0x01, 0x0d, 0xb8};
        for (int i = 0; i < 12; ++i) flow.remote.push_back(static_cast<std::uint8_t>(rng()));
    } else {
        std::uint8_t first = rng() % 2 ? 198 : 203;
        flow.remote = {first, static_cast<std::uint8_t>(first == 198 ? 51 : 0),
                       static_cast<std::uint8_t>(first == 198 ? 100 : 113), static_cast<std::uint8_t>(rng())};
    }
    flow.local_port = static_cast<std::uint16_t>(32768 + rng() % 28000);
    static constexpr std::uint16_t kRemotePorts[] = {443, 443, 443, 80, 993, 5222, 3478, 8443};
    flow.remote_port = kRemotePorts[rng() % std::size(kRemotePorts)];
    return flow;
}

// Wire size of one frame of a flow: acknowledgements, full segments and a spread between.
std::size_t frame_size(const Flow& flow, Rng& rng) {
    const std::size_t headers = 14 + (flow.ipv6 ? 40 : 20) + (flow.tcp ? 20 : 8);
    const auto between = [&](std::size_t low) { return low + rng() % (kMaxFrame - low + 1); };
    const unsigned pick = rng() % 100;
    if (!flow.tcp) return pick < 40 ? std::min<std::size_t>(kMaxFrame, headers + 1252) : between(headers);
    if (pick < 35) return headers;  // padded to the Ethernet minimum on the wire
    if (pick < 80) return kMaxFrame;
    return between(headers);
}

// Ethernet, IP and transport headers; `size` is the whole frame, payload zeroed.
Bytes ip_frame(bool ipv6, std::uint8_t protocol, const std::uint8_t* source, const std::uint8_t* destination,
               std::uint16_t source_port, std::uint16_t destination_port, std::size_t size) {
    Bytes f(std::max(size, kMinFrame), 0);
    std::copy(kToMac.begin(), kToMac.end(), f.begin());
    std::copy(kFromMac.begin(), kFromMac.end(), f.begin() + 6);
    const std::size_t ip_length = size - 14;
    std::size_t t = 14;
    if (ipv6) {
        put16(f, 12, 0x86DD);
        f[14] = 0x60;
        put16(f, 18, static_cast<std::uint32_t>(ip_length - 40));
        f[20] = protocol;
        f[21] = 64;
        std::copy(source, source + 16, f.begin() + 22);
        std::copy(destination, destination + 16, f.begin() + 38);
        t += 40;
    } else {
        put16(f, 12, 0x0800);
        f[14] = 0x45;
        put16(f, 16, static_cast<std::uint32_t>(ip_length));
        f[20] = 0x40;  // don't fragment
        f[22] = 64;
        f[23] = protocol;
        std::copy(source, source + 4, f.begin() + 26);
        std::copy(destination, destination + 4, f.begin() + 30);
        t += 20;
    }
    put16(f, t, source_port);
    put16(f, t + 2, destination_port);
    if (protocol == 6) {
        f[t + 12] = 0x50;  // 20-byte header
        f[t + 13] = 0x10;  // ACK
        put16(f, t + 14, 0xFFFF);
    } else {
        put16(f, t + 4, static_cast<std::uint32_t>(size - t));
    }
    return f;
}

Bytes flow_frame(const Flow& flow, Rng& rng) {
    const std::uint8_t* local = flow.ipv6 ? kLocal6.data() : kLocal4.data();
    const bool inbound = rng() % 5 < 3;
    const std::size_t size = frame_size(flow, rng);
    const std::uint8_t protocol = flow.tcp ? 6 : 17;
    if (inbound)
        return ip_frame(flow.ipv6, protocol, flow.remote.data(), local, flow.remote_port, flow.local_port,
                        size);
    return ip_frame(flow.ipv6, protocol, local, flow.remote.data(), flow.local_port, flow.remote_port, size);
}

// A query for hostN.example.net, or its answer with one to three A records.
Bytes dns_frame(Rng& rng) {
    const bool answer = rng() % 2 == 0;
    const std::string host = "host" + std::to_string(rng() % 5000);
    Bytes m = {static_cast<std::uint8_t>(rng()),
               static_cast<std::uint8_t>(rng()),
               static_cast<std::uint8_t>(answer ? 0x81 : 0x01),
               static_cast<std::uint8_t>(answer ? 0x80 : 0),
               0,
               1,
               0,
               0,
               0,
               0,
               0,
               0};
    const int answers = answer ? 1 + static_cast<int>(rng() % 3) : 0;
    m[7] = static_cast<std::uint8_t>(answers);
    for (const std::string& label : {host, std::string("example"), std::string("net")}) {
        m.push_back(static_cast<std::uint8_t>(label.size()));
        m.insert(m.end(), label.begin(), label.end());
    }
    m.insert(m.end(), {0, 0, 1, 0, 1});  // end of name, type A, class IN
    for (int i = 0; i < answers; ++i)
        m.insert(m.end(),
                 {0xC0, 12, 0, 1, 0, 1, 0, 0, 0x0E, 0x10, 0, 4, 192, 0, 2, static_cast<std::uint8_t>(rng())});
    const auto port = static_cast<std::uint16_t>(32768 + rng() % 28000);
    const std::size_t size = 14 + 20 + 8 + m.size();
    Bytes f = answer ? ip_frame(false, 17, kResolver4.data(), kLocal4.data(), 53, port, size)
                     : ip_frame(false, 17, kLocal4.data(), kResolver4.data(), port, 53, size);
    std::copy(m.begin(), m.end(), f.begin() + 42);
    return f;
}

// Most frames belong to a few busy flows: the cube of a uniform draw favours low indexes.
std::size_t pick_flow(Rng& rng) {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    return std::min<std::size_t>(kFlows - 1, static_cast<std::size_t>(u * u * u * kFlows));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <out.pcap> <frames>\n", argv[0]);
        return 2;
    }
    const long frames = std::strtol(argv[2], nullptr, 10);
    std::unique_ptr<pcap_t, decltype(&pcap_close)> dead(pcap_open_dead(DLT_EN10MB, 65535), &pcap_close);
    std::unique_ptr<pcap_dumper_t, decltype(&pcap_dump_close)> out(pcap_dump_open(dead.get(), argv[1]),
                                                                   &pcap_dump_close);
    if (!dead || !out || frames <= 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    Rng rng(20261217);
    std::vector<Flow> flows;
    for (int i = 0; i < kFlows; ++i) flows.push_back(make_flow(rng));
    std::bernoulli_distribution dns(kDnsShare);
    for (long i = 0; i < frames; ++i) {
        const Bytes f = dns(rng) ? dns_frame(rng) : flow_frame(flows[pick_flow(rng)], rng);
        pcap_pkthdr header{};
        header.ts.tv_sec = i / 100000;
        header.ts.tv_usec = (i % 100000) * 10;
        header.caplen = header.len = static_cast<bpf_u_int32>(f.size());
        pcap_dump(reinterpret_cast<u_char*>(out.get()), &header, f.data());
    }
    return 0;
}
