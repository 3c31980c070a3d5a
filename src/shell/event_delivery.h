#pragma once
// Native events into the page: window.__skd_dispatch(event, payload) is called
// with both as string arguments, never as script text. Each view delivers its
// events one call at a time, in order, the next once the page has run the one
// before. A long payload (a connection list is megabytes) travels in pieces
// that the page joins before its dispatcher sees the event: taking a
// megabytes-long argument into the page holds up the web view's drawing for tens of
// milliseconds, a piece only for a frame's share, with frames drawn between pieces.
// When the page's renderer ends, what is still queued is dropped: the page
// loaded next asks for the current lists itself.
// Internal to the shell.
#include <webkit2/webkit2.h>

#include <string>

namespace skd {

// Queues the event for the page of `view`; dropped when either text is not UTF-8
// or the page has no dispatcher when it arrives.
void deliver_page_event(WebKitWebView* view, const std::string& event, const std::string& json_payload);

}  // namespace skd
