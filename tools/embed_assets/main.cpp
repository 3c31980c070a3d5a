// Turns the built front end into the compiled-in asset table:
//   embed_assets <dist folder> <output .cpp>
// Every file becomes one Brotli stream under its URL path; every script gets its
// SHA-256 policy source; the favicon's 16 px image becomes the default window
// icon. Run by the build right after the front end is built, so the hashes always
// describe the bundle that is embedded with them.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ico.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kIconSize = 16;

// One front-end file. key is its path below the dist folder with a leading slash. bytes stays
// uncompressed for the hash, the script check and the icon, while only brotli is written to the
// table.
struct Asset {
    std::string key;
    std::string bytes;
    std::string brotli;
};

// Exits with status 1 so that the calling build step fails. Every call comes before the final
// rename, so an earlier output file stays as it was.
[[noreturn]] void die(const std::string& message) {
    std::cerr << "embed_assets: " << message << "\n";
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    std::ostringstream out;
    // For an empty file this insertion sets the fail bit on out, but str() still returns the empty
    // text, so empty files are accepted.
    out << in.rdbuf();
    return out.str();
}

std::string brotli_compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    // Goes in as the room available and comes back as the length of the stream, to which the
    // buffer is then cut.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        die("brotli compression failed");
    out.resize(size);
    return out;
}

// "'sha256-" + standard Base64 of the digest + "'": a policy source.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr))
        die("SHA-256 failed");
    // Base64 makes four characters of every three bytes begun, and EVP_EncodeBlock adds a NUL. The
    // 32-byte digest needs 4 * 11 + 1 = 45 bytes.
    std::string b64(4 * ((length + 2) / 3) + 1, '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
    // The returned count leaves out the NUL, so this cuts 45 down to the 44 characters of the
    // text.
    b64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + b64 + "'";
}

// Inline scripts would need hashes of their own; the page loads its script as a
// file, so a build that inlines one is stopped here rather than refused later.
void check_no_inline_script(const Asset& page) {
    std::size_t at = 0;
    while ((at = page.bytes.find("<script", at)) != std::string::npos) {
        std::size_t end = page.bytes.find('>', at);
        // Only the text between "<script" and the next ">" is searched, and the blank before src=
        // is part of the match. <script type="module" src="/a.js"> passes; a bare <script>, or a
        // tag that is never closed, stops the build.
        if (end == std::string::npos || page.bytes.substr(at, end - at).find(" src=") == std::string::npos)
            die(page.key + " holds an inline script");
        at = end;
    }
}

std::vector<Asset> read_dist(const fs::path& dist) {
    std::vector<Asset> assets;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        if (!item.is_regular_file()) continue;
        Asset a;
        // generic_string writes forward slashes on every platform, so a file app.js in the folder
        // assets gets the key /assets/app.js.
        a.key = "/" + fs::relative(item.path(), dist).generic_string();
        a.bytes = read_file(item.path());
        a.brotli = brotli_compress(a.bytes);
        assets.push_back(std::move(a));
    }
    // Directory iteration has no fixed order. Sorting by key makes the numbering of the arrays,
    // and so the generated text, the same for the same input.
    std::sort(assets.begin(), assets.end(), [](const Asset& x, const Asset& y) { return x.key < y.key; });
    return assets;
}

bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Writes the bytes as a C++ array definition in decimal, 32 to a line. The comma after the last
// number is allowed in an initializer.
void write_bytes(std::ostream& out, const std::string& name, std::string_view bytes) {
    out << "constexpr std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 32 == 0) out << "\n";
        // The step through unsigned char matters where char is signed: byte 0xFF would otherwise
        // print as 4294967295 instead of 255. The second cast makes the stream print a number, not
        // a character.
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
    }
    out << "\n};\n";
}

