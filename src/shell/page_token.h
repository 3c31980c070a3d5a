#pragma once
// Which page sent a command call. WebKit's message channel says nothing about
// the sender, and the view's address at the moment a message arrives may already
// belong to another page. So each window holds a random token that only the
// application's own page receives (a user script injected into app://localhost
// documents alone); the script attaches it to every message that page posts, and
// a message without it came from some other page.
#include <string>
#include <string_view>

#include "util/result.h"

namespace skd {

// The message property that carries the token.
inline constexpr std::string_view kPageTokenKey = "__skd_page";

// 32 hexadecimal digits from the operating system's random source.
Result<std::string> new_page_token();

// The user script that wraps window.webkit.messageHandlers.ipc.postMessage so
// that every message {cmd, args} also carries `token`.
std::string page_token_script(std::string_view token);

// True when `sent` is the window's token (compared in constant time).
bool page_token_matches(std::string_view sent, std::string_view token);

}  // namespace skd
