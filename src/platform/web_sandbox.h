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

// Why the sandbox's web process must not be sent to `display`'s socket file
// (nothing when it may). In a network namespace of its own it reaches an X
// display only through that file, and sends it the user's X cookie: the file
// must be there (a server listening on its abstract socket alone has none),
// belong to root or this user in a folder nobody else may change, and lead to
// the server of `connection`, this program's own connection to the display
// (-1: none). Another user may have bound that name herself.
std::optional<std::string> display_obstacle(std::string_view display, int connection);

}  // namespace skd::platform
