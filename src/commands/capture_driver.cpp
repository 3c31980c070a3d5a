#include "commands/capture_driver.h"

#include "capture/capture.h"
#include "commands/handlers.h"

namespace skd {

CaptureDriver libpcap_capture_driver() { return CaptureDriver{&get_adapters, &capture_loop}; }

Result<std::string> start_capture(const std::string& adapter, std::optional<bool> promisc, AppState& state,
                                  const AppHandle& handle) {
    return start_capture_with(libpcap_capture_driver(), adapter, promisc, state, handle);
}

}  // namespace skd
