#pragma once
// The application's command handlers, called by their routes with their
// parameters in declared order, on the queue their row names
// (commands/command_rows.h). A Result carries the failure sentence the page
// shows unchanged.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "state/app_state.h"
#include "util/result.h"

namespace skd {

// Capture and status (get_adapters: capture/capture.h)
std::vector<Connection> get_connections(AppState& state);
std::vector<DnsEntry> get_dns_log(AppState& state);
Result<std::string> start_capture(const std::string& adapter, std::optional<bool> promisc, AppState& state,
                                  const AppHandle& handle);
Result<std::string> stop_capture(AppState& state);
nlohmann::json get_app_status(AppState& state);  // generic object: keys in byte order
nlohmann::json get_bandwidth(AppState& state);

// Settings and key
Result<std::string> set_vt_api_key(const std::string& key, const AppHandle& app, AppState& state);
nlohmann::json get_vt_api_key(AppState& state);
void set_geo_enabled(bool enabled, AppState& state);
void set_notifications_enabled(bool enabled, AppState& state);
void set_trusted_processes(const std::vector<std::string>& processes, AppState& state);

// On-demand scan and export
Result<nlohmann::json> scan_vt(std::uint32_t pid, AppState& state);
Result<std::string> export_data(const std::string& format, const AppHandle& app, AppState& state);

}  // namespace skd
