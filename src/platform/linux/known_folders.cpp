/*
 * Finds the user's download, temporary and application data folders from environment variables,
 * with fallbacks when these are unset or empty. Downloads come from XDG_DOWNLOAD_DIR, then
 * user-dirs.dirs, then the Downloads folder in the home folder. The paths are not checked for
 * existence, and a lookup that needs a home folder gives nullopt when none is found.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace skd::platform {
namespace {

// The password database is asked only when HOME is unset or empty.
std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" in ~/.config/user-dirs.dirs
std::optional<std::filesystem::path> download_dir_from_user_dirs(const std::filesystem::path& home) {
    std::filesystem::path config = env_value("XDG_CONFIG_HOME").value_or((home / ".config").string());
    std::ifstream file(config / "user-dirs.dirs");
    std::string line;
    const std::string prefix = "XDG_DOWNLOAD_DIR=\"";
    while (std::getline(file, line)) {
        // The length test keeps the opening quote from counting as the closing one when the line
        // ends right after the prefix.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // With the home folder /home/a, "$HOME/Downloads" becomes "/home/a/Downloads". A value
        // that is still not absolute is passed over and reading goes on.
        if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
        if (!value.empty() && value[0] == '/') return std::filesystem::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> downloads_folder() {
    if (auto dir = env_value("XDG_DOWNLOAD_DIR")) return std::filesystem::path(*dir);
    auto home = home_folder();
    if (!home) return std::nullopt;
    if (auto dir = download_dir_from_user_dirs(*home)) return dir;
    return *home / "Downloads";
}

std::filesystem::path temp_folder() { return std::filesystem::path(env_value("TMPDIR").value_or("/tmp")); }

std::optional<std::filesystem::path> app_data_folder() {
    if (auto dir = env_value("XDG_DATA_HOME")) return std::filesystem::path(*dir);
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

}  // namespace skd::platform
