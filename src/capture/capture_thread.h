#pragma once
// The capture thread's body with its outside world passed in; capture_loop runs
// it with the system's sources.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "capture/capture.h"
#include "capture/udp_owner.h"
#include "privileged/frame_ring.h"
#include "privileged/helper_client.h"
#include "privileged/live_open.h"
#include "state/app_state.h"
#include "util/result.h"

namespace skd {

// The thread's copy of the adapter's addresses is refreshed after this many frames.
inline constexpr int kLocalAddressRefreshFrames = 4096;

using FrameSink = std::function<void(std::span<const std::uint8_t> frame)>;

// One opened capture. `read` waits at most the read time-out and hands what came
// to `sink`, frame by frame, looking at `stop` before each; it answers the error
// text ("libpcap error: ...") when reading failed and the capture must end.
struct FrameSource {
    std::function<std::optional<std::string>(const StopFlag& stop, const FrameSink& sink)> read;
    const LinkType* link = &ethernet_link();  // what the opened capture's frames carry
};

// Opens a capture on an adapter, or answers the error text of the failure.
using CaptureOpener = std::function<Result<FrameSource>(const std::string& adapter, bool promisc)>;

// Frames read by libpcap in this process, one per read.
CaptureOpener libpcap_opener();
// Frames read by the capture helper at `program`, one batch per read.
CaptureOpener helper_capture_opener(std::filesystem::path program);
// The frame stream of a helper whose capture is open and whose frame ring is mapped.
FrameSource helper_frame_source(std::unique_ptr<privileged::HelperProcess> process, helper::RingReader ring,
                                const LinkType& link);

// Opens the adapter and tells `opened` (after clearing `capturing` when the open
// failed), then reads until stopped or failing.
void run_capture(const std::string& adapter, bool promisc, AppState& state, const StopFlag& stop,
                 const ProcessSources& sources, const CaptureOpener& open, const OpenReport& opened = {});

}  // namespace skd
