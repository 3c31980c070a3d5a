#include "platform/web_sandbox.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "platform/program_runner.h"

namespace skd::platform {
namespace {

// Where WebKitGTK starts them from: compiled into it, not looked up on PATH.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

bool owned_by_root_or_me(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::getuid(); }

// The process that listens on the other end of the Unix socket `fd`. A
// process in another PID namespace shows as 0, which identifies nothing.
std::optional<ucred> peer_of(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid <= 0)
        return std::nullopt;
    return peer;
}

// The server listening on the socket file `path`, asked without a word sent.
// Non-blocking: a listener that takes no one cannot hold the start up.
std::optional<ucred> server_of(const std::string& path) {
    sockaddr_un at{};
    if (path.size() >= sizeof at.sun_path) return std::nullopt;
    at.sun_family = AF_UNIX;
    std::memcpy(at.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    auto server = connected ? peer_of(fd) : std::nullopt;
    ::close(fd);
    return server;
}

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

std::optional<std::string> display_obstacle(std::string_view display, int connection) {
    const auto file = x_socket_file_of(display);
    if (!file) return std::nullopt;
    const std::string missing = "the display " + std::string(display) + " has no socket file " + *file;
    struct stat st {};
    if (::lstat(file->c_str(), &st) != 0) return missing;
    if (!owned_by_root_or_me(st))
        return "the socket file " + *file + " belongs to another user (uid " + std::to_string(st.st_uid) +
               ")";
    if (!S_ISSOCK(st.st_mode)) return missing;
    const std::string folder = std::filesystem::path(*file).parent_path();
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !owned_by_root_or_me(st) ||
        ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)))
        return "the folder " + folder + " may be changed by other users";
    const auto ours = peer_of(connection);
    if (!ours) return "this program's connection to the display " + std::string(display) + " names no server";
    const auto theirs = server_of(*file);
    if (!theirs) return "the socket file " + *file + " does not answer";
    if (theirs->pid != ours->pid || theirs->uid != ours->uid)
        return "the socket file " + *file + " leads to another server than the display " +
               std::string(display);
    return std::nullopt;
}

}  // namespace skd::platform
