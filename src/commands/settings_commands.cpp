/*
 * Applies the page's settings to the shared AppState. Only the API key also goes to the secrets
 * store, in protected form; the geo, notification and trusted-process setters here change the
 * running state alone. Reading the key back answers just whether one is present.
 */
#include <unordered_set>

#include "commands/handlers.h"
#include "commands/stored_key.h"
#include "shell/settings_store.h"
#include "util/unicode.h"

namespace skd {
namespace {

Result<std::shared_ptr<SettingsStore>> open_secrets(const AppHandle& app) {
    if (!app.stores) return Failure{"Cannot resolve the application data folder"};
    return app.stores->open(kSecretsStoreFile);
}

}  // namespace

// The key is never put into an answer or a failure text: failures carry only
// the store's or the data protection's own words.
Result<std::string> set_vt_api_key(const std::string& key, const AppHandle& app, AppState& state) {
    // Trimming comes before the choice below, so a key of white space alone clears the stored one,
    // as an empty key does.
    const std::string trimmed(trim_white_space(key));
    auto opened = open_secrets(app);
    if (!opened) return Failure{opened.error()};
    SettingsStore& store = *opened.value();

    if (!trimmed.empty()) {
        // Done before anything changes, so a failure here leaves both the state and the store as
        // they were.
        auto protected_form = protect_vt_key(trimmed);
        if (!protected_form) return Failure{protected_form.error()};
        state.vt_api_key.set(trimmed);
        store.set(kVtApiKeyEntry, protected_form.value());
        if (auto saved = store.save(); !saved) return Failure{saved.error()};
        return std::string("API key set");
    }
    state.vt_api_key.set(std::nullopt);
    store.remove(kVtApiKeyEntry);
    if (auto saved = store.save(); !saved) return Failure{saved.error()};
    return std::string("API key cleared");
}

nlohmann::json get_vt_api_key(AppState& state) {
    const bool present = state.vt_api_key.lock()->has_value();
    return nlohmann::json{{"keyPresent", present}};
}

void set_geo_enabled(bool enabled, AppState& state) { state.geo_enabled.set(enabled); }

void set_notifications_enabled(bool enabled, AppState& state) { state.notifications_enabled.set(enabled); }

void set_trusted_processes(const std::vector<std::string>& processes, AppState& state) {
    std::unordered_set<std::string> names;
    // Lower case makes App.exe and app.exe one entry; the new set then replaces the old one whole.
    for (const auto& name : processes) names.insert(to_lower_full(name));
    state.trusted_processes.set(std::move(names));
}

}  // namespace skd
