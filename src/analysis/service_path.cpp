#include "analysis/service_path.h"

#include <sys/stat.h>

#include "analysis/powershell.h"
#include "util/unicode.h"

namespace skd {
namespace {

bool something_exists_at(const std::string& path) {
    // A path with a NUL in it would be cut short by the C call and name another file.
    if (path.find('\0') != std::string::npos) return false;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string_view service_path_candidate(std::string_view path_name) {
    if (path_name.starts_with('"')) {
        std::string_view rest = path_name.substr(1);
        return rest.substr(0, rest.find('"'));
    }
    // " /" is sought over the whole text first; " -" only when there is no " /".
    std::size_t cut = path_name.find(" /");
    if (cut == std::string_view::npos) cut = path_name.find(" -");
    return path_name.substr(0, cut);
}

std::optional<std::string> service_image_path(std::uint32_t pid) {
    const std::string query =
        "(Get-CimInstance Win32_Service -Filter 'ProcessId=" + std::to_string(pid) + "').PathName";
    auto output = run_powershell({"-NoProfile", "-NonInteractive", "-Command", query});
    if (!output) return std::nullopt;
    // With several services in one process the answer holds one path a line; the
    // rules apply to the whole text, which then names nothing that exists.
    const std::string text = repair_utf8(output->stdout_text);
    std::string_view answer = trim_white_space(text);
    if (answer.empty()) return std::nullopt;
    std::string candidate(service_path_candidate(answer));
    if (!something_exists_at(candidate)) return std::nullopt;
    return candidate;
}

}  // namespace skd
