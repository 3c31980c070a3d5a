#pragma once
// JSON key-value stores kept as files in the application-data folder of the
// application identifier. A store is read when first opened and written only
// by `save` (or `save_all` on exit), always whole through a temporary file, so
// a crash never leaves a half-written store behind. Failures carry a display
// text that names the file and the system's reason, never the stored values.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace skd {

class SettingsStore {
public:
    SettingsStore(std::filesystem::path file, nlohmann::json entries);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const std::filesystem::path& file() const { return m_file; }

    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    // Removes the key; true when it was there.
    bool remove(const std::string& key);
    bool has_unsaved_changes() const;

    // Writes the whole store to its file (0600: stores may hold secrets).
    Result<std::monostate> save();

private:
    const std::filesystem::path m_file;
    mutable std::mutex m_mutex;  // guards m_entries and m_dirty
    nlohmann::json m_entries;    // always an object
    bool m_dirty = false;
};

class StoreRegistry {
public:
    // Stores live in `folder`; without one every open fails.
    explicit StoreRegistry(std::optional<std::filesystem::path> folder);

    // The stores of the application `identifier` in the user's application-data folder.
    static std::shared_ptr<StoreRegistry> for_application(const std::string& identifier);

    // The store of `file_name`, read from its file when it exists; the same store
    // object for every later open of that name. Fails when the folder is unknown,
    // the file cannot be read, or it does not hold a JSON object.
    Result<std::shared_ptr<SettingsStore>> open(const std::string& file_name);

    // Saves every open store with unsaved changes; answers the failure texts.
    std::vector<std::string> save_all();

private:
    const std::optional<std::filesystem::path> m_folder;
    std::mutex m_mutex;  // guards m_stores
    std::map<std::string, std::shared_ptr<SettingsStore>> m_stores;
};

}  // namespace skd
