#pragma once
// How the desktop brings the window back or ends the application: the tray
// icon, its menu and a second launch. Main thread; they keep no state, never
// create a window and never fail.
#include <string>
#include <vector>

#include "shell/shell_types.h"

namespace skd {

// Only a release of the left button over the icon brings the window back.
void handle_tray_click(ShellApp& app, const TrayEvent& event);
// "show" brings the window back, "quit" ends the application with exit code 0.
void handle_tray_menu(ShellApp& app, const std::string& item_id);
// The second launch's arguments and working directory change nothing.
void handle_second_instance(ShellApp& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace skd
