// Requests per second of the asset protocol: the page (decode, fresh nonces,
// policy) and the script bundle (the largest decode).
#include "shell/asset_protocol.h"

#include <benchmark/benchmark.h>

#include "shell/app_context.h"
#include "shell/embedded_assets.h"

namespace {

// Measures how fast serve_asset answers for the root page and for the script bundle. Both
// benchmarks go through serve, which shares one context across runs and reports requests and body
// bytes per second.
const skd::AppContext& context() {
    static const skd::AppContext ctx = skd::build_app_context(skd::embedded_asset_table());
    return ctx;
}

std::string bundle_uri() {
    // The middle of the key is not fixed here, so prefix and suffix pick the entry; the first
    // match wins.
    for (const skd::AssetEntry& e : skd::embedded_asset_table().entries)
        if (e.key.starts_with("/assets/index-") && e.key.ends_with(".js"))
            return "app://localhost" + std::string(e.key);
    return "";
}

void serve(benchmark::State& state, const std::string& uri) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The first call also builds the context, inside the timed loop.
        skd::AssetResponse r = skd::serve_asset(context(), uri);
        bytes += r.body.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ServePage(benchmark::State& state) { serve(state, "app://localhost/"); }
void BM_ServeBundle(benchmark::State& state) { serve(state, bundle_uri()); }

BENCHMARK(BM_ServePage);
BENCHMARK(BM_ServeBundle);

}  // namespace
