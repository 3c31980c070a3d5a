/*
 * The tray click, the "show" item and a second launch all end in one helper, which looks the
 * window up by label each time and does nothing when there is none. Only "quit" takes another path
 * and asks the application to exit.
 */
#include "app/tray_handlers.h"

#include "shell/app_context.h"
#include "shell/shell_app.h"
#include "shell/web_window.h"

namespace skd {
namespace {

// Show, then focus; both are asked for and neither outcome is looked at.
void bring_window_back(ShellApp& app) {
    WebWindow* window = app.get_window(kMainWindowLabel);
    if (!window) return;
    window->show();
    window->focus();
}

}  // namespace

void handle_tray_click(ShellApp& app, const TrayEvent& event) {
    if (event.kind == TrayEventKind::Click && event.button == TrayButton::Left &&
        event.state == TrayButtonState::Up)
        bring_window_back(app);
}

// An id other than these two is ignored.
void handle_tray_menu(ShellApp& app, const std::string& item_id) {
    if (item_id == "show") {
        bring_window_back(app);
    } else if (item_id == "quit") {
        app.request_exit(kExitOk);
    }
}

void handle_second_instance(ShellApp& app, const std::vector<std::string>&, const std::string&) {
    bring_window_back(app);
}

}  // namespace skd
