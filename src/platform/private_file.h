#pragma once
// Files in shared folders (the temporary folder) that no other user may plant,
// read or change.
#include <filesystem>
#include <string>
#include <string_view>

namespace skd::platform {

// Replaces whatever is at `path` by a new file holding `bytes`, readable and
// writable by the current user only. A link planted at `path` is removed, never
// followed; if another user's entry cannot be removed, or one appears again
// before the file is created, the write fails. `error` receives the reason.
bool write_private_file(const std::filesystem::path& path, std::string_view bytes, std::string* error);

// Removes the entry at `path` itself (a link, not its target). Failures are ignored.
void remove_file_quietly(const std::filesystem::path& path);

}  // namespace skd::platform
