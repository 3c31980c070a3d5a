// The dispatcher's production handlers: the command handlers of the commands
// module and the adapter list of the capture module.
#include "capture/capture.h"
#include "commands/dispatch.h"
#include "commands/handlers.h"

namespace skd {

const CommandTable& application_commands() {
    static const CommandTable table = command_table({
        get_connections,
        get_dns_log,
        get_adapters,
        start_capture,
        stop_capture,
        get_app_status,
        get_bandwidth,
        set_vt_api_key,
        get_vt_api_key,
        scan_vt,
        set_geo_enabled,
        set_notifications_enabled,
        set_trusted_processes,
        export_data,
    });
    return table;
}

}  // namespace skd
