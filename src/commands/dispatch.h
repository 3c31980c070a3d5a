#pragma once
// The application's fourteen commands: name -> handler, arguments decoded from
// the request in the handler's declared order, answer sent back exactly once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"
#include "state/app_state.h"
#include "util/result.h"

namespace skd {

struct CommandRequest {
    std::string name;
    nlohmann::json payload = nlohmann::json::object();  // the argument object
    bool bytes_payload = false;                          // raw bytes were sent instead
};

// Resolve with `text` as JSON, or reject with `text` as the error sentence.
struct CommandAnswer {
    bool ok = true;
    std::string text;

    bool operator==(const CommandAnswer&) const = default;
};

using Responder = std::function<void(CommandAnswer)>;

// The handlers the dispatcher calls. Production wiring: application_command_handlers
// (dispatch_wiring.cpp); tests put recorders in their place.
struct CommandHandlers {
    std::function<std::vector<Connection>(AppState&)> get_connections;
    std::function<std::vector<DnsEntry>(AppState&)> get_dns_log;
    std::function<std::vector<CaptureAdapter>()> get_adapters;
    std::function<Result<std::string>(const std::string&, std::optional<bool>, AppState&, const AppHandle&)>
        start_capture;
    std::function<Result<std::string>(AppState&)> stop_capture;
    std::function<nlohmann::json(AppState&)> get_app_status;
    std::function<nlohmann::json(AppState&)> get_bandwidth;
    std::function<Result<std::string>(const std::string&, const AppHandle&, AppState&)> set_vt_api_key;
    std::function<nlohmann::json(AppState&)> get_vt_api_key;
    std::function<Result<nlohmann::json>(std::uint32_t, AppState&)> scan_vt;
    std::function<void(bool, AppState&)> set_geo_enabled;
    std::function<void(bool, AppState&)> set_notifications_enabled;
    std::function<void(const std::vector<std::string>&, AppState&)> set_trusted_processes;
    std::function<Result<std::string>(const std::string&, const AppHandle&, AppState&)> export_data;
};

// The fourteen names, byte for byte.
const std::vector<std::string_view>& command_names();

// Answers the request through `respond` and returns true when its name is one of
// the fourteen; otherwise returns false and leaves it unanswered.
bool dispatch_command(const CommandHandlers& handlers, const CommandRequest& request, const AppHandle& app,
                      const Responder& respond);

// The same with the real handlers (dispatch_wiring.cpp).
const CommandHandlers& application_command_handlers();
bool dispatch_command(const CommandRequest& request, const AppHandle& app, const Responder& respond);

// The rejection for a name that is not a command: "Command {name} not found".
std::string command_not_found_text(std::string_view name);

}  // namespace skd
