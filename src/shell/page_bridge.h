#pragma once
// The three ways between the page and the native side, attached to one web view:
// the asset protocol serving the page, the "ipc" message handler carrying
// command calls (answered through the promise that postMessage returns), and
// event delivery into the page's dispatcher (event_delivery.h). Internal to the shell.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/shell_types.h"

namespace skd {

using CallHandler = std::function<void(IpcCall call, IpcReply reply)>;

Result<bool> attach_page_bridge(WebKitWebContext* context, WebKitWebView* view,
                                const std::string& window_label, AssetHandler assets, CallHandler on_call);

}  // namespace skd
