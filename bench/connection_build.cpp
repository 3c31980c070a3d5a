// One connection build over 5,000 rows with warm caches: every process, host
// name, geolocation, hash and file-reputation result is already cached, so the
// figure is the build's own work (copies, record fill, real threat rules, pruning)
// without any outside look-up. Prints ms per build and heap allocations per build.
#include "connection_build/connection_build.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "analysis/process.h"
#include "analysis/threat.h"
#include "state/flow_key.h"

// The replaced operator new below hands out malloc memory; GCC does not see the
// replacement when it inlines a delete and warns of a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Times build_connections against a prepared world and counts the heap allocations it makes. The
// replaced global operator new feeds this counter, which the benchmark reads before and after its
// loop. WarmWorld supplies the table rows, fills the caches in the shared state and hands out
// dependencies that point back into itself; those standing for slow look-ups return nothing useful
// and count their calls. Cache keys and look-up keys come from the same small helpers, so they
// have to change together.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    // Relaxed order is enough, since the counter is a plain total that no other data depends on.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for size 0, while operator new must return a usable pointer, so 0
    // becomes 1.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form is replaced as well, because memory from malloc must go back through free
// whichever form a delete expression picks.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace skd;

constexpr int kTcpRows = 4000;
constexpr int kUdpRows = 1000;
// Fewer remotes than TCP rows, so addresses repeat: rows 0 and 2500 share one.
constexpr int kRemotes = 2500;
constexpr int kProcesses = 200;

const char* const kNames[] = {"chrome.exe", "firefox.exe", "svchost.exe", "updater.exe",
                              "game.exe",   "Spotify.exe", "agent",       "python3.exe"};
const char* const kOrgs[] = {"Google LLC", "Hetzner Online GmbH", "Amazon.com, Inc.", "Example VPS Ltd",
                             "Cloudflare, Inc."};
const std::uint16_t kPorts[] = {443, 80, 8443, 4444, 5228, 22, 8081};

