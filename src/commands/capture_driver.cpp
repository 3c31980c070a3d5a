/*
 * Binds the real adapter list, capture loop and refusal check into a driver and starts captures
 * through it, so the checks and the thread start stay in start_capture_with.
 */
#include "commands/capture_driver.h"

#include "capture/capture.h"
#include "commands/handlers.h"
#include "privileged/helper_client.h"

namespace skd {

CaptureDriver libpcap_capture_driver() {
    return CaptureDriver{&get_adapters, &capture_loop, &privileged::capture_refusal};
}

Result<std::string> start_capture(const std::string& adapter, std::optional<bool> promisc, AppState& state,
                                  const AppHandle& handle) {
    return start_capture_with(libpcap_capture_driver(), adapter, promisc, state, handle);
}

}  // namespace skd
