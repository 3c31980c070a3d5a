#include "app/slow_commands.h"

#include <algorithm>
#include <array>

#include "util/serial_worker.h"

namespace skd {

bool is_slow_command(std::string_view name) {
    static constexpr std::array<std::string_view, 4> kSlow = {"scan_vt", "export_data", "set_vt_api_key",
                                                              "start_capture"};
    return std::find(kSlow.begin(), kSlow.end(), name) != kSlow.end();
}

void run_slow_command(std::function<void()> job) {
    static SerialWorker worker("commands");
    worker.post(std::move(job));
}

CommandTable queue_slow_commands(CommandTable table) {
    for (auto& route : table) {
        if (!is_slow_command(route.name)) continue;
        route.run = [run = std::move(route.run)](const CommandRequest& request, const AppHandle& app,
                                                 const Responder& respond) {
            run_slow_command([run, request, app, respond] { run(request, app, respond); });
        };
    }
    return table;
}

}  // namespace skd
