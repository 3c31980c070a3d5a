/*
 * Answers a web view request in three steps: the URI is reduced to a table key, the key is tried
 * against the asset table with fallbacks, and the bytes found become a response with a content
 * type. Pages take an extra step through rewrite_page, which yields both the HTML to send and the
 * policy header that belongs to it. Other files are sent as decoded. No state is kept between
 * requests.
 */
#include "shell/asset_protocol.h"

#include <array>
#include <optional>

#include "shell/app_context.h"
#include "shell/content_policy.h"
#include "shell/ipc_contract.h"
#include "util/unicode.h"

namespace skd {
namespace {

// Matches when the bytes at offset equal prefix. WebP needs offset 8 because its tag follows the
// RIFF tag and a length. Prefixes with zero bytes are given an explicit length, since a plain
// literal would end at the first zero.
struct Signature {
    std::string_view prefix;
    std::size_t offset;
    std::string_view type;
};

// Recognised by content first: the logo, the favicon and the web fonts.
constexpr std::array<Signature, 9> kSignatures{{
    {"\x89PNG\r\n\x1a\n", 0, "image/png"},
    {"\xFF\xD8\xFF", 0, "image/jpeg"},
    {"GIF8", 0, "image/gif"},
    {"WEBP", 8, "image/webp"},
    {std::string_view("\0\0\1\0", 4), 0, "image/vnd.microsoft.icon"},
    {"wOFF", 0, "font/woff"},
    {"wOF2", 0, "font/woff2"},
    {std::string_view("\0\1\0\0\0", 5), 0, "font/ttf"},
    {"OTTO", 0, "font/otf"},
}};

struct Extension {
    std::string_view suffix;
    std::string_view type;
};

constexpr std::array<Extension, 8> kExtensions{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".ico", "image/vnd.microsoft.icon"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain"},
}};

constexpr std::string_view kFallbackType = "application/octet-stream";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" -> "A"; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
        // Decoding is a single pass: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// "app://localhost/a/b?q#f" -> "/a/b"; a bare path passes through to its query.
std::string_view path_of(std::string_view uri) {
    std::size_t scheme_end = uri.find("://");
    std::size_t first_special = uri.find_first_of("/?#");
    if (scheme_end != std::string_view::npos && scheme_end < first_special) {
        uri = uri.substr(scheme_end + 3);
        std::size_t path_start = uri.find_first_of("/?#");
        uri = path_start == std::string_view::npos ? std::string_view{} : uri.substr(path_start);
    }
    return uri.substr(0, uri.find_first_of("?#"));
}

// Holds the key that matched, which may differ from the requested one; content type and page
// hashes are chosen by it.
struct Found {
    std::string key;
    std::string bytes;
};

// The first candidate that exists and decodes; "/index.html" answers the rest.
std::optional<Found> select_entry(const AssetTable& table, const std::string& path) {
    std::string base = "/" + path;
    // For "about" the order is "/about", "/about.html", "/about/index.html", "/index.html". An
    // entry that fails to decode counts as absent and the search goes on. The loop takes each key
    // by value because initializer list elements are const and could not be moved out.
    for (std::string key : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
        if (auto bytes = asset_bytes(table, key)) return Found{std::move(key), std::move(*bytes)};
    }
    return std::nullopt;
}

}  // namespace

std::string asset_path_for(std::string_view uri) {
    std::string_view path = path_of(uri);
    if (path.ends_with('/')) path.remove_suffix(1);
    // Decoding comes after the query is cut and the trailing slash removed, so an escaped "%3F" or
    // a final "%2F" stays part of the name. Escapes can produce broken UTF-8, hence the repair
    // afterwards. "/docs/" becomes "/docs", then "docs".
    std::string decoded = repair_utf8(percent_decode(path));
    if (decoded.starts_with('/')) decoded.erase(0, 1);
    return decoded.empty() ? "index.html" : decoded;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
    for (const Signature& s : kSignatures) {
        // The size test must come first: substr throws when the offset lies beyond the end of a
        // short file.
        if (bytes.size() >= s.offset + s.prefix.size() && bytes.substr(s.offset, s.prefix.size()) == s.prefix)
            return std::string(s.type);
    }
    for (const Extension& e : kExtensions) {
        if (key.ends_with(e.suffix)) return std::string(e.type);
    }
    return std::string(kFallbackType);
}

AssetResponse serve_asset(const AssetTable& table, std::string_view configured_policy, std::string_view uri) {
    AssetResponse response;
    // Set before any return, so the 404 and 500 answers carry it too.
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(ipc::kPageOrigin));
    std::optional<Found> found = select_entry(table, asset_path_for(uri));
    // Reached only when "/index.html" itself is absent or does not decode, as it is the last
    // candidate for every path.
    if (!found) {
        response.status = 404;
        response.content_type = "text/plain";
        return response;
    }
    response.content_type = content_type_for(found->key, found->bytes);
    if (!found->key.ends_with(".html")) {
        response.body = std::move(found->bytes);
        return response;
    }
    // Hashes are looked up by the matched key, so a request that fell back to "/index.html" gets
    // the hashes of that page.
    std::optional<ServedPage> page =
        rewrite_page(std::move(found->bytes), configured_policy, script_hashes_for(table, found->key),
                     style_hashes_for(table, found->key));
    if (!page) {
        // Without fresh nonces the page is not sent at all.
        response.status = 500;
        response.content_type = "text/plain";
        return response;
    }
    response.headers.emplace_back("Content-Security-Policy", std::move(page->policy));
    response.body = std::move(page->html);
    return response;
}

// Needs context.assets to be set, as build_app_context does; the pointer is dereferenced
// unchecked.
AssetResponse serve_asset(const AppContext& context, std::string_view uri) {
    return serve_asset(*context.assets, context.config.security.csp, uri);
}

}  // namespace skd
