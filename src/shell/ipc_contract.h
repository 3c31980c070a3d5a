#pragma once
// The contract between the page's bridge module (frontend/src/bridge.ts) and the
// native shell. Both sides hold the same words; change them together.
//
// Page -> native: window.webkit.messageHandlers.ipc.postMessage({cmd, args})
//   returns a promise. The shell resolves it with the command's JSON value and
//   rejects it with the error text. `args` is a plain object. WebKit's message
//   channel hands typed arrays over as plain objects, so a bytes payload
//   (CommandRequest::bytes_payload) never arrives this way; the argument decoder
//   still answers one as a shell of another transport would.
//   Commands of the shell's plugins use the key "plugin:<plugin>|<command>",
//   exactly as the permission table names them; the shell checks them with
//   authorize_plugin_command before running them. Argument shapes:
//     plugin:event|listen          {event, handler: number}      -> null
//     plugin:event|unlisten        {event, eventId: number}      -> null
//     plugin:window|set_size       {width, height} logical px    -> null
//     plugin:window|set_position   {x, y} logical px             -> null
//     plugin:window|set_always_on_top {value: boolean}           -> null
//     plugin:window|start_dragging, hide, close, show, minimize, set_focus {} -> null
//     plugin:window|scale_factor   {} -> number
//     plugin:window|outer_position {} -> {x, y} physical px
//     plugin:window|available_monitors {} ->
//         [{name, position: {x, y}, size: {width, height}, scaleFactor}] physical px
//     plugin:shell|open            {path}  (link rule: shell_open_check) -> null
//   Every other cmd goes to the command table the shell is given
//   (dispatch_command); a name in neither is rejected with
//   command_not_found_text(cmd).
//
// Native -> page: the shell calls window.__skd_dispatch(event, payloadJson) as a
//   function with two string arguments (deliver_page_event), so nothing from
//   the event or its payload is ever read as script. A long payload travels in
//   pieces the page joins first: the dispatcher always gets the whole text. The bridge hands the
//   payload text to its listeners: most parse it, the long lists' feeds walk it
//   and parse a record only when a row shows it.
#include <string>
#include <string_view>

namespace skd::ipc {

// The script-message handler the page posts to: window.webkit.messageHandlers.ipc.
inline constexpr std::string_view kMessageHandlerName = "ipc";
inline constexpr std::string_view kPluginPrefix = "plugin:";

// The page is served from the asset scheme only: app://localhost/index.html.
inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kPageOrigin = "app://localhost";

// The command channel is WebKit's script-message handler, which carries no URL
// and is outside the reach of the page's policy. The policy still names the
// channel by this pseudo-origin in connect-src; nothing is ever fetched from it.
inline constexpr std::string_view kCommandChannelOrigin = "http://ipc.localhost";

// The rejection of a call whose name is no command: "Command {name} not found".
std::string command_not_found_text(std::string_view name);

}  // namespace skd::ipc
