#pragma once
// The user's well-known folders. Empty answers mean the folder cannot be resolved.
#include <filesystem>
#include <optional>

namespace skd::platform {

// The Downloads folder: XDG_DOWNLOAD_DIR (also from ~/.config/user-dirs.dirs),
// else ~/Downloads. Nothing when no home folder is known.
std::optional<std::filesystem::path> downloads_folder();

// The user's temporary folder: TMPDIR, else /tmp.
std::filesystem::path temp_folder();

// The roaming application-data folder: XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> app_data_folder();

}  // namespace skd::platform
