#pragma once
// The setup hook: brings the native side to life once the window "main" exists.
#include <functional>
#include <memory>
#include <string>

#include "shell/app_handle.h"
#include "state/app_state.h"
#include "util/channel.h"
#include "util/result.h"

namespace skd {

class ShellApp;

// "Skelvardune — Network Monitor" LF "All systems monitored": 51 characters, 53 bytes.
inline constexpr const char* kTrayTooltip = "Skelvardune \u2014 Network Monitor\nAll systems monitored";

// The pieces the hook starts, each a plain function of its owner's module.
struct SetupParts {
    // Reads the stored file-reputation key into the state; silent on every failure.
    std::function<void(AppHandle& app, AppState& state)> load_stored_key;
    std::function<void(Receiver<std::string> addresses, std::shared_ptr<AppState> state)> resolver_worker;
    std::function<void(AppHandle app)> connection_publisher;
    std::function<void(AppHandle app)> bandwidth_publisher;
};

// In order: managed state, stored key, tray menu, tray icon, reverse-DNS
// channel, the three background threads. Returns the error of a failed tray
// menu or icon; a missing default icon or a thread that cannot be started is a
// fatal error.
Result<bool> setup(ShellApp& app, const SetupParts& parts);

}  // namespace skd
