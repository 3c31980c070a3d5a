#pragma once
// Files in shared folders (the temporary folder) that no other user may plant,
// read or change.
#include <filesystem>
#include <optional>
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

// Makes a new folder in `parent` that only the current user may enter (0700),
// under `prefix` and a random suffix. The name is new, never an entry that was
// already there, so no other user can claim it or plant files in it first.
// Nothing on failure, with the reason in `error`.
std::optional<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                           std::string_view prefix, std::string* error);

// Removes an empty folder. Failures are ignored.
void remove_folder_quietly(const std::filesystem::path& path);

}  // namespace skd::platform
