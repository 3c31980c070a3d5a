#pragma once
// A script world of the shell's own: the page's scripts neither see its
// message handlers nor can post to them, and the page's content policy does not
// apply there. Internal to the shell; main thread.
#include <webkit2/webkit2.h>

#include <string>

namespace skd {

inline constexpr const char* kShellWorld = "skd-shell";

// Runs `script` at the start of every top-frame document of the page's origin
// in the shell's world, where it posts text to `handler`; `on_message` is a
// "script-message-received" callback given `data`. Returns its signal id.
gulong watch_page_in_shell_world(WebKitUserContentManager* content, const char* handler, const char* script,
                                 GCallback on_message, gpointer data);

// The text a watcher script posted ("" when it was not text).
std::string posted_text(WebKitJavascriptResult* result);

}  // namespace skd
