#pragma once
// The Linux form of user data protection: AES-256-GCM under a random per-user
// master key kept in a 0600 file in the user's data folder, with the user id
// and the machine id as associated data, so the sealed bytes of another user or
// another machine fail authentication even when the key file travels along.
//
// Sealed layout: version byte 0x01, 12-byte nonce, ciphertext, 16-byte tag.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace skd::platform {

struct ProtectionScope {
    std::filesystem::path key_file;  // the master key: 32 random bytes
    std::string user_id;
    std::string machine_id;
};

// Key file under XDG_DATA_HOME (or ~/.local/share), the real user id and
// /etc/machine-id (or /var/lib/dbus/machine-id).
Result<ProtectionScope> current_protection_scope();

// Creates the key file (and its 0700 folder) when it does not exist yet.
Result<std::string> seal_in_scope(const ProtectionScope& scope, std::string_view plain);

// Never creates a key file: without one nothing can be opened.
Result<std::string> open_in_scope(const ProtectionScope& scope, std::string_view sealed);

}  // namespace skd::platform
