/*
 * Seals the VirusTotal key for the user and encodes it as Base64 for the store; loading reverses
 * both steps and puts the key into the state, which stays unchanged when no key is found.
 */
#include "commands/stored_key.h"

#include "platform/data_protection.h"
#include "shell/settings_store.h"
#include "util/base64.h"
#include "util/unicode.h"

namespace skd {

Result<std::string> protect_vt_key(std::string_view key) {
    auto sealed = platform::protect_for_user(key);
    if (!sealed) return Failure{sealed.error()};
    return base64_encode(sealed.value());
}

std::optional<std::string> key_from_stored_value(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    if (auto sealed = base64_decode(text)) {
        if (auto plain = platform::unprotect_for_user(*sealed)) {
            if (plain.value().empty() || !is_valid_utf8(plain.value())) return std::nullopt;
            return plain.value();
        }
    }
    // Text that is not Base64 or cannot be unprotected is itself taken as the key, while an
    // unprotected value that is empty or not UTF-8 gives none.
    return text;
}

void load_stored_vt_key(StoreRegistry& stores, AppState& state) {
    auto store = stores.open(kSecretsStoreFile);
    if (!store) return;
    auto value = store.value()->get(kVtApiKeyEntry);
    if (!value) return;
    if (auto key = key_from_stored_value(*value)) state.vt_api_key.set(std::move(key));
}

}  // namespace skd
