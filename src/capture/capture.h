#pragma once
// Capture adapters and the capture thread. Log target: skelvardune_lib::capture::npcap.
#include <memory>
#include <string>
#include <vector>

#include "state/app_state.h"

namespace skd {

// libpcap's device list in its order; empty (and one error line) on failure.
std::vector<CaptureAdapter> get_adapters();

// Body of the capture thread: reads frames until `stop` is set or the capture fails.
// `state` is the managed state reached through the application handle.
void capture_loop(std::string adapter, bool promisc, std::shared_ptr<AppState> state, StopFlag stop);

}  // namespace skd
