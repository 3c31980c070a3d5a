// The flow counters under growth and under the connection build, as the capture
// thread sees them: the longest single frame's counter update while the table
// grows from empty to 300k flows, and the longest wait for the flows' lock while
// a build copies and prunes 100k flows (every one of them gone from the list).
//
// Figures: longest_us, the longest single update: its own CPU time while the
// table grows, its wall time (with any wait for the lock) beside the build;
// over_1ms, how many took longer than a millisecond; copy_cpu_ms and
// prune_cpu_ms, the CPU time of the build's whole copy and prune, each done in
// many short holds of the lock (the capture thread's longest wait beside them is
// longest_us). On a loaded machine a thread that loses its core for a while
// shows in the wall times as well; BM_FloorAt gives the machine's own floor.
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

// CPU time of the calling thread: unlike the wall clock, it does not count the
// time the thread waits for a core on a loaded machine.
Clock::duration thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// One frame's update: the lock, the counters of its flow, the lock released.
// `cpu`: the frame's own CPU time (a growth's work), else its wall time (with
// any wait for the lock).
void count_frame(skd::Locked<skd::FlowTable>& flows, std::uint32_t n, Longest& longest, bool cpu) {
    const auto start = cpu ? thread_cpu() : Clock::now().time_since_epoch();
    {
        auto table = flows.lock();
        table->counters(numbered_key(n)).in += 100;
    }
    longest.note((cpu ? thread_cpu() : Clock::now().time_since_epoch()) - start);
}

void BM_GrowTo(benchmark::State& state) {
    const auto flows_wanted = static_cast<std::uint32_t>(state.range(0));
    Longest longest;
    for (auto _ : state) {
        skd::Locked<skd::FlowTable> flows;
        for (std::uint32_t n = 0; n < flows_wanted; ++n) count_frame(flows, n, longest, true);
    }
    longest.report(state);
}
BENCHMARK(BM_GrowTo)->ArgNames({"flows"})->Arg(100000)->Arg(300000)->Iterations(3)->Unit(
    benchmark::kMillisecond);

// Growth as a scan would bring it, 50k new flows a second, beside the
// connection build's copy every two seconds (the publisher's pause), which also
// makes the next growth's array ready: the frames' own CPU, as in BM_GrowTo.
void BM_GrowBesideBuild(benchmark::State& state) {
    const auto flows_wanted = static_cast<std::uint32_t>(state.range(0));
    Longest longest;
    for (auto _ : state) {
        skd::Locked<skd::FlowTable> flows;
        std::atomic<bool> done{false};
        std::thread build([&] {
            for (auto next = Clock::now(); !done.load();) {
                next += std::chrono::seconds(2);
                (void)skd::copy_flow_counters(flows);
                while (!done.load() && Clock::now() < next)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        auto due = Clock::now();
        for (std::uint32_t n = 0; n < flows_wanted; ++n) {
            due += std::chrono::microseconds(20);
            std::this_thread::sleep_until(due);
            count_frame(flows, n, longest, true);
        }
        done = true;
        build.join();
    }
    longest.report(state);
}
BENCHMARK(BM_GrowBesideBuild)->ArgNames({"flows"})->Arg(300000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same updates on a table already grown to its size: no growth, no new page.
// Its figures are the machine's floor: on a loaded (or virtual) machine a frame
// is charged for interrupts and lost cycles that have nothing to do with the table.
void BM_FloorAt(benchmark::State& state) {
    const auto flows_wanted = static_cast<std::uint32_t>(state.range(0));
    Longest longest;
    skd::Locked<skd::FlowTable> flows;
    for (std::uint32_t n = 0; n < flows_wanted; ++n) flows.lock()->counters(numbered_key(n));
    while (flows.lock()->move_some(std::size_t(1) << 16)) {
    }
    for (auto _ : state)
        for (std::uint32_t n = 0; n < flows_wanted; ++n) count_frame(flows, n, longest, true);
    longest.report(state);
}
BENCHMARK(BM_FloorAt)
    ->ArgNames({"flows"})
    ->Arg(100000)
    ->Arg(300000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A build's copy (as the connection build takes it) and prune of every flow,
// beside a capture thread that keeps counting frames of the same flows.
void BM_BuildBesideCapture(benchmark::State& state) {
    const auto flow_count = static_cast<std::uint32_t>(state.range(0));
    Longest longest;
    double copy_s = 0, prune_s = 0;
    for (auto _ : state) {
        skd::Locked<skd::FlowTable> flows;
        for (std::uint32_t n = 0; n < flow_count; ++n) flows.lock()->counters(numbered_key(n));
        std::atomic<bool> done{false};
        // Frames paced at 250k a second, as a busy capture would hand them over.
        std::thread capture([&] {
            auto due = Clock::now();
            for (std::uint32_t n = 0; !done.load(std::memory_order_relaxed); n = (n + 7919) % flow_count) {
                due += std::chrono::microseconds(4);
                while (Clock::now() < due) {
                }
                count_frame(flows, n, longest, false);
            }
        });
        const auto copy_start = thread_cpu();
        const skd::FlowCounterCopy live = skd::copy_flow_counters(flows);
        copy_s = std::max(copy_s, std::chrono::duration<double>(thread_cpu() - copy_start).count());
        std::vector<std::string> texts;
        texts.reserve(live.size());
        std::vector<skd::CopiedFlow> copied;
        for (const auto& [key, counters] : live) texts.push_back(skd::flow_key_text(key));
        for (std::size_t i = 0; i < live.size(); ++i) copied.push_back({live[i].first, texts[i]});
        const skd::IdIndex listed{std::vector<skd::Connection>{}};
        const auto prune_start = thread_cpu();
        skd::prune_flow_bytes(flows, copied, listed);
        prune_s = std::max(prune_s, std::chrono::duration<double>(thread_cpu() - prune_start).count());
        done = true;
        capture.join();
    }
    longest.report(state);
    state.counters["copy_cpu_ms"] = copy_s * 1e3;
    state.counters["prune_cpu_ms"] = prune_s * 1e3;
}
BENCHMARK(BM_BuildBesideCapture)
    ->ArgNames({"flows"})
    ->Arg(100000)
    ->Arg(300000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
