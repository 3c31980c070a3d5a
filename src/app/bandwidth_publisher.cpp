/*
 * Sends the page the shared byte totals as one compact JSON object per cycle; the endless loop
 * takes its sleep from the caller, and the thread body passes the real one.
 */
#include <nlohmann/json.hpp>
#include <thread>

#include "app/publishers.h"
#include "state/json_forms.h"

namespace skd {

void sleep_for_real(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void publish_bandwidth(const AppHandle& app) {
    AppState& state = app.state();
    // Two separate loads: the pair is not read as one.
    nlohmann::json totals = nlohmann::json::object();
    totals["bytesIn"] = state.bytes_in.load();
    totals["bytesOut"] = state.bytes_out.load();
    if (app.emit) (void)app.emit(std::string(kBandwidthUpdated), dump_compact(totals));
}

void bandwidth_publisher_loop(const AppHandle& app, const Sleeper& sleep) {
    for (;;) {
        publish_bandwidth(app);
        // The pause starts after the emission, so a cycle lasts the period plus the time the
        // emission took.
        sleep(kBandwidthPeriod);
    }
}

void bandwidth_publisher(AppHandle app) { bandwidth_publisher_loop(app, sleep_for_real); }

}  // namespace skd
