#include "platform/web_sandbox.h"

#include <sys/stat.h>

#include <cctype>

#include "platform/program_runner.h"

namespace skd::platform {
namespace {

// Where WebKitGTK starts them from: compiled into it, not looked up on PATH.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

// The namespaces WebKit asks for, around the D-Bus proxy it starts first.
std::optional<std::string> bubblewrap_obstacle() {
    std::string start_error;
    auto ran = run_program(
        kBubblewrap, {"--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", kDbusProxy, "--version"},
        &start_error);
    if (!ran) return std::string(kBubblewrap) + " cannot start: " + start_error;
    if (ran->exit_code != 0) return first_line(ran->stderr_text);
    return std::nullopt;
}

std::optional<std::string> x_socket_file_of(std::string_view display) {
    if (display.size() < 2 || display[0] != ':') return std::nullopt;
    std::size_t end = 1;
    while (end < display.size() && std::isdigit(static_cast<unsigned char>(display[end]))) ++end;
    if (end == 1 || (end < display.size() && display[end] != '.')) return std::nullopt;
    return "/tmp/.X11-unix/X" + std::string(display.substr(1, end - 1));
}

std::optional<std::string> display_obstacle(std::string_view display) {
    const auto file = x_socket_file_of(display);
    struct stat st {};
    if (!file || (::stat(file->c_str(), &st) == 0 && S_ISSOCK(st.st_mode))) return std::nullopt;
    return "the display " + std::string(display) + " has no socket file " + *file;
}

}  // namespace skd::platform
