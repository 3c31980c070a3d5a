/*
 * Scans the table in order, so when two routes share a name the earlier one answers and the later
 * never runs.
 */
#include "shell/command_table.h"

namespace skd {

bool dispatch_command(const CommandTable& table, const CommandRequest& request, const AppHandle& app,
                      const Responder& respond) {
    for (const CommandRoute& route : table) {
        if (route.name != request.name) continue;
        route.run(request, app, respond);
        return true;
    }
    return false;
}

}  // namespace skd
