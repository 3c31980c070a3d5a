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

}  // namespace

// Each file is built whole in memory and written through a temporary file, so a
// failed export never leaves a truncated file under a final name.
Result<std::string> export_data(const std::string& format, const AppHandle& app, AppState& state) {
    const std::vector<Connection> connections = state.connections.copy();
    const std::vector<DnsEntry> entries = get_dns_log(state);

    std::optional<std::filesystem::path> downloads;
    if (app.downloads_folder) downloads = app.downloads_folder();
    if (!downloads) return Failure{"Cannot resolve Downloads folder: unknown path"};

    const std::string stamp = file_stamp_text(WallClock::now());
    if (format == "csv") {
        const std::string connections_name = "Skelvardune_connections_" + stamp + ".csv";
        const std::string dns_name = "Skelvardune_dns_" + stamp + ".csv";
        auto written =
            platform::write_file_atomically(*downloads / connections_name, connections_csv(connections));
        if (!written) return Failure{written.error()};
        written = platform::write_file_atomically(*downloads / dns_name, dns_csv(entries));
        if (!written) return Failure{written.error()};
        return kAnswerPrefix + connections_name + " + " + dns_name;
    }
    if (format == "json") {
        const std::string name = "Skelvardune_export_" + stamp + ".json";
        const std::string text = export_json(connections, entries, rfc3339_local_text(WallClock::now()));
        auto written = platform::write_file_atomically(*downloads / name, text);
        if (!written) return Failure{written.error()};
        return kAnswerPrefix + name;
    }
    return Failure{"Unknown export format: " + format};
}

}  // namespace skd
