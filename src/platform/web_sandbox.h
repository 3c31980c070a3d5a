#pragma once
// What keeps WebKit's bubblewrap sandbox from starting the page's web process.
// WebKitGTK leaves the sandbox off by itself only inside Flatpak or Snap;
// anywhere else a sandboxed process that cannot start ends the whole program
// (WebKit's own fatal error), so the shell asks these first.
#include <optional>
#include <string>
#include <string_view>

namespace skd::platform {

// Why bubblewrap cannot start a process in namespaces of its own here (not
// installed where WebKit runs it from, or no user namespaces for this user);
// nothing when it can. Starts a process: call it off the main thread.
std::optional<std::string> bubblewrap_obstacle();

// "/tmp/.X11-unix/X<n>" for a display named by its local number (":0", ":1.0");
// nothing for any other name (a host and number over TCP, a Wayland display).
std::optional<std::string> x_socket_file_of(std::string_view display);

// Why a process in a network namespace of its own (the sandbox's) cannot reach
// `display`: of an X display it can use only the socket file, which a server
// listening on its abstract socket alone does not have. Nothing when it can.
std::optional<std::string> display_obstacle(std::string_view display);

}  // namespace skd::platform
