#pragma once
// The tray icon with its menu. An XEmbed status icon: it reports raw presses and
// releases with their button, which the tray handlers need. Main thread only.
#include <memory>

#include "shell/shell_types.h"

namespace skd {

class TrayIcon {
public:
    static Result<std::unique_ptr<TrayIcon>> create(ShellApp& app, TraySpec spec);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    struct Impl;

private:
    explicit TrayIcon(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace skd
