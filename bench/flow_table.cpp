// The flow counters under growth and under the connection build, as the capture
// thread sees them: the longest single frame's counter update while the table
// grows from empty to 300k flows, and the longest wait for the flows' lock while
// a build copies and prunes 100k flows (every one of them gone from the list).
//
// Figures: longest_us, the longest single update (or wait and update);
// over_1ms, how many took longer than a millisecond.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "connection_build/connection_build.h"
#include "state/flow_key.h"

namespace {

using Clock = std::chrono::steady_clock;

skd::PackedFlowKey numbered_key(std::uint32_t n) {
    skd::PackedFlowKey key;
    key.protocol = n % 3 == 0 ? 17 : 6;
    key.local_address = {10, 77, 0, 2};
    key.remote_address = {93, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                          static_cast<std::uint8_t>(n)};
    key.local_port = static_cast<std::uint16_t>(1024 + n % 60000);
    key.remote_port = 443;
    return key;
}

struct Longest {
    double longest_s = 0;
    std::int64_t over_1ms = 0;
    void note(Clock::duration spent) {
        const double s = std::chrono::duration<double>(spent).count();
        longest_s = std::max(longest_s, s);
        over_1ms += s > 1e-3;
    }
    void report(benchmark::State& state) const {
        state.counters["longest_us"] = longest_s * 1e6;
        state.counters["over_1ms"] = static_cast<double>(over_1ms);
    }
};

// One frame's update: the lock, the counters of its flow, the lock released.
void count_frame(skd::Locked<skd::FlowTable>& flows, std::uint32_t n, Longest& longest) {
    const auto start = Clock::now();
    {
        auto table = flows.lock();
        table->counters(numbered_key(n)).in += 100;
    }
    longest.note(Clock::now() - start);
}

void BM_GrowTo(benchmark::State& state) {
    const auto flows_wanted = static_cast<std::uint32_t>(state.range(0));
    Longest longest;
    for (auto _ : state) {
        skd::Locked<skd::FlowTable> flows;
        for (std::uint32_t n = 0; n < flows_wanted; ++n) count_frame(flows, n, longest);
    }
    longest.report(state);
}
BENCHMARK(BM_GrowTo)->ArgNames({"flows"})->Arg(100000)->Arg(300000)->Iterations(3)->Unit(benchmark::kMillisecond);

// A build's copy (as the connection build takes it) and prune of every flow,
// beside a capture thread that keeps counting frames of the same flows.
void BM_BuildBesideCapture(benchmark::State& state) {
    const auto flow_count = static_cast<std::uint32_t>(state.range(0));
    Longest longest;
    double copy_s = 0;
    for (auto _ : state) {
        skd::Locked<skd::FlowTable> flows;
        for (std::uint32_t n = 0; n < flow_count; ++n) flows.lock()->counters(numbered_key(n));
        std::atomic<bool> done{false};
        std::thread capture([&] {
            for (std::uint32_t n = 0; !done.load(std::memory_order_relaxed); n = (n + 7919) % flow_count)
                count_frame(flows, n, longest);
        });
        std::vector<std::pair<skd::PackedFlowKey, skd::FlowCounters>> live;
        const std::size_t expected = flows.lock()->size();
        live.reserve(expected + expected / 8 + 64);
        const auto copy_start = Clock::now();
        {
            auto table = flows.lock();
            table->for_each([&](const skd::PackedFlowKey& key, const skd::FlowCounters& counters) {
                live.emplace_back(key, counters);
            });
        }
        copy_s = std::max(copy_s, std::chrono::duration<double>(Clock::now() - copy_start).count());
        std::vector<std::string> texts;
        texts.reserve(live.size());
        std::vector<skd::CopiedFlow> copied;
        for (const auto& [key, counters] : live) texts.push_back(skd::flow_key_text(key));
        for (std::size_t i = 0; i < live.size(); ++i) copied.push_back({live[i].first, texts[i]});
        const skd::IdIndex listed{std::vector<skd::Connection>{}};
        skd::prune_flow_bytes(flows, copied, listed);
        done = true;
        capture.join();
    }
    longest.report(state);
    state.counters["copy_hold_ms"] = copy_s * 1e3;
}
BENCHMARK(BM_BuildBesideCapture)
    ->ArgNames({"flows"})
    ->Arg(100000)
    ->Arg(300000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
