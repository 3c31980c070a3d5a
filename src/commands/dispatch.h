#pragma once
// The application's fourteen commands: name -> handler, arguments decoded from
// the request in the handler's declared order, answer sent back exactly once.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"
#include "shell/command_table.h"
#include "state/app_state.h"
#include "util/result.h"

namespace skd {

// The handlers the routes call. Production wiring: application_commands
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

// The fourteen routes: each decodes its arguments from the request in the
// handler's declared order, calls the handler and answers once.
CommandTable command_table(CommandHandlers handlers);

// The routes with the real handlers (dispatch_wiring.cpp): the table the shell is given.
const CommandTable& application_commands();

}  // namespace skd
