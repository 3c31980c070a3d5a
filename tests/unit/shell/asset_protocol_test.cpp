/*
 * Follows a request from its URI through path decoding, table lookup and decompression to the
 * response with its content type and policy. Most tests serve from the embedded table through one
 * shared context, while the fall-through test builds a small table of its own. Pages differ from
 * other assets: their nonce placeholders are filled in on serving and the matching policy is sent
 * as a header, so the tests compare body and header of the same response.
 */
#include "shell/asset_protocol.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/program_runner.h"
#include "shell/app_context.h"
#include "shell/content_policy.h"
#include "shell/embedded_assets.h"
#include "util/base64.h"

namespace skd {
namespace {

namespace fs = std::filesystem;

// Built on the first call and then shared by the tests. Nonces are made while serving, so sharing
// the context does not make two loads alike.
const AppContext& context() {
    static const AppContext ctx = build_app_context(embedded_asset_table());
    return ctx;
}

// An absent header and an empty one both give an empty string; has_header tells them apart.
std::string header(const AssetResponse& r, const std::string& name) {
    for (const auto& [key, value] : r.headers)
        if (key == name) return value;
    return "";
}

bool has_header(const AssetResponse& r, const std::string& name) {
    for (const auto& h : r.headers)
        if (h.first == name) return true;
    return false;
}

// The first entry whose key ends with `suffix` (the build names files by hash).
std::string key_ending(const std::string& suffix) {
    // The prefix keeps out other assets with the same extension; an empty result means there is no
    // such entry.
    for (const AssetEntry& e : embedded_asset_table().entries)
        if (e.key.ends_with(suffix) && e.key.starts_with("/assets/index-")) return std::string(e.key);
    return "";
}

PolicyDirectives policy_of(const AssetResponse& r) {
    return parse_policy(header(r, "Content-Security-Policy"));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // Encodes the raw digest bytes, not their hexadecimal form, as a policy's sha256 source
    // requires. The length comes from EVP_Digest because the buffer is sized for the largest
    // digest.
    return base64_encode({reinterpret_cast<const char*>(digest), length});
}

TEST(AssetProtocol, EveryPathThatNamesNoFileGetsThePageWithItsPolicy) {
    // The stored page still contains its nonce placeholders.
    std::string page = *asset_bytes(embedded_asset_table(), "/index.html");
    for (const char* uri :
         {"/", "", "app://localhost", "app://localhost/", "/index.html?x#y", "/index.html#y",
          "app://localhost/index.html?x=1", "/no/such/file.js", "/assets", "/assets/", "/index"}) {
        AssetResponse r = serve_asset(context(), uri);
        EXPECT_EQ(r.status, 200) << uri;
        EXPECT_EQ(r.content_type, "text/html") << uri;
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost") << uri;
        EXPECT_TRUE(policy_of(r).count("script-src")) << uri;
        // Puts the placeholder back in place of the generated digits, so the comparison with the
        // stored page shows that serving changed nothing but the nonces.
        EXPECT_EQ(std::regex_replace(r.body, std::regex(R"(nonce="\d+")"), "nonce=\"__SKD_STYLE_NONCE__\""),
                  page)
            << uri;
    }
}

TEST(AssetProtocol, StyleSheetIsServedAsItIsWithoutPolicy) {
    std::string css = key_ending(".css");
    ASSERT_FALSE(css.empty());
    AssetResponse r = serve_asset(context(), "app://localhost" + css);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/css");
    EXPECT_FALSE(has_header(r, "Content-Security-Policy"));
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost");
    EXPECT_EQ(r.body, *asset_bytes(embedded_asset_table(), css));
    EXPECT_NE(r.body.find("JetBrains Mono"), std::string::npos);
}

TEST(AssetProtocol, EachLoadHasFreshNoncesMatchingItsOwnHeader) {
    std::regex attribute(R"re(<style nonce="(\d+)">)re");
    std::vector<std::string> nonces;
    for (int load = 0; load < 2; ++load) {
        AssetResponse r = serve_asset(context(), "/");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.body, m, attribute));
        EXPECT_EQ(r.body.find("__SKD_"), std::string::npos);
        std::vector<std::string> expected = {"'self'", "'unsafe-inline'", "'nonce-" + m[1].str() + "'"};
        // The nonce is taken from the body and must be the one in the header of the same response,
        // or the browser would not match the style element to it. The configured sources come
        // first.
        EXPECT_EQ(policy_of(r)["style-src"], expected);
        nonces.push_back(m[1].str());
    }
    EXPECT_NE(nonces[0], nonces[1]);
}

