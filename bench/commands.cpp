// Export runs on the main thread, which serves nothing else meanwhile: the cost
// of building the files for a full DNS log (5000 entries) and a large connection
// list; and the cost of sealing and opening the key, paid once per key change
// and once at start-up.
#include <benchmark/benchmark.h>

#include "commands/export_format.h"
#include "platform/linux/user_data_protection.h"

namespace {

// Builds synthetic connections and DNS entries, then times turning them into CSV and JSON; a
// separate benchmark times a seal and open round trip for a key. The lists are made before the
// timed loops, so their construction is not in the figures.
std::vector<skd::Connection> connections(std::size_t n) {
    std::vector<skd::Connection> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& c = out[i];
        c.id = "192.0.2.10:" + std::to_string(40000 + i) + "->198.51.100.7:443/TCP";
        c.proto = "TCP";
        c.localIp = "192.0.2.10";
        c.ip = "198.51.100.7";
        // The comma makes the field one that CSV has to quote.
        c.hostname = "host-" + std::to_string(i) + ".example, with comma";
        c.process = "chrome.exe";
        c.country = c.org = c.asn = c.signer = c.vtStatus = skd::kEmDash;
        c.flags = {"unknown-process", "non-standard-port"};
        c.state = "ESTABLISHED";
        c.firstSeen = c.lastSeen = "10:00:00";
    }
    return out;
}

std::vector<skd::DnsEntry> dns_log(std::size_t n) {
    std::vector<skd::DnsEntry> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Positional initialisation: the values must stay in the order in which DnsEntry declares
        // its fields.
        out[i] = {"dns-1-" + std::to_string(i),
                  "10:00:00",
                  "name" + std::to_string(i) + ".example",
                  "A",
                  {"93.184.216.34", "93.184.216.35"},
                  "93.184.216.34",
                  300,
                  "firefox.exe",
                  1234,
                  false};
    }
    return out;
}

void BM_ExportCsv(benchmark::State& state) {
    const auto c = connections(static_cast<std::size_t>(state.range(0)));
    // The log size is fixed, so the benchmark argument varies the connection count alone.
    const auto d = dns_log(5000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(skd::connections_csv(c));
        benchmark::DoNotOptimize(skd::dns_csv(d));
    }
}
BENCHMARK(BM_ExportCsv)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ExportJson(benchmark::State& state) {
    const auto c = connections(static_cast<std::size_t>(state.range(0)));
    const auto d = dns_log(5000);
    for (auto _ : state) benchmark::DoNotOptimize(skd::export_json(c, d, "2026-01-01T00:00:00+00:00"));
}
BENCHMARK(BM_ExportJson)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SealAndOpenKey(benchmark::State& state) {
    const std::string folder =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/skd-bench-key";
    const skd::platform::ProtectionScope scope{folder + "/master.key", "1000", "bench-machine"};
    const std::string key(64, 'a');
    // Each pass seals afresh and opens that result, so the figure is the sum of both steps.
    for (auto _ : state) {
        auto sealed = skd::platform::seal_in_scope(scope, key);
        benchmark::DoNotOptimize(skd::platform::open_in_scope(scope, sealed.value()));
    }
    // Runs after the loop, so the clean-up is not timed.
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SealAndOpenKey)->Unit(benchmark::kMicrosecond);

}  // namespace