// Makes a C++ string literal. A quote or backslash in the text gets a backslash before it, since
// it would otherwise end the literal or start an escape; other characters pass unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Takes the icon from the files already read, so the favicon is both served as an asset and
// decoded here. A missing file or an unreadable image stops the build.
std::vector<std::uint8_t> default_icon(const std::vector<Asset>& assets) {
    auto it =
        std::find_if(assets.begin(), assets.end(), [](const Asset& a) { return a.key == "/favicon.ico"; });
    if (it == assets.end()) die("the front end has no /favicon.ico");
    std::string error;
    auto rgba = skd::tools::ico_image_rgba(
        {reinterpret_cast<const std::uint8_t*>(it->bytes.data()), it->bytes.size()}, kIconSize, error);
    if (!rgba) die("/favicon.ico: " + error);
    return *rgba;
}

// Builds the whole source text in memory. The order of the parts matters, because the generated
// code must define each array before the table that refers to it.
std::string generate(const std::vector<Asset>& assets) {
    std::ostringstream out;
    out << "// Written by tools/embed_assets from the built front end; rebuilt with it.\n"
           "#include \"shell/embedded_assets.h\"\n\nnamespace skd {\nnamespace {\n\n";
    // The index ties the parts together: array kAsset<i> holds the stream of assets[i], and the
    // entry list below pairs it with that asset's key. Both loops must run over the same unchanged
    // order.
    for (std::size_t i = 0; i < assets.size(); ++i)
        write_bytes(out, "kAsset" + std::to_string(i), assets[i].brotli);

    out << "\nconstexpr AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i)
        out << "    {" << quoted(assets[i].key) << ", kAsset" << i << "},\n";
    out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
    // The hash is taken from the uncompressed bytes, because a browser checks a script after
    // undoing the content encoding.
    for (const Asset& a : assets)
        if (ends_with(a.key, ".js"))
            out << "    " << quoted(sha256_source(a.bytes)) << ",  // " << a.key << "\n";
    out << "};\n\nconstexpr PageHashes kPages[] = {\n";
    for (const Asset& a : assets)
        if (ends_with(a.key, ".html")) out << "    {" << quoted(a.key) << ", {}},\n";
    out << "};\n\n";

    // The pixels are stored as plain RGBA without compression: 16 * 16 * 4 = 1024 bytes.
    std::vector<std::uint8_t> icon = default_icon(assets);
    write_bytes(out, "kIcon", {reinterpret_cast<const char*>(icon.data()), icon.size()});
    out << "\n}  // namespace\n\nconst AssetTable& embedded_asset_table() {\n"
           "    static const AssetTable table{kEntries, kScriptHashes, {}, kPages, IconView{"
        << kIconSize << ", " << kIconSize << ", kIcon}};\n    return table;\n}\n\n}  // namespace skd\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) die("usage: embed_assets <dist folder> <output .cpp>");
    std::vector<Asset> assets = read_dist(argv[1]);
    // This check and the next also keep the generated code valid: with at least one page and one
    // script, neither kPages nor kScriptHashes gets an empty initializer, which C++ does not allow
    // for an array without a stated size.
    if (std::none_of(assets.begin(), assets.end(), [](const Asset& a) { return a.key == "/index.html"; }))
        die("the front end has no /index.html");
    if (std::none_of(assets.begin(), assets.end(), [](const Asset& a) { return ends_with(a.key, ".js"); }))
        die("the front end has no script bundle");
    for (const Asset& a : assets)
        if (ends_with(a.key, ".html")) check_no_inline_script(a);

    std::string text = generate(assets);
    fs::path output = argv[2];
    fs::create_directories(output.parent_path());
    // The text goes to a neighbour of the output file first. Both are in the same folder, so the
    // rename can replace the old file in one step and the compiler does not meet a half-written
    // one.
    fs::path temp = output;
    temp += ".tmp";
    {
        // The enclosing block closes the stream, and so flushes it, before the file is renamed.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) die("cannot write " + temp.string());
    }
    fs::rename(temp, output);
    return 0;
}
