// Address texts and flow keys are built for every captured frame.
#include "state/address_text.h"

#include <benchmark/benchmark.h>

#include <array>

#include "state/flow_key.h"

namespace {

// Times the building of address texts and flow keys, with results handed to DoNotOptimize so the
// compiler cannot drop the unused calls. The text benchmarks alter the last address byte on every
// pass; the flow key ones repeat one fixed pair of endpoints.
void BM_Ipv4Text(benchmark::State& state) {
    std::array<std::uint8_t, 4> a{192, 168, 100, 254};
    for (auto _ : state) {
        // Unsigned, so 254 goes to 255 and then wraps to 0.
        a[3]++;
        benchmark::DoNotOptimize(skd::ipv4_text(a));
    }
}
BENCHMARK(BM_Ipv4Text);

void BM_Ipv6Text(benchmark::State& state) {
    std::array<std::uint8_t, 16> a{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0x12, 0, 0, 0xab, 0xcd, 0, 1};
    for (auto _ : state) {
        a[15]++;
        benchmark::DoNotOptimize(skd::ipv6_text(a));
    }
}
BENCHMARK(BM_Ipv6Text);

void BM_FlowKeyIpv4(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(skd::make_flow_key("192.168.1.20", 51234, "142.250.74.110", 443, "TCP"));
}
BENCHMARK(BM_FlowKeyIpv4);

void BM_FlowKeyIpv6(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            skd::make_flow_key("2001:db8:12::abcd:1", 51234, "2a00:1450:4001:82b::200e", 443, "UDP"));
}
BENCHMARK(BM_FlowKeyIpv6);

}  // namespace
