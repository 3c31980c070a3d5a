/*
 * Makes a window's token, builds the script that puts it on the page's outgoing messages, and
 * compares a received token with the window's own. The script and the comparison must be given the
 * same string, or the page's own calls no longer match.
 */
#include "shell/page_token.h"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/os_random.h"

namespace skd {

Result<std::string> new_page_token() {
    std::array<std::uint8_t, 16> bytes{};
    // Without random bytes there is no token at all: the zeroed array is never turned into one.
    if (!platform::fill_os_random(bytes)) return Failure{"the random source cannot be read"};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    // Each byte gives two digits, high half first: 0xA7 becomes "a7".
    for (std::uint8_t b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0x0F];
    }
    return token;
}

// The handler object that window.webkit.messageHandlers.ipc answers may be
// collected and made anew between calls, so the wrapper sits on its prototype,
// which lives as long as the page.
std::string page_token_script(std::string_view token) {
    // A JSON dump yields a quoted and escaped string, which is also a valid JavaScript literal.
    const std::string literal = nlohmann::json(std::string(token)).dump();
    const std::string key = nlohmann::json(std::string(kPageTokenKey)).dump();
    return "(() => {\n"
           "  const channel = window.webkit && window.webkit.messageHandlers && "
           "window.webkit.messageHandlers.ipc;\n"
           "  if (!channel) return;\n"
           "  const prototype = Object.getPrototypeOf(channel);\n"
           "  const post = prototype.postMessage;\n"
           "  const token = " +
           literal +
           ";\n"
           "  Object.defineProperty(prototype, 'postMessage', {\n"
           "    value: function (message) {\n"
           "      return post.call(this, { cmd: message && message.cmd, args: message && message.args, [" +
           key +
           "]: token });\n"
           "    },\n"
           "  });\n"
           "})();\n";
}

// The sizes are compared first because CRYPTO_memcmp reads token.size() bytes from both sides. An
// empty token matches nothing, not even an empty `sent`.
bool page_token_matches(std::string_view sent, std::string_view token) {
    return !token.empty() && sent.size() == token.size() &&
           CRYPTO_memcmp(sent.data(), token.data(), token.size()) == 0;
}

}  // namespace skd
