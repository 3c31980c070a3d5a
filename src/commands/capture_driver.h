#pragma once
// What the capture commands need from the capture subsystem: the adapter list and
// the body of the capture thread. Production uses libpcap (capture_driver.cpp);
// tests hand in their own.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "shell/app_handle.h"
#include "state/app_state.h"
#include "util/result.h"

namespace skd {

struct CaptureDriver {
    std::function<std::vector<CaptureAdapter>()> list_adapters;
    std::function<void(std::string adapter, bool promisc, std::shared_ptr<AppState> state, StopFlag stop,
                       OpenReport opened)>
        run;
    // Why this user cannot capture at all (a sentence for the page); none: they may try.
    std::function<std::optional<std::string>()> refusal = [] { return std::nullopt; };
};

CaptureDriver libpcap_capture_driver();

// `start_capture` with the given driver: answers once the capture thread has
// opened the adapter, or with the open's error text when it could not.
Result<std::string> start_capture_with(const CaptureDriver& driver, const std::string& adapter,
                                       std::optional<bool> promisc, AppState& state, const AppHandle& handle);

}  // namespace skd
