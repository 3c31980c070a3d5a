#include "shell/page_bridge.h"

#include <libsoup/soup.h>

#include <memory>
#include <string_view>
#include <utility>

#include "shell/ipc_contract.h"
#include "shell/main_loop.h"
#include "shell/page_token.h"
#include "shell/permissions.h"
#include "shell/startup_trace.h"
#include "shell/web_window.h"

namespace skd {
namespace {

struct BridgeData {
    std::string token;  // see page_token.h
    std::string window_label;
    AssetHandler assets;
    CallHandler on_call;
};

void free_bridge(gpointer data) { delete static_cast<BridgeData*>(data); }

// --- asset protocol -------------------------------------------------------

std::string request_path(const char* uri) {
    std::string_view text = uri ? uri : "";
    constexpr std::string_view origin = kAssetOrigin;
    if (text.substr(0, origin.size()) == origin) text.remove_prefix(origin.size());
    return std::string(text);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* bridge = static_cast<BridgeData*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (uri.rfind(std::string(kAssetOrigin) + "/", 0) != 0 && uri != kAssetOrigin) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    trace_startup("asset asked " + request_path(uri.c_str()));
    AssetReply reply = bridge->assets ? bridge->assets(request_path(uri.c_str())) : AssetReply{};

    auto* body = new std::string(std::move(reply.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
    if (!reply.content_type.empty())
        webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : reply.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// --- command calls --------------------------------------------------------

std::string js_string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw ? raw : "";
        g_free(raw);
    }
    g_object_unref(value);
    return text;
}

// Reads {cmd, args, token} from the posted message; the arguments travel as
// their JSON form. The message crosses to this process as a structured clone in
// which typed arrays arrive as plain objects, so the page cannot send raw bytes here.
bool read_call(JSCValue* message, IpcCall& call, std::string& token) {
    if (!jsc_value_is_object(message)) return false;
    token = js_string_property(message, std::string(kPageTokenKey).c_str());
    call.cmd = js_string_property(message, "cmd");
    if (call.cmd.empty()) return false;
    JSCValue* args = jsc_value_object_get_property(message, "args");
    if (!jsc_value_is_undefined(args)) {
        char* json = jsc_value_to_json(args, 0);
        call.args = nlohmann::json::parse(json ? json : "null", nullptr, false);
        if (call.args.is_discarded()) call.args = nullptr;
        g_free(json);
    }
    g_object_unref(args);
    return true;
}

// WebKit's reply and the JavaScript context it was read in belong to the main
// thread, but the last copy of a reply may go wherever its command finished (a
// worker thread): their release is posted to the main loop too. Released off it,
// the context's last reference ends its JavaScriptCore VM on the worker, while
// the main thread runs the same engine.
struct ReplyTarget {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~ReplyTarget() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

IpcReply make_reply(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto* held = new ReplyTarget{webkit_script_message_reply_ref(reply),
                                 JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    auto target = std::shared_ptr<ReplyTarget>(
        held, [](ReplyTarget* last) { post_to_main_loop([last] { delete last; }); });
    // Answered on the main loop, whichever thread settles the reply.
    return IpcReply([target](bool ok, const std::string& text) {
        post_to_main_loop([target, ok, text] {
            if (!ok) {
                webkit_script_message_reply_return_error_message(target->reply, text.c_str());
                return;
            }
            JSCValue* value = jsc_value_new_from_json(target->context, text.c_str());
            if (!value) value = jsc_value_new_null(target->context);
            webkit_script_message_reply_return_value(target->reply, value);
            g_object_unref(value);
        });
    });
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                        gpointer data) {
    auto* bridge = static_cast<BridgeData*>(data);
    IpcReply answer = make_reply(message, reply);
    IpcCall call;
    std::string token;
    if (!read_call(message, call, token)) {
        answer.reject("a command call needs {cmd, args}");
        return TRUE;
    }
    // Decided by what the message carries, never by the page the view shows
    // when it arrives: another page gets no command answered, the program's own
    // no more than the shell's.
    if (!page_token_matches(token, bridge->token)) {
        answer.reject("Command " + call.cmd + " not allowed by ACL");
        return TRUE;
    }
    call.window_label = bridge->window_label;
    call.local_origin = true;
    if (bridge->on_call) run_loop_callback([&] { bridge->on_call(std::move(call), std::move(answer)); });
    return TRUE;
}

}  // namespace

Result<bool> attach_page_bridge(WebKitWebContext* context, WebKitWebView* view,
                                const std::string& window_label, AssetHandler assets, CallHandler on_call) {
    auto token = new_page_token();
    if (!token.ok()) return Failure{token.error()};
    auto* data = new BridgeData{token.value(), window_label, std::move(assets), std::move(on_call)};
    // The data lives as long as the view; the scheme handler keeps no own copy.
    g_object_set_data_full(G_OBJECT(view), "skd-bridge", data, free_bridge);

    webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_asset, data, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    const std::string handler(ipc::kMessageHandlerName);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                                nullptr))
        return Failure{"the " + handler + " message handler could not be registered"};
    // Only documents of the asset origin, top frame only, before any page script runs.
    const std::string pattern = std::string(kAssetOrigin) + "/*";
    const char* const allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(page_token_script(data->token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_ipc_message), data);
    return true;
}

}  // namespace skd
