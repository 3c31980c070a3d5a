#pragma once
// The file-reputation key at rest: the entry "vt_api_key" of the store
// "secrets.json", holding the key protected for the current user as Base64
// text. Plain keys written there by earlier versions are still read.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "util/result.h"

namespace skd {

class StoreRegistry;

inline constexpr const char* kSecretsStoreFile = "secrets.json";
inline constexpr const char* kVtApiKeyEntry = "vt_api_key";

// The protected form of `key`; fails with the data protection's text.
Result<std::string> protect_vt_key(std::string_view key);

// The key that a stored value stands for: a non-empty text, unprotected when it
// is in the protected form (ignored when that gives no UTF-8 text), else the
// text itself, untrimmed. Anything else stands for no key.
std::optional<std::string> key_from_stored_value(const nlohmann::json& value);

// Start-up: loads the stored key into `state.vt_api_key`. Every failure leaves
// the key absent and is not reported.
void load_stored_vt_key(StoreRegistry& stores, AppState& state);

}  // namespace skd
