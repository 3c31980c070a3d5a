/*
 * Runs xwininfo, ImageMagick and xdotool in the given environment and reads the text they print.
 * list_windows takes a snapshot of the window tree, which the find functions and popup_open
 * filter; is_viewable asks anew, so a window may have changed or gone in between.
 */
#include "integration/shell/x_probe.h"

#include <regex>
#include <sstream>

namespace skd::test {

// A line of `xwininfo -root -tree`:
//      0x80000f "Skelvardune": ("skelvardune" "Skelvardune")  580x700+0+0  +0+0
std::vector<XWindow> list_windows(const Env& env) {
    // Captures indent, id, title, size and the last pair of offsets, which is absolute; the pair
    // joined to the size is relative to the parent and is skipped. An end of "+-5+10" gives x -5,
    // y 10. Lines without a quoted title do not match.
    static const std::regex line_rule(
        R"re(^(\s+)(0x[0-9a-f]+) "([^"]*)":.*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+?(-?\d+)\+?(-?\d+)\s*$)re");
    std::vector<XWindow> windows;
    std::istringstream text(capture_output({"xwininfo", "-root", "-tree"}, env));
    std::string line;
    while (std::getline(text, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, line_rule)) continue;
        // Five blanks of indent mark a direct child of the root; deeper windows are indented
        // further.
        windows.push_back({m[2], m[3], m[1].length() == 5, std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]),
                           std::stoi(m[7])});
    }
    return windows;
}

std::optional<XWindow> find_window(const Env& env, const std::string& name, bool top_level_only) {
    for (const XWindow& window : list_windows(env)) {
        if (window.name != name || window.width <= 8 || window.height <= 8) continue;
        if (top_level_only && !window.top_level) continue;
        return window;
    }
    return std::nullopt;
}

bool is_viewable(const Env& env, const std::string& id) {
    return capture_output({"xwininfo", "-id", id}, env).find("Map State: IsViewable") != std::string::npos;
}

std::optional<XWindow> wait_main_window(const Env& env) {
    std::optional<XWindow> window;
    bool shown = wait_until(
        [&] { return (window = find_window(env, "Skelvardune", true)) && is_viewable(env, window->id); },
        120s);
    // The wait may end with a window that was found but never became viewable, so its result
    // decides, not the optional.
    return shown ? window : std::nullopt;
}

int window_colours(const Env& env, const std::string& id) {
    std::string out =
        capture_output({"sh", "-c", "import -window " + id + " png:- | convert png:- -format %k info:"}, env);
    // Output that does not start with a number makes stoi throw; the 0 then returned stays
    // distinct from the 1 of a blank window.
    try {
        return std::stoi(out);
    } catch (...) {
        return 0;
    }
}

std::optional<XWindow> find_tray_icon(const Env& env) {
    auto windows = list_windows(env);
    // Points into `windows`, which must stay unchanged while it is used.
    const XWindow* panel = nullptr;
    for (const XWindow& w : windows)
        if (w.top_level && w.name == "panel") panel = &w;
    if (!panel) return std::nullopt;
    for (const XWindow& w : windows) {
        if (w.top_level || w.name.empty() || w.width > 64) continue;
        // The icon's top left corner must lie in the panel, far edges excluded: for a panel at x
        // 100 and 200 wide, 299 is inside and 300 is not.
        if (w.x >= panel->x && w.x < panel->x + panel->width && w.y >= panel->y &&
            w.y < panel->y + panel->height)
            return w;
    }
    return std::nullopt;
}

bool popup_open(const Env& env, const std::string& program) {
    // is_viewable comes last because it starts another xwininfo for each window asked about.
    for (const XWindow& w : list_windows(env))
        if (w.top_level && w.name == program && w.width > 8 && is_viewable(env, w.id)) return true;
    return false;
}

void xdotool(const Env& env, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    capture_output(argv, env);
}

}  // namespace skd::test
