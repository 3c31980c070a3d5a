#include "shell/event_delivery.h"

#include <cstdint>
#include <deque>

#include "shell/event_pieces.h"
#include "shell/web_window.h"

namespace skd {
namespace {

struct PendingEvent {
    std::string event;
    std::string payload;
};

// What one view has still to deliver; owned by the view (object data), used on
// the main loop only.
struct EventQueue {
    std::deque<PendingEvent> events;
    std::size_t sent = 0;  // payload bytes of the first event already in the page
    int next_piece = 0;
    int pieces = 0;        // of the first event, once its first piece went
    bool waiting = false;  // a call is in the page and has not answered yet
    // Counts the renderers that ended: the answer to a call made for an
    // earlier one no longer says anything about the page now.
    std::uintptr_t renderer = 0;
};

constexpr const char* kQueueKey = "skd-page-events";

// The check runs in the document that receives the event, so an event sent
// while the view changes pages never reaches a page of another origin.
const std::string& origin_check() {
    static const std::string check = std::string("location.origin === '") + kAssetOrigin + "'";
    return check;
}

const std::string& whole_body() {
    static const std::string body = "if (" + origin_check() +
                                    " && typeof window.__skd_dispatch === 'function') "
                                    "window.__skd_dispatch(event, payload);";
    return body;
}

// Pieces gather in the page until the last one comes. A piece that does not
// follow the ones gathered (the page was loaded again between them) drops the
// event, so the dispatcher never sees part of a payload.
const std::string& piece_body() {
    static const std::string body = "if (" + origin_check() +
                                    ") {"
                                    " if (index === 0) window.__skd_pieces = [];"
                                    " const pieces = window.__skd_pieces;"
                                    " if (!Array.isArray(pieces) || pieces.length !== index) {"
                                    " window.__skd_pieces = null; return; }"
                                    " pieces.push(payload);"
                                    " if (index < count - 1) return;"
                                    " window.__skd_pieces = null;"
                                    " if (typeof window.__skd_dispatch === 'function')"
                                    " window.__skd_dispatch(event, pieces.join(''));"
                                    "}";
    return body;
}

EventQueue* queue_of(WebKitWebView* view) {
    return static_cast<EventQueue*>(g_object_get_data(G_OBJECT(view), kQueueKey));
}

void send_next(WebKitWebView* view);

// The page ran the call (or the web process went away): the next may go.
void on_delivered(GObject* source, GAsyncResult* result, gpointer renderer) {
    auto* view = WEBKIT_WEB_VIEW(source);
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error))
        g_object_unref(value);
    if (error) g_error_free(error);
    EventQueue* queue = queue_of(view);
    if (!queue || queue->renderer != reinterpret_cast<std::uintptr_t>(renderer)) return;
    queue->waiting = false;
    send_next(view);
}

void call_page(WebKitWebView* view, EventQueue& queue, const std::string& body, GVariantBuilder& args) {
    // WebKit only reads the arguments and never sinks them: the floating
    // reference would keep every payload alive, so it is taken and dropped here.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, arguments, nullptr, nullptr,
                                                   nullptr, on_delivered,
                                                   reinterpret_cast<gpointer>(queue.renderer));
    g_variant_unref(arguments);
}

// The renderer ended: what was queued for its page is dropped (the page that
// loads next asks for the lists as it starts, and an older list delivered
// after that would show stale rows), and a call it never answered holds up
// nothing. Events sent from now on go to the next page.
void on_renderer_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    EventQueue* queue = queue_of(view);
    if (!queue) return;
    queue->events.clear();
    queue->sent = 0;
    queue->next_piece = 0;
    queue->pieces = 0;
    queue->waiting = false;
    ++queue->renderer;
}

int count_pieces(std::string_view payload) {
    int count = 0;
    for (std::size_t start = 0; start < payload.size(); start = piece_end(payload, start, kEventPieceBytes))
        ++count;
    return count;
}

void send_next(WebKitWebView* view) {
    EventQueue* queue = queue_of(view);
    if (!queue || queue->waiting || queue->events.empty()) return;
    const PendingEvent& next = queue->events.front();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(next.event.c_str()));
    queue->waiting = true;
    if (next.payload.size() <= kEventPieceBytes) {
        g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(next.payload.c_str()));
        queue->events.pop_front();
        call_page(view, *queue, whole_body(), args);
        return;
    }
    if (queue->next_piece == 0) queue->pieces = count_pieces(next.payload);
    const std::size_t end = piece_end(next.payload, queue->sent, kEventPieceBytes);
    // Copied once, straight into the string the call carries.
    gchar* piece = g_strndup(next.payload.data() + queue->sent, end - queue->sent);
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_take_string(piece));
    g_variant_builder_add(&args, "{sv}", "index", g_variant_new_int32(queue->next_piece));
    g_variant_builder_add(&args, "{sv}", "count", g_variant_new_int32(queue->pieces));
    if (end == next.payload.size()) {
        queue->events.pop_front();
        queue->sent = 0;
        queue->next_piece = 0;
    } else {
        queue->sent = end;
        ++queue->next_piece;
    }
    call_page(view, *queue, piece_body(), args);
}

}  // namespace

void deliver_page_event(WebKitWebView* view, const std::string& event, const std::string& json_payload) {
    // GVariant strings must be UTF-8; JSON text from our writers always is.
    if (!g_utf8_validate(event.c_str(), -1, nullptr) || !g_utf8_validate(json_payload.c_str(), -1, nullptr))
        return;
    EventQueue* queue = queue_of(view);
    if (!queue) {
        queue = new EventQueue;
        g_object_set_data_full(G_OBJECT(view), kQueueKey, queue,
                               [](gpointer data) { delete static_cast<EventQueue*>(data); });
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_renderer_ended), nullptr);
    }
    queue->events.push_back({event, json_payload});
    send_next(view);
}

}  // namespace skd
