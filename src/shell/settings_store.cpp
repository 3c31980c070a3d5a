/*
 * Keeps each settings file as one JSON object in memory and tracks whether it differs from what
 * was last written. The registry maps a file name to one shared store, so every user of that name
 * sees the same entries and the same dirty flag. Changes touch memory only until a save writes
 * them out. The registry and each store have their own mutex.
 */
#include "shell/settings_store.h"

#include "platform/file_io.h"
#include "platform/known_folders.h"

namespace skd {
namespace {

constexpr unsigned kStoreFileMode = 0600;
// A store holds a few settings; far more is not one this program wrote.
constexpr std::size_t kMaxStoreBytes = 1024 * 1024;

// Keeps a store directly inside the registry's folder: a name such as "../x" or "a/b" is refused
// for its slash.
bool is_plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Absent file: an empty store. Nothing of the contents goes into a failure text:
// a store may hold secrets, and a parser's message quotes what it last read.
Result<nlohmann::json> read_entries(const std::filesystem::path& file) {
    auto text = platform::read_data_file(file, kMaxStoreBytes);
    if (!text) return Failure{"Cannot read settings file " + file.string() + ": " + text.error()};
    if (!text.value()) return nlohmann::json::object();
    // With exceptions off, a syntax error gives a discarded value, which is not an object and so
    // fails the next test.
    auto entries = nlohmann::json::parse(*text.value(), nullptr, false);
    if (!entries.is_object())
        return Failure{"Settings file " + file.string() + " does not hold a JSON object"};
    return entries;
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file, nlohmann::json entries)
    : m_file(std::move(file)),
      m_entries(entries.is_object() ? std::move(entries) : nlohmann::json::object()) {}

std::optional<nlohmann::json> SettingsStore::get(const std::string& key) const {
    std::lock_guard g(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return std::nullopt;
    return *it;
}

void SettingsStore::set(const std::string& key, nlohmann::json value) {
    std::lock_guard g(m_mutex);
    // operator[] adds a missing key or overwrites the old value; the store counts as changed even
    // when the value is equal.
    m_entries[key] = std::move(value);
    m_dirty = true;
}

bool SettingsStore::remove(const std::string& key) {
    std::lock_guard g(m_mutex);
    bool removed = m_entries.erase(key) > 0;
    // Removing an absent key must not clear or set the flag, so earlier unsaved changes stay
    // marked.
    m_dirty = m_dirty || removed;
    return removed;
}

bool SettingsStore::has_unsaved_changes() const {
    std::lock_guard g(m_mutex);
    return m_dirty;
}

Result<std::monostate> SettingsStore::save() {
    // Held through the file write, so a concurrent set() waits and cannot have its dirty mark
    // cleared without being written.
    std::lock_guard g(m_mutex);
    std::error_code ec;
    std::filesystem::create_directories(m_file.parent_path(), ec);
    if (ec) {
        return Failure{"Cannot create settings folder " + m_file.parent_path().string() + ": " +
                       platform::os_error_text(ec.value())};
    }
    // The replace handler swaps invalid UTF-8 for a replacement character; the default one would
    // throw.
    std::string text = m_entries.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    auto written = platform::write_file_atomically(m_file, text, kStoreFileMode);
    if (!written) return Failure{"Cannot save settings file " + m_file.string() + ": " + written.error()};
    // Reached only after a successful write, so a failed save stays dirty and save_all() tries it
    // again.
    m_dirty = false;
    return std::monostate{};
}

StoreRegistry::StoreRegistry(std::optional<std::filesystem::path> folder) : m_folder(std::move(folder)) {}

std::shared_ptr<StoreRegistry> StoreRegistry::for_application(const std::string& identifier) {
    auto data = platform::app_data_folder();
    std::optional<std::filesystem::path> folder;
    if (data) folder = *data / identifier;
    return std::make_shared<StoreRegistry>(std::move(folder));
}

Result<std::shared_ptr<SettingsStore>> StoreRegistry::open(const std::string& file_name) {
    if (!m_folder) return Failure{"Cannot resolve the application data folder"};
    if (!is_plain_file_name(file_name)) return Failure{"Invalid settings file name: " + file_name};
    // Held across lookup, reading and insertion, so two threads opening one name cannot end up
    // with separate stores.
    std::lock_guard g(m_mutex);
    if (auto it = m_stores.find(file_name); it != m_stores.end()) return it->second;
    auto file = *m_folder / file_name;
    auto entries = read_entries(file);
    // A failed read is not remembered; the next open of that name reads the file again.
    if (!entries) return Failure{entries.error()};
    auto store = std::make_shared<SettingsStore>(file, std::move(entries.value()));
    m_stores.emplace(file_name, store);
    return store;
}

std::vector<std::string> StoreRegistry::save_all() {
    std::vector<std::shared_ptr<SettingsStore>> stores;
    {
        // Only the pointers are copied under the registry lock, so slow writes do not block
        // open(). The shared pointers keep the stores alive meanwhile.
        std::lock_guard g(m_mutex);
        for (const auto& [name, store] : m_stores) stores.push_back(store);
    }
    std::vector<std::string> failures;
    for (const auto& store : stores) {
        if (!store->has_unsaved_changes()) continue;
        if (auto saved = store->save(); !saved) failures.push_back(saved.error());
    }
    return failures;
}

}  // namespace skd