// The last octet stays within 1 to 250: i = 2499 gives 203.0.9.250.
std::string remote(int i) { return "203.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }
// The captured flow from 192.168.1.20 to remote(i).
PackedFlowKey flow_to(int i, std::uint16_t local_port, std::uint16_t remote_port, std::uint8_t protocol) {
    PackedFlowKey key;
    key.local_address = {192, 168, 1, 20};
    // Must follow the same arithmetic as remote(), or the counters would belong to addresses that
    // the TCP rows do not have.
    key.remote_address = {203, 0, static_cast<std::uint8_t>(i / 250), static_cast<std::uint8_t>(i % 250 + 1)};
    key.local_port = local_port;
    key.remote_port = remote_port;
    key.protocol = protocol;
    return key;
}
std::string exe(int pid) { return "/opt/app" + std::to_string(pid) + "/bin"; }
// The file each process runs: one of its own per executable.
ImageKey image(std::uint32_t pid) {
    // The pid is part of the identity, so no two processes share a key. warm_caches and the
    // image_key dependency both use this function, which is what lets the cached hash be found.
    return ImageKey{exe(static_cast<int>(pid)), platform::FileIdentity{1, pid, 4096, 1, 1}};
}
// 56 letters and 8 digits make 64 characters; pid 1000 ends in 10001000.
std::string hash(int pid) { return std::string(56, 'a') + std::to_string(10000000 + pid); }

struct WarmWorld {
    std::shared_ptr<AppState> state = create_app_state();
    std::vector<TcpRow> tcp_rows;
    UdpOwnerMap owners;
    MonoTime now = MonoClock::now();
    // Counts calls to the stubbed look-ups; a value above zero means that a build asked for
    // something beyond the caches.
    std::uint64_t outside_calls = 0;

    WarmWorld() {
        for (int i = 0; i < kTcpRows; ++i) {
            auto pid = static_cast<std::uint32_t>(1000 + i % kProcesses);
            tcp_rows.push_back(TcpRow{"TCP", "192.168.1.20", remote(i % kRemotes), "ESTABLISHED", pid,
                                      static_cast<std::uint16_t>(20000 + i), kPorts[i % 7]});
        }
        // The lock is held until the constructor ends, covering both the TCP and the UDP loop.
        auto flows = state->flow_bytes.lock();
        for (int i = 0; i < kTcpRows; ++i) {
            const TcpRow& r = tcp_rows[static_cast<std::size_t>(i)];
            // Local port 20000 leaves remainder 1 when divided by 7, giving counters of 21000 and
            // 5000.
            flows->counters(flow_to(i % kRemotes, r.local_port, r.remote_port, 6)) =
                FlowCounters{1000u + r.local_port, 3000u + (r.local_port % 7u) * 2000u};
        }
        for (int i = 0; i < kUdpRows; ++i) {
            auto port = static_cast<std::uint16_t>(50000 + i);
            owners[port] = static_cast<std::uint32_t>(1000 + i % kProcesses);
            // 7 and 2500 share no factor, so the 1000 UDP flows go to 1000 different remotes.
            flows->counters(flow_to((i * 7) % kRemotes, port, 443, 17)) = FlowCounters{5000, 900};
        }
    }

    void warm_caches() {
        state->geo_enabled.set(true);
        state->vt_api_key.set(std::string("key"));
        for (int i = 0; i < kRemotes; ++i) {
            state->host_names.lock()->put(remote(i), "host" + std::to_string(i) + ".example.net");
            std::string org = kOrgs[i % 5];
            state->geo_cache.lock()->put(remote(i), GeoInfo{"DE", org, "AS" + std::to_string(i), org});
        }
        for (int p = 0; p < kProcesses; ++p) {
            auto pid = static_cast<std::uint32_t>(1000 + p);
            ProcessInfo info{kNames[p % 8], exe(pid), std::string("Example Software Inc."), pid, true, true};
            state->processes.lock()->emplace(pid, info);
            // The same fixed instant that mono_now returns, so by that clock the stamps do not age
            // between builds.
            state->process_stamps.lock()->emplace(pid, now);
            state->hash_cache.lock()->put(image(pid), hash(pid));
            // Every ninth process is marked malicious, 23 of the 200.
            state->vt_cache.lock()->put(hash(pid),
                                        VtResult{hash(pid), p % 9 == 0 ? "malicious" : "clean", 1, 70});
        }
    }

    // The lambdas capture this, so the world must outlive the returned deps and must not be moved.
    BuildDeps deps() {
        BuildDeps d;
        // Returns a copy of the rows, whose allocations count towards allocs_per_build.
        d.tcp_table_snapshot = [this] { return tcp_rows; };
        d.udp_port_owners = [this] { return owners; };
        d.process_info = [this](std::uint32_t) -> std::optional<ProcessInfo> {
            ++outside_calls;
            return std::nullopt;
        };
        d.is_known_process = [](std::string_view name) { return is_known_process(name); };
        d.process_icon = [](std::string_view name) { return process_icon(name); };
        d.check_signatures = [this](const std::vector<SigTarget>&) {
            ++outside_calls;
            return std::vector<SigResult>{};
        };
        // The real rules run here and in threat_score, so their cost is part of the figure.
        d.compute_flags = [](const Connection& c) { return compute_flags(c); };
        d.threat_score = [](const Connection& c) { return threat_score(c); };
        d.geo_lookup_batch = [this](const std::vector<std::string>&, GeoRateLimiter&) {
            ++outside_calls;
            return GeoAnswers{};
        };
        d.image_key = [](std::uint32_t pid, const std::string&) -> std::optional<ImageKey> {
            return image(pid);
        };
        d.hash_executable = [this](std::uint32_t, const ImageKey&) -> std::optional<std::string> {
            ++outside_calls;
            return std::nullopt;
        };
        d.vt_lookup = [this](const std::string& h, const std::string&) {
            ++outside_calls;
            return VtResult{h, "error", 0, 0};
        };
        d.mono_now = [this] { return now; };
        d.wall_now = [] { return WallClock::now(); };
        return d;
    }
};

void BM_BuildFiveThousandRowsWarm(benchmark::State& bench) {
    WarmWorld world;
    world.warm_caches();
    BuildDeps deps = world.deps();
    build_connections(*world.state, deps);  // the previous list exists from here on
    // Read after the set-up and the first build, which keeps their allocations out of the average.
    std::uint64_t allocations_before = g_allocations.load();
    for (auto _ : bench) build_connections(*world.state, deps);
    auto builds = static_cast<double>(bench.iterations());
    // Taken from the resulting list, so it shows how many rows the build really kept.
    bench.counters["rows"] = static_cast<double>(world.state->connections.lock()->size());
    bench.counters["allocs_per_build"] =
        static_cast<double>(g_allocations.load() - allocations_before) / builds;
    // Not reset before the loop, so it includes calls made by the first, untimed build.
    bench.counters["outside_calls"] = static_cast<double>(world.outside_calls);
}
BENCHMARK(BM_BuildFiveThousandRowsWarm)->Unit(benchmark::kMillisecond);

}  // namespace
