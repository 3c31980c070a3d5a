#include <filesystem>
#include <string>

#include "commands/export_format.h"
#include "commands/handlers.h"
#include "platform/file_io.h"

namespace skd {
namespace {

// The folder and the file name are joined by the platform's own separator, as
// the user sees paths on that system.
const std::string kAnswerPrefix =
    std::string("Exported to Downloads") + static_cast<char>(std::filesystem::path::preferred_separator);

// A download folder the desktop names but that does not exist yet (a fresh
// account, a folder the user removed) is made, as a browser's download would.
// Its path is never shown: the answers name the folder only as Downloads.
Result<std::monostate> ensure_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Failure{"Cannot create the Downloads folder: " + platform::os_error_text(error.value())};
    return std::monostate{};
}

// One export file written whole, or a sentence that says which file failed and why.
Result<std::monostate> write_export_file(const std::filesystem::path& folder, const std::string& name,
                                         const std::string& text) {
    auto written = platform::write_file_atomically(folder / name, text);
    if (!written) return Failure{"Cannot write " + name + " to Downloads: " + written.error()};
    return std::monostate{};
}

}  // namespace

// Each file is built whole in memory and written through a temporary file, so a
// failed export never leaves a truncated file under a final name. A format that
// is neither is refused before the folder is made.
Result<std::string> export_data(const std::string& format, const AppHandle& app, AppState& state) {
    const std::vector<Connection> connections = state.connections.copy();
    const std::vector<DnsEntry> entries = get_dns_log(state);

    std::optional<std::filesystem::path> downloads;
    if (app.downloads_folder) downloads = app.downloads_folder();
    if (!downloads) return Failure{"Cannot resolve Downloads folder: unknown path"};

    const std::string stamp = file_stamp_text(WallClock::now());
    if (format != "csv" && format != "json") return Failure{"Unknown export format: " + format};
    if (auto made = ensure_folder(*downloads); !made) return Failure{made.error()};
    if (format == "csv") {
        const std::string connections_name = "Skelvardune_connections_" + stamp + ".csv";
        const std::string dns_name = "Skelvardune_dns_" + stamp + ".csv";
        auto written = write_export_file(*downloads, connections_name, connections_csv(connections));
        if (!written) return Failure{written.error()};
        written = write_export_file(*downloads, dns_name, dns_csv(entries));
        if (!written) return Failure{written.error()};
        return kAnswerPrefix + connections_name + " + " + dns_name;
    }
    const std::string name = "Skelvardune_export_" + stamp + ".json";
    const std::string text = export_json(connections, entries, rfc3339_local_text(WallClock::now()));
    auto written = write_export_file(*downloads, name, text);
    if (!written) return Failure{written.error()};
    return kAnswerPrefix + name;
}

}  // namespace skd
