#pragma once
// Capture adapters and the capture thread. Log target: skelvardune_lib::capture::npcap.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"

namespace skd {

// libpcap's device list in its order; empty (and one error line) on failure.
std::vector<CaptureAdapter> get_adapters();

// Told once whether the adapter opened: nothing, or the open's error text.
using OpenReport = std::function<void(std::optional<std::string> error)>;

// Body of the capture thread: opens the adapter, tells `opened`, then reads
// frames until `stop` is set or the capture fails. `state` is the managed state
// reached through the application handle.
void capture_loop(std::string adapter, bool promisc, std::shared_ptr<AppState> state, StopFlag stop,
                  OpenReport opened = {});

}  // namespace skd