TEST(AssetProtocol, PolicyKeepsTheConfiguredDirectivesAndAddsTheBundleHash) {
    AssetResponse r = serve_asset(context(), "/");
    PolicyDirectives policy = policy_of(r);
    using V = std::vector<std::string>;
    EXPECT_EQ(policy["default-src"], V{"'self'"});
    EXPECT_EQ(policy["img-src"], (V{"'self'", "data:"}));
    EXPECT_EQ(policy["font-src"], (V{"'self'", "data:"}));
    EXPECT_EQ(policy["connect-src"], (V{"ipc:", "http://ipc.localhost"}));
    // The five configured directives plus script-src, which the configuration lacks and serving
    // adds for the bundle.
    EXPECT_EQ(policy.size(), 6u);

    std::string bundle = key_ending(".js");
    ASSERT_FALSE(bundle.empty());
    AssetResponse script = serve_asset(context(), bundle);
    EXPECT_EQ(script.content_type, "text/javascript");
    EXPECT_FALSE(has_header(script, "Content-Security-Policy"));
    // The hash is computed over the body as served, after decompression, since those are the bytes
    // a browser hashes. A bundle that differed by one byte would not match the policy.
    EXPECT_EQ(policy["script-src"], (V{"'self'", "'sha256-" + sha256_base64(script.body) + "'"}));
    // The page must load the very bundle whose hash is in the policy.
    EXPECT_NE(r.body.find("src=\"" + bundle + "\""), std::string::npos);
}

TEST(AssetProtocol, TableHoldsTheBuiltFrontEndByteForByte) {
    fs::path dist = fs::path(SKD_BINARY_DIR) / "frontend" / "dist";
    std::size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        if (!item.is_regular_file()) continue;
        ++files;
        // Keys are paths relative to the output folder with a leading slash and forward slashes on
        // every platform.
        std::string key = "/" + fs::relative(item.path(), dist).generic_string();
        std::optional<std::string> bytes = asset_bytes(embedded_asset_table(), key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, read_file(item.path())) << key;
    }
    // The loop shows that every built file is in the table; equal counts then show that the table
    // has no entries beyond them.
    EXPECT_EQ(files, embedded_asset_table().entries.size());
    EXPECT_GE(files, 30u);  // page, favicon, script, style sheet, logo and the font faces
}

// ImageMagick reads the favicon independently of our build step.
TEST(AssetProtocol, DefaultIconIsTheFaviconsSixteenPixelImage) {
    const std::optional<RawIcon>& icon = context().default_icon;
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 16u);
    EXPECT_EQ(icon->height, 16u);
    ASSERT_EQ(icon->rgba.size(), 1024u);

    // The process ID in the name keeps test processes running at the same time from overwriting
    // each other's file.
    fs::path ico = fs::temp_directory_path() / ("skd-favicon-" + std::to_string(getpid()) + ".ico");
    std::ofstream(ico, std::ios::binary) << *asset_bytes(embedded_asset_table(), "/favicon.ico");
    // "[0]" selects the first image in the icon file. Depth 8 and "rgba:-" write bare pixels to
    // standard output, four bytes each, in the same layout as the context's icon.
    auto out = platform::run_program("convert", {"ico:" + ico.string() + "[0]", "-depth", "8", "rgba:-"});
    // Removed before the result is looked at, so neither a skip nor a failed assertion leaves the
    // file behind.
    fs::remove(ico);
    if (!out) GTEST_SKIP() << "ImageMagick's convert is not installed";
    ASSERT_EQ(out->exit_code, 0) << out->stderr_text;
    EXPECT_EQ(std::string(icon->rgba.begin(), icon->rgba.end()), out->stdout_text);
}

