/*
 * Installs a script and its message handler in a script world apart from the page's, and turns
 * what that script posts back into a string. Registration and injection name the same world, since
 * the script finds the handler only there.
 */
#include "shell/shell_world.h"

#include "shell/web_window.h"

namespace skd {

gulong watch_page_in_shell_world(WebKitUserContentManager* content, const char* handler, const char* script,
                                 GCallback on_message, gpointer data) {
    webkit_user_content_manager_register_script_message_handler_in_world(content, handler, kShellWorld);
    const gulong id = g_signal_connect(content, (std::string("script-message-received::") + handler).c_str(),
                                       on_message, data);
    // The list ends with a null pointer and limits the script to addresses under the page's
    // origin, so another document gets no watcher.
    const std::string pattern = std::string(kAssetOrigin) + "/*";
    const char* const allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new_for_world(
        script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kShellWorld, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    return id;
}

std::string posted_text(WebKitJavascriptResult* result) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::string posted = text ? text : "";
    g_free(text);
    return posted;
}

}  // namespace skd
