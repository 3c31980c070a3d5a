#include <algorithm>
#include <future>

#include "commands/capture_driver.h"
#include "commands/handlers.h"
#include "util/fatal.h"

namespace skd {

std::vector<Connection> get_connections(AppState& state) { return state.connections.copy(); }

std::vector<DnsEntry> get_dns_log(AppState& state) {
    auto log = state.dns_log.lock();
    return std::vector<DnsEntry>(log->begin(), log->end());
}

Result<std::string> start_capture_with(const CaptureDriver& driver, const std::string& adapter,
                                       std::optional<bool> promisc, AppState& state,
                                       const AppHandle& handle) {
    const auto adapters = driver.list_adapters();
    bool known =
        std::any_of(adapters.begin(), adapters.end(), [&](const auto& a) { return a.name == adapter; });
    if (!known) return Failure{"Unknown adapter: " + adapter};
    // Said here, where the page shows it, rather than by a capture thread that
    // would end at once after "Capture started".
    if (auto refused = driver.refusal()) return Failure{*refused};

    // Each capture gets a flag of its own, handed over under the lock of
    // `capturing`: a stopped thread keeps its set flag, so a start right after a
    // stop never revives it, and only the newest thread may clear `capturing`.
    StopFlag stop = std::make_shared<std::atomic<bool>>(false);
    {
        auto capturing = state.capturing.lock();
        if (*capturing) return Failure{"Capture already running"};
        state.stop_flag = stop;
        *capturing = true;
    }
    // The answer waits for the open: a capture that cannot start (no capture
    // rights, an adapter gone since the list was read) answers the reason, and
    // by then `capturing` is false again.
    auto outcome = std::make_shared<std::promise<std::optional<std::string>>>();
    std::future<std::optional<std::string>> opened = outcome->get_future();
    spawn_detached("capture", [run = driver.run, adapter, on = promisc.value_or(false),
                               managed = handle.managed_state, stop, outcome] {
        if (!managed) fatal_error("state not managed");
        run(adapter, on, managed, stop,
            [outcome](std::optional<std::string> error) { outcome->set_value(std::move(error)); });
    });
    try {
        if (auto error = opened.get()) return Failure{*error};
    } catch (const std::future_error&) {
        // The thread ended without a word (it failed before the open).
        return Failure{"Capture ended before " + adapter + " was opened"};
    }
    return "Capture started on " + adapter;
}

Result<std::string> stop_capture(AppState& state) {
    auto capturing = state.capturing.lock();
    if (!*capturing) return Failure{"No capture running"};
    state.stop_flag->store(true, std::memory_order_release);
    *capturing = false;
    return std::string("Capture stopped");
}

nlohmann::json get_app_status(AppState& state) {
    const bool capturing = state.capturing.copy();
    const std::size_t connections = state.connections.lock()->size();
    const std::size_t dns_entries = state.dns_log.lock()->size();
    return nlohmann::json{
        {"capturing", capturing}, {"connectionCount", connections}, {"dnsLogCount", dns_entries}};
}

nlohmann::json get_bandwidth(AppState& state) {
    return nlohmann::json{{"bytesIn", state.bytes_in.load()}, {"bytesOut", state.bytes_out.load()}};
}

}  // namespace skd
