// Costs on the connection publisher's thread: hashing executables, reading a
// file-reputation report, and asking the geolocation limiter at its fullest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "intel/geoip.h"
#include "intel/virustotal.h"
#include "util/strict_json.h"

namespace {

void BM_HashFile(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    // The size in the name gives the two registered sizes separate files.
    const auto path = std::filesystem::temp_directory_path() / ("skd-bench-hash-" + std::to_string(size));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first hash reads it.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(skd::hash_file(path.string()));
    // Bytes per run times runs turns the timing into throughput, so the 1 MiB and 32 MiB results
    // can be compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    std::filesystem::remove(path);
}
BENCHMARK(BM_HashFile)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

// A report shaped like the service's: 70 engine verdicts beside the statistics.
std::string vt_report() {
    std::string engines;
    for (int i = 0; i < 70; ++i) {
        // The comma goes before each entry except the first, so the list has no trailing comma,
        // which JSON forbids.
        if (i) engines += ",";
        engines +=
            "\"Engine" + std::to_string(i) +
            R"(":{"category":"undetected","engine_name":"Engine","engine_version":"1.2.3.4","result":null,"method":"blacklist","engine_update":"20240101"})";
    }
    return R"({"data":{"id":"abc","type":"file","attributes":{"last_analysis_results":{)" + engines +
           R"(},"last_analysis_stats":{"malicious":1,"suspicious":0,"undetected":69,"harmless":0,"timeout":0},"names":["a.exe","b.exe"],"size":123456}}})";
}

void BM_ParseVtReport(benchmark::State& state) {
    // Built once outside the timed loop, so only parsing is measured.
    const std::string body = vt_report();
    for (auto _ : state) benchmark::DoNotOptimize(skd::strict_json::parse_document(body));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseVtReport);

// 49,000 calls in the window, one leaving and one arriving per question.
void BM_GeoLimiterSlidingFullWindow(benchmark::State& state) {
    skd::GeoRateLimiter limiter;
    skd::MonoTime now{};
    // Division of whole seconds drops the fraction: 2,592,000 / 48,999 gives a step of 52 seconds.
    const auto step = std::chrono::seconds(2'592'000) / 48'999;
    for (int i = 0; i < 48'999; ++i) {
        limiter.call_times.push_back(now);
        now += step;
    }
    for (auto _ : state) {
        // Time is simulated by adding the step, so the window slides equally per iteration however
        // fast the loop runs.
        now += step;
        benchmark::DoNotOptimize(limiter.allow(now));
        // Appended whatever the answer was; times only increase, so the entries stay ordered
        // oldest first.
        limiter.call_times.push_back(now);
    }
}
BENCHMARK(BM_GeoLimiterSlidingFullWindow);

}  // namespace
