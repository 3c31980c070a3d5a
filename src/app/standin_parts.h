#pragma once
// Stand-ins for the pieces of other modules that the application is assembled
// from, so the shell runs on its own: a small page and icon, a permission rule
// for the page's window and event commands, the link rule, a dispatcher that
// knows no command, an empty settings-store plugin and no background loops.
// run.cpp replaces each by the real piece as it lands.
#include "app/setup.h"
#include "shell/shell_plugins.h"
#include "shell/shell_types.h"

namespace skd {

ShellContext standin_shell_context();
ShellPlugin standin_store_plugin();
LinkRule standin_link_rule();
CommandDispatcher standin_dispatcher();
SetupParts standin_setup_parts();

}  // namespace skd
