#pragma once
// Process entry: builds the application and runs its event loop.
#include <functional>

#include "app/setup.h"
#include "shell/shell_plugins.h"
#include "shell/shell_types.h"

namespace skd {

// The pieces the application is assembled from.
struct AppAssembly {
    std::function<ShellContext()> build_context;  // runs on the start-up thread
    ShellPlugin store;
    LinkRule link_rule;
    CommandTable commands;
    SetupParts setup_parts;
};

// The program's own pieces.
AppAssembly application_assembly();

// Registers the plugins, the setup hook and the command table, builds the context
// on a start-up thread with an 8 MiB stack, builds the application and runs its
// event loop on the calling thread. Ends the process: 0 for Quit, for closing
// the last window and for a second launch; 101 for start-up failures.
[[noreturn]] void run_application(AppAssembly assembly);

// Builds the application and runs its event loop; never returns.
[[noreturn]] void run();

}  // namespace skd
