/*
 * Builds a served page and its matching policy. The configured policy is parsed into a map,
 * placeholders in the HTML are swapped for nonces, and those same nonces join the script and style
 * directives before the map is written back as text. Page and policy therefore have to be used as
 * a pair from one rewrite_page call.
 */
#include "shell/content_policy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/os_random.h"

namespace skd {
namespace {

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = text.find_first_not_of(" \t\r\n\f", at);
        // Only whitespace was left, as in "a b ", so no empty word is added.
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(" \t\r\n\f", start);
        if (end == std::string_view::npos) end = text.size();
        words.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// Eight bytes of the OS random source read as one unsigned number, in decimal.
std::optional<std::string> fresh_nonce() {
    std::array<std::uint8_t, 8> bytes{};
    if (!platform::fill_os_random(bytes)) return std::nullopt;
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data(), bytes.size());
    return std::to_string(value);
}

// Replaces each placeholder with its own nonce; answers the nonces in order.
std::optional<std::vector<std::string>> fill_placeholders(std::string& html, std::string_view placeholder) {
    std::vector<std::string> nonces;
    std::size_t at = 0;
    while ((at = html.find(placeholder, at)) != std::string::npos) {
        std::optional<std::string> nonce = fresh_nonce();
        // Earlier placeholders may already be replaced here; rewrite_page then gives up its own
        // copy of the HTML, so no half-filled page gets out.
        if (!nonce) return std::nullopt;
        html.replace(at, placeholder.size(), *nonce);
        // The search resumes behind the inserted digits, so each placeholder is visited once.
        at += nonce->size();
        nonces.push_back(std::move(*nonce));
    }
    return nonces;
}

void add_sources(PolicyDirectives& policy, const std::string& directive,
                 const std::vector<std::string>& nonces, const std::vector<std::string>& sources) {
    // Leaves before policy[directive] can create an entry: an empty script-src would block all
    // scripts instead of falling back to default-src.
    if (nonces.empty() && sources.empty()) return;
    std::vector<std::string>& list = policy[directive];
    // A directive created here replaces default-src for its kind, so 'self' keeps same-origin
    // files loading. With no script-src configured and the nonce 42, the list becomes 'self'
    // 'nonce-42'.
    if (std::find(list.begin(), list.end(), "'self'") == list.end()) list.push_back("'self'");
    for (const std::string& nonce : nonces) list.push_back("'nonce-" + nonce + "'");
    list.insert(list.end(), sources.begin(), sources.end());
}

}  // namespace

PolicyDirectives parse_policy(std::string_view text) {
    PolicyDirectives directives;
    std::size_t start = 0;
    // The bound includes text.size(), so "a b;" gets a last, empty round at start 4. There substr
    // is still valid, no words come out, and start becomes 5, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        std::vector<std::string> words = split_words(text.substr(start, end - start));
        // Guards front() and begin() + 1, which need at least the directive's name; a name alone
        // gets an empty source list.
        if (!words.empty()) {
            directives.try_emplace(words.front(), words.begin() + 1, words.end());
        }
        start = end + 1;
    }
    return directives;
}

std::string policy_text(const PolicyDirectives& directives) {
    std::string out;
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const std::string& source : sources) out += " " + source;
    }
    return out;
}

std::optional<ServedPage> rewrite_page(std::string html, std::string_view configured_policy,
                                       const std::vector<std::string>& script_sources,
                                       const std::vector<std::string>& style_sources) {
    PolicyDirectives policy = parse_policy(configured_policy);
    auto script_nonces = fill_placeholders(html, kScriptNoncePlaceholder);
    auto style_nonces = fill_placeholders(html, kStyleNoncePlaceholder);
    if (!script_nonces || !style_nonces) return std::nullopt;
    add_sources(policy, "script-src", *script_nonces, script_sources);
    add_sources(policy, "style-src", *style_nonces, style_sources);
    return ServedPage{std::move(html), policy_text(policy)};
}

}  // namespace skd
