#pragma once
// The capture thread's body with its outside world passed in; capture_loop runs
// it with the system's sources.
#include <string>

#include "capture/udp_owner.h"
#include "state/app_state.h"

namespace skd {

inline constexpr int kSnapshotLength = 65535;
inline constexpr int kReadTimeoutMs = 500;
// The thread's copy of the adapter's addresses is refreshed after this many frames.
inline constexpr int kLocalAddressRefreshFrames = 4096;

void run_capture(const std::string& adapter, bool promisc, AppState& state, const StopFlag& stop,
                 const ProcessSources& sources);

}  // namespace skd
