#pragma once
// Looks at the X display of a test session from outside: windows by name and
// class, their map state and geometry, and how many colours a window shows.
#include <optional>
#include <string>
#include <vector>

#include "integration/shell/child_process.h"

namespace skd::test {

struct XWindow {
    std::string id;
    std::string name;
    bool top_level = false;
    int width = 0;
    int height = 0;
    int x = 0;  // absolute
    int y = 0;
};

std::vector<XWindow> list_windows(const Env& env);
// The first window with exactly this name (case matters) larger than 8 x 8.
std::optional<XWindow> find_window(const Env& env, const std::string& name, bool top_level_only = false);
bool is_viewable(const Env& env, const std::string& id);
// The viewable top-level window "Skelvardune", waiting up to two minutes.
std::optional<XWindow> wait_main_window(const Env& env);
// Distinct colours in a screenshot of the window: 1 means nothing was drawn.
int window_colours(const Env& env, const std::string& id);
// The tray icon embedded in the tray host: the named window inside the host's
// "panel" window.
std::optional<XWindow> find_tray_icon(const Env& env);
// Whether a top-level window of `program` other than "main" (its popup menu) shows.
bool popup_open(const Env& env, const std::string& program);
void xdotool(const Env& env, const std::vector<std::string>& args);

}  // namespace skd::test
