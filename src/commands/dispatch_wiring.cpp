// The dispatcher's production handlers: the command handlers of the commands
// module and the adapter list of the capture module.
#include "capture/capture.h"
#include "commands/handlers.h"
#include "commands/dispatch.h"

namespace skd {

const CommandHandlers& application_command_handlers() {
    static const CommandHandlers handlers{
        get_connections,   get_dns_log,   get_adapters,     start_capture,   stop_capture,
        get_app_status,    get_bandwidth, set_vt_api_key,   get_vt_api_key,  scan_vt,
        set_geo_enabled,   set_notifications_enabled,       set_trusted_processes,
        export_data,
    };
    return handlers;
}

bool dispatch_command(const CommandRequest& request, const AppHandle& app, const Responder& respond) {
    return dispatch_command(application_command_handlers(), request, app, respond);
}

}  // namespace skd
