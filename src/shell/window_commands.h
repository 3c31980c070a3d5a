#pragma once
// The shell's own plugins that the page reaches as "plugin:window|…" and
// "plugin:event|…". Argument objects (all coordinates in the units named):
//   window|set_size          {"width": w, "height": h}      logical pixels
//   window|set_position      {"x": x, "y": y}               logical pixels
//   window|set_always_on_top {"value": bool}
//   window|scale_factor      -> number
//   window|outer_position    -> {"x", "y"}                  physical pixels
//   window|available_monitors -> [{"name", "position": {"x", "y"},
//                                  "size": {"width", "height"}, "scaleFactor"}]
//   window|start_dragging, hide, show, close, minimize, set_focus,
//          toggle_maximize, internal_toggle_maximize        -> null
//   event|listen {"event", "handler"} -> null; event|unlisten {"event", "eventId"} -> null
//   event|emit {"event", "payload"} -> null: delivered to the page's listeners
#include "shell/shell_types.h"

namespace skd {

ShellPlugin window_plugin();
ShellPlugin event_plugin();

}  // namespace skd