TEST(AssetProtocol, ContentTypeBySignatureThenExtension) {
    struct Case {
        const char* key;
        std::string bytes;
        const char* type;
    };
    // The signature wins over the extension: logo.bin with PNG bytes is still image/png. The
    // icon's bytes need an explicit length of 6, because a plain literal would end at its first
    // zero byte.
    const Case cases[] = {
        {"/assets/logo.png", "\x89PNG\r\n\x1a\n....", "image/png"},
        {"/assets/logo.bin", "\x89PNG\r\n\x1a\n....", "image/png"},
        {"/assets/f.woff2", "wOF2....", "font/woff2"},
        {"/assets/f.woff", "wOFF....", "font/woff"},
        {"/favicon.ico", std::string("\0\0\1\0\3\0", 6), "image/vnd.microsoft.icon"},
        {"/index.html", "<!doctype html>", "text/html"},
        {"/assets/index.js", "import x", "text/javascript"},
        {"/assets/index.css", "body{}", "text/css"},
        {"/data.json", "{}", "application/json"},
        {"/image.svg", "<svg/>", "image/svg+xml"},
        {"/blob", "???", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(content_type_for(c.key, c.bytes), c.type) << c.key;
}

TEST(AssetProtocol, RequestPathToKey) {
    // One slash is taken off each end, and an empty rest becomes index.html: "//" leaves nothing,
    // while "///" leaves "/". The query is cut before decoding, so the escaped question mark in
    // "x%3Fy?z" stays part of the path. Malformed escapes stay as written, and a byte that is not
    // valid UTF-8 becomes the three-byte replacement character.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "index.html"},
        {"", "index.html"},
        {"app://localhost", "index.html"},
        {"/index.html?x#y", "index.html"},
        {"/a/b/", "a/b"},
        {"//", "index.html"},
        {"///", "/"},
        {"/%61%2Fb", "a/b"},
        {"/%zz%4", "%zz%4"},
        {"/%FF.js", "\xEF\xBF\xBD.js"},
        {"/caf%C3%A9", "caf\xC3\xA9"},
        {"app://localhost/x%3Fy?z", "x?y"},
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(asset_path_for(uri), path) << uri;
}

// The buffer starts at the encoder's upper bound; size passes that capacity in and brings the
// compressed length back, to which the string is then cut.
std::string brotli(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// A view without ownership: the string must outlive every table entry that refers to it.
std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A table of our own shows the fall-through chain and the damaged-entry rule.
TEST(AssetProtocol, FallsThroughHtmlThenFolderIndexThenThePage) {
    const std::string page = brotli("<p>page</p>"), about = brotli("<p>about</p>"),
                      docs = brotli("<p>docs</p>"), text = brotli("plain"), good = brotli("fine");
    // Without its last byte the compressed stream is incomplete and cannot be decoded to the end.
    std::string damaged = good.substr(0, good.size() - 1);
    const AssetEntry entries[] = {
        {"/about.html", span_of(about)}, {"/broken", span_of(damaged)}, {"/docs/index.html", span_of(docs)},
        {"/index.html", span_of(page)},  {"/notes.txt", span_of(text)},
    };
    AssetTable table{entries, {}, {}, {}, std::nullopt};
    // "/about" matches "/about.html" and "/docs" matches "/docs/index.html"; a trailing slash
    // makes no difference. An entry that cannot be decompressed is treated like a missing one, so
    // "/broken" ends at the page.
    const std::pair<const char*, const char*> cases[] = {
        {"/about", "<p>about</p>"}, {"/about/", "<p>about</p>"}, {"/docs", "<p>docs</p>"},
        {"/notes.txt", "plain"},    {"/broken", "<p>page</p>"},  {"/missing", "<p>page</p>"},
    };
    for (const auto& [uri, body] : cases)
        EXPECT_EQ(serve_asset(table, "default-src 'self'", uri).body, body) << uri;

    EXPECT_FALSE(asset_bytes(table, "/broken"));
    // Without an index.html entry the chain has nothing left to fall back to, so even "/" gives
    // 404.
    AssetTable empty{};
    EXPECT_EQ(serve_asset(empty, "", "/").status, 404);
}

TEST(ContentPolicy, NoncePerPlaceholderAndSourcesOnlyWhenThereAreAny) {
    std::optional<ServedPage> page = rewrite_page(
        "<script nonce=\"__SKD_SCRIPT_NONCE__\"></script><script nonce=\"__SKD_SCRIPT_NONCE__\"></script>",
        "default-src 'self'; script-src 'self' https://x", {"'sha256-AA=='"}, {});
    ASSERT_TRUE(page);
    std::regex nonce(R"re(nonce="(\d+)")re");
    std::vector<std::string> found;
    for (std::sregex_iterator it(page->html.begin(), page->html.end(), nonce), end; it != end; ++it)
        found.push_back((*it)[1].str());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0], found[1]);
    // Sources follow a fixed order: the configured ones, the nonces in the order they occur in the
    // page, then the hashes.
    EXPECT_EQ(page->policy, "default-src 'self'; script-src 'self' https://x 'nonce-" + found[0] +
                                "' 'nonce-" + found[1] + "' 'sha256-AA=='");

    // Without nonces or hashes no script-src or style-src is added. The policy is still
    // normalised: the empty directive between the semicolons disappears and repeated spaces shrink
    // to one.
    std::optional<ServedPage> plain =
        rewrite_page("<p></p>", " default-src 'self' ;; img-src  data: ", {}, {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->policy, "default-src 'self'; img-src data:");
}

}  // namespace
}  // namespace skd
