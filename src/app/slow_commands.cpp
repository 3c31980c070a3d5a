#include "app/slow_commands.h"

#include <algorithm>
#include <array>

#include "util/serial_worker.h"

namespace skd {

bool is_slow_command(std::string_view name) {
    static constexpr std::array<std::string_view, 3> kSlow = {"scan_vt", "export_data", "set_vt_api_key"};
    return std::find(kSlow.begin(), kSlow.end(), name) != kSlow.end();
}

void run_slow_command(std::function<void()> job) {
    static SerialWorker worker("commands");
    worker.post(std::move(job));
}

}  // namespace skd
