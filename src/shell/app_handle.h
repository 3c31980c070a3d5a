#pragma once
// The handle of the running application: what command handlers, the capture
// thread and the background loops reach through the shell. The shell fills it;
// tests fill it with their own recorders.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/fatal.h"

namespace skd {

struct AppState;
class StoreRegistry;  // shell/settings_store.h

struct AppHandle {
    // Managed state; empty until the setup hook registers it.
    std::shared_ptr<AppState> managed_state;
    // Emits a named event with a JSON text payload to every listener of the page.
    std::function<bool(const std::string& event, const std::string& json_payload)> emit;
    // Shows a desktop notification.
    std::function<bool(const std::string& title, const std::string& body)> notify;
    // The settings stores kept in the application-data folder of the identifier.
    std::shared_ptr<StoreRegistry> stores;
    // The user's Downloads folder; nothing when it cannot be resolved.
    std::function<std::optional<std::filesystem::path>()> downloads_folder;

    // Managed-state lookup: its absence is a fatal error of the calling thread.
    AppState& state() const {
        if (!managed_state) fatal_error("state not managed");
        return *managed_state;
    }
};

}  // namespace skd
