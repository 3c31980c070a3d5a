#pragma once
// Commands that wait on the network, a child program or files do not run on the
// thread that runs the window: it would stop painting and answering for as long
// as they wait. They run one after another, in the order the page sent them, on
// a thread of their own; the page's promise is settled when each finishes.
#include <functional>
#include <string_view>

#include "shell/command_table.h"

namespace skd {

// scan_vt (hashing and the file-reputation look-up), export_data (writes the
// export files), set_vt_api_key (writes the settings store) and start_capture
// (waits for the adapter to open, which may start the capture helper).
bool is_slow_command(std::string_view name);

// Queues `job` behind the slow commands sent before it. Any thread.
void run_slow_command(std::function<void()> job);

// The same table with the slow commands' routes sent to that thread.
CommandTable queue_slow_commands(CommandTable table);

}  // namespace skd
